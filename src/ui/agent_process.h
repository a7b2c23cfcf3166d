// The recorded reasoning of one agent request (thoughts, streamed thinking, tool
// actions, results, errors and the final answer) and its rendering under the agent's
// block: expanded while the request runs, collapsed to the answer once it completes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shared_text.h"
#include "tui/text_lines.h"

namespace tovi::ui {

using SystemTime = std::chrono::system_clock::time_point;

// Note: what happened to the answer itself (a new attempt, text cut off), not a step of
// the reasoning.
enum class ProcessStepType {
  Thought = 0,
  Thinking = 1,
  Action = 2,
  Observation = 3,
  Error = 4,
  Note = 5
};

// The text of a step. As it grows it is kept as finished parts, each ending at a line
// feed, that never change and are shared by every copy of the process and by the rows
// drawn from them, and an open tail: a streamed answer of megabytes is held once, however
// many copies of its process there are.
class StepText {
 public:
  // A part is finished once the open tail holds twice this much and a line feed beyond it.
  static constexpr size_t kPart = 16 * 1024;

  StepText() = default;
  StepText(std::string_view text) { append(text); }  // NOLINT: implicit by design
  StepText(const std::string& text) : StepText(std::string_view(text)) {}  // NOLINT
  StepText(const char* text) : StepText(std::string_view(text)) {}         // NOLINT

  void append(std::string_view more);
  size_t size() const { return partBytes_ + tail_.size(); }
  bool empty() const { return size() == 0; }
  // The whole text as one string (a copy).
  std::string str() const;
  // Nothing but white space.
  bool blank() const;
  const std::vector<std::shared_ptr<const std::string>>& parts() const { return parts_; }
  const std::string& tail() const { return tail_; }
  // Becomes other, which is this text with more appended since: only what is new is
  // taken, and the new parts are shared rather than copied.
  void catchUp(const StepText& other);

  friend bool operator==(const StepText& a, std::string_view b);
  friend std::ostream& operator<<(std::ostream& os, const StepText& t) { return os << t.str(); }

 private:
  std::vector<std::shared_ptr<const std::string>> parts_;
  size_t partBytes_ = 0;
  std::string tail_;
  size_t searched_ = 0;  // of the tail, looked through for a line feed
};

struct ProcessStep {
  int StepNumber = 0;  // 0 or less: not part of a numbered step
  ProcessStepType Type = ProcessStepType::Thought;
  SystemTime Timestamp{};
  StepText Content;
  // For an action: {"params": {...tool parameters...}}; empty otherwise.
  nlohmann::json Metadata = nlohmann::json::object();
};

class AgentProcess {
 public:
  using NowFn = std::function<SystemTime()>;

  AgentProcess() = default;
  AgentProcess(const AgentProcess&) = default;
  AgentProcess(AgentProcess&&) = default;
  // Assigning over a process that a block has already drawn must still look like a
  // change to that block, so the version moves past both sides.
  AgentProcess& operator=(const AgentProcess& other);
  AgentProcess& operator=(AgentProcess&& other);

  void AddThoughtWithStep(int step, std::string_view text);
  void AddThought(std::string_view text);
  void AppendThoughtChunkWithStep(int step, std::string_view chunk);
  void AddActionWithStep(int step, std::string_view toolName, const nlohmann::json& params);
  void AddAction(std::string_view toolName, const nlohmann::json& params);
  void AddObservationWithStep(int step, std::string_view text);
  void AddObservation(std::string_view text);
  void AddErrorWithStep(int step, std::string_view text);
  void AddError(std::string_view text);
  // The model's answer for this step is requested again: the text streamed so far is
  // dropped (the conversation keeps only the new attempt) and a note takes its place.
  void restartStreamWithStep(int step, int attempt);
  // The request failed while this step's text was arriving: the text stays, marked as
  // incomplete.
  void markCutOffWithStep(int step);
  void Complete(std::string_view answer);
  // As Complete, keeping the answer's text without copying it.
  void completeWith(SharedText answer);
  // Complete without an answer of its own and without collapsing (a finished block).
  void markComplete();
  // Becomes a copy of other, which is this process with more recorded since: only what is
  // new is copied (the last step's added text, the steps after it).
  void syncFrom(const AgentProcess& other);

