// The dialog that asks the user to approve one tool call of the agent. It lives on the
// event loop; the agent's side only posts a ConfirmationRequestMsg and waits for Respond.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tovi::ui {

// The interface's display copy of a request waiting for approval.
struct ConfirmationRequest {
  std::string ID;
  std::string ToolName;
  nlohmann::json Parameters = nlohmann::json::object();
  int StepNumber = 0;
};

struct ConfirmationRequestMsg {
  std::shared_ptr<const ConfirmationRequest> Request;
};

enum class ConfirmationState { Hidden = 0, Pending = 1, Approved = 2, Rejected = 4 };

class ConfirmationDialog {
 public:
  // A newer request replaces the one shown; the replaced one is left to its timeout.
  void Show(std::shared_ptr<const ConfirmationRequest> request);
  void Hide();
  bool pending() const { return State == ConfirmationState::Pending && Request; }

  // Whether the key was taken, and the state after it.
  std::pair<bool, ConfirmationState> HandleKey(std::string_view key);

  // Empty unless a request is pending.
  std::string Render(int width);
  std::string renderHeaderLine(int width) const;
  std::string renderCommandContent() const;
  std::string getMainContent() const;

  std::shared_ptr<const ConfirmationRequest> Request;
  ConfirmationState State = ConfirmationState::Hidden;
  int SelectedOption = 0;  // 0 = Run, 1 = Reject
  int Width = 0;
};

// A parameter value in one short line: lists joined with ", ", texts as they are, other
// values in their default form; cut to max bytes and at the first line break.
std::string formatParamValue(const nlohmann::json& value, size_t max);

}  // namespace tovi::ui
