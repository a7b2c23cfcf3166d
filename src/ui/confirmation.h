// The dialog that asks the user to approve one tool call of the agent. It lives on the
// event loop; the request's event stream posts a ConfirmationRequestMsg, and its thread
// waits for the answer (see ui/pending_approval.h).
//
// What the dialog shows is what will run: every text is shown with its control
// characters made visible, parameters whole, paths also as they resolve, and file
// changes as a diff. The question and the choices always stay on screen; a long content
// scrolls inside the dialog.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/risk.h"

namespace tovi::ui {

struct AgentPicture;  // ui/agent_flow.h

// One line of the dialog's content before it is wrapped to the width: the text (already
// safe to draw) and the style every wrapped piece of it starts with.
struct DialogLine {
  std::string style;
  std::string text;
};

// The interface's display copy of a request waiting for approval.
struct ConfirmationRequest {
  std::string ID;
  std::string ToolName;
  nlohmann::json Parameters = nlohmann::json::object();
  tools::RiskAssessment Assessment;
  int StepNumber = 0;
  // Where the call stands among the calls of one model answer.
  int CallIndex = 1;
  int CallCount = 1;
  // "a" approves and runs later byte-identical calls of the command without asking.
  bool OfferSessionApproval = false;
  // The content, worked out off the event loop by describeCall (it reads the files a
  // call would change). Empty: the dialog describes the parameters alone.
  std::vector<DialogLine> Content;
};

struct ConfirmationRequestMsg {
  std::shared_ptr<const ConfirmationRequest> Request;
  std::shared_ptr<AgentPicture> Picture;  // tells which request asks
};

// The request's content is ready to be shown.
struct ConfirmationPreparedMsg {
  std::shared_ptr<const ConfirmationRequest> Request;
};

// The request stopped waiting without an answer (timed out or cancelled).
struct ConfirmationWithdrawnMsg {
  std::string ID;
};

enum class ConfirmationState { Hidden = 0, Pending = 1, Approved = 2, Rejected = 4 };

class ConfirmationDialog {
 public:
  // A newer request replaces the one shown; the replaced one is left to its timeout. A
  // risky call starts with Reject highlighted.
  void show(std::shared_ptr<const ConfirmationRequest> request);
  void hide();
  bool pending() const { return State == ConfirmationState::Pending && Request; }

  // Whether the key was taken, and the state after it. Only a deliberate key answers:
  // y and Enter take the highlighted choice, n, Esc and Ctrl+C reject, N rejects this
  // call and the rest of its answer; other printable keys only show which keys answer.
  std::pair<bool, ConfirmationState> HandleKey(std::string_view key);
  // Set with a rejection by N.
  bool rejectRemaining() const { return rejectRemaining_; }
  // Set with an approval by a, where the request offers it.
  bool alwaysThisSession() const { return alwaysThisSession_; }

  // A line under the content until the next key, such as why keys were ignored.
  void setNotice(std::string notice) { notice_ = std::move(notice); }
  const std::string& notice() const { return notice_; }

  // Empty unless a request is pending. With maxHeight > 0 the dialog takes at most that
  // many lines, yet always keeps the question, the choices and one content line.
  std::string Render(int width, int maxHeight = 0);
  std::string renderHeaderLine(int width) const;
  // The whole content as plain text, unwrapped and without styles.
  std::string renderCommandContent() const;
  std::string getMainContent() const;

  std::shared_ptr<const ConfirmationRequest> Request;
  ConfirmationState State = ConfirmationState::Hidden;
  int SelectedOption = 0;  // 0 = Run, 1 = Reject
  int Width = 0;
  int Scroll = 0;  // the first content line shown, in wrapped lines

 private:
  std::vector<DialogLine> contentLines() const;
  std::vector<std::string> headerLines(int inner) const;
  // The two choices, styled by the highlight: "Reject ^C" and "Run ⏎".
  std::pair<std::string, std::string> choices() const;
  std::string riskLine(int inner) const;
  void scrollBy(int lines);

  // The content wrapped to the width it was last drawn at: a long diff is wrapped once,
  // not on every frame.
  const std::vector<std::string>& wrappedContent(int inner);

  std::string notice_;
  bool rejectRemaining_ = false;
  bool alwaysThisSession_ = false;
  int wrappedWidth_ = -1;
  std::vector<std::string> wrapped_;
  int page_ = 1;       // content lines shown by the last rendering
  int maxScroll_ = 0;  // of the last rendering
};

// Describes a call for the dialog: the command or the tool with every parameter whole,
// paths as given and as they resolve against workDir, and for file writes and edits a
// diff of the file against the result. With readFiles false nothing on disk is looked at.
std::vector<DialogLine> describeCall(const ConfirmationRequest& request, const std::string& workDir,
                                     bool readFiles);

// The dialog's colour for a risk level.
std::string riskColor(tools::RiskLevel level);

// A parameter value in one short line: lists joined with ", ", texts as they are, other
// values in their default form; cut to max bytes and at the first line break.
std::string formatParamValue(const nlohmann::json& value, size_t max);

}  // namespace tovi::ui