  const std::vector<ProcessStep>& Steps() const { return steps_; }
  const std::string& FinalAnswer() const;
  // The answer as it is drawn, cleaned of control sequences (the answer itself when that
  // changes nothing); made once and shared with the rows drawn from it.
  const std::shared_ptr<const std::string>& shownAnswer() const;
  bool IsComplete() const { return isComplete_; }
  bool Collapsed() const { return collapsed_; }
  void setCollapsed(bool collapsed);
  int currentStepNo() const { return currentStepNo_; }

  // Changes with every modification; lets a block keep its rendering until then.
  uint64_t version() const { return version_; }

  std::string Render(int width) const;
  // The same rows as Render, in pieces kept between calls: a step is drawn again only
  // when it changed, and a streamed step only from its last finished part on, so an
  // answer of megabytes costs its new text per frame, not all of it. Empty when Render
  // is.
  std::vector<tui::SharedLines> rows(int width) const;
  std::string renderCollapsed(int width) const;
  std::string renderStepContent(const ProcessStep& step, int width) const;
  std::string renderFinalAnswer(int width) const;

  // Replaces the clock that stamps steps (tests).
  void setClock(NowFn now) { now_ = std::move(now); }

 private:
  // The answer's rows, wrapped at wrapAt columns and indented; drawn when shown.
  tui::SharedLines answerRows(int wrapAt, std::string indent) const;
  std::vector<tui::SharedLines> collapsedRows(int width) const;
  std::vector<tui::SharedLines> finalAnswerRows(int width) const;
  void append(int step, ProcessStepType type, std::string_view content,
              nlohmann::json metadata = nlohmann::json::object());
  SystemTime now() const { return now_ ? now_() : std::chrono::system_clock::now(); }

  // Rows kept for one step (or the answer) at one width.
  struct Drawn {
    int width = -1;
    size_t bytes = 0;         // of the content drawn
    SystemTime stamp{};       // of the header drawn
    size_t count = 0;         // steps numbered, for the collapsed answer
    const std::string* source = nullptr;  // the answer drawn
    ProcessStepType type = ProcessStepType::Thought;
    bool collapsed = false;
    tui::SharedLines header;  // a step's header, or the whole of what is drawn
    std::vector<tui::SharedLines> answer;  // the answer's pieces
    std::vector<tui::SharedLines> frozen;  // the finished parts of a streamed step
    tui::SharedLines tail;    // the rest
  };
  void stepRows(size_t index, int width, std::vector<tui::SharedLines>& out) const;

  std::vector<ProcessStep> steps_;
  mutable std::vector<Drawn> drawnSteps_;
  mutable Drawn drawnAnswer_;
  mutable uint64_t drawnEdits_ = 0;
  // Shared by the copies of a process, so that an answer of megabytes is held once.
  std::shared_ptr<const std::string> finalAnswer_;
  // The answer as drawn (cleaned of control sequences); the answer itself when cleaning
  // changes nothing. Kept for the rows that draw from it.
  mutable std::shared_ptr<const std::string> cleanAnswer_;
  bool isComplete_ = false;
  bool collapsed_ = false;
  int currentStepNo_ = 0;
  uint64_t version_ = 0;
  // Counts changes other than additions (a step taken back), which syncFrom cannot follow.
  uint64_t edits_ = 0;
  NowFn now_;
};

std::shared_ptr<AgentProcess> NewAgentProcess();

// Wraps every line of the text that is wider than width; existing line breaks stay.
std::string wrapText(std::string_view text, int width);
// Breaks one line at blanks, tabs and wide characters; a word wider than the whole
// width is broken where it reaches it.
std::vector<std::string> wrapSingleLine(std::string_view line, int width);

// Receives one row as a run of the line: where it starts and how many bytes it has.
using RowFn = std::function<void(size_t, size_t)>;
// The rows wrapSingleLine makes of a line, as runs of it: in order, covering it whole.
void breakLine(std::string_view line, int width, const RowFn& row);
// The rows wrapText makes of one line (no line feed in it): the line whole when it fits,
// else as breakLine breaks it.
void wrapLineRows(std::string_view line, int width, const RowFn& row);

// "15:04:05.000" in local time.
std::string clockTimeMillis(SystemTime t);
// "15:04:05" in local time.
std::string clockTime(SystemTime t);

}  // namespace tovi::ui
