/*
 * Turns an agent request's steps (thoughts, streamed thinking, tool actions, results, errors,
 * notes) and its final answer into terminal text: one string through Render, or shared line pieces
 * for the viewport through rows. StepText freezes long streamed text into shared parts ending at
 * line feeds, so copies share them and syncFrom brings a reader's copy up to date by adding only
 * what is new. rows caches drawn pieces per step, so a growing stream redraws only its open tail.
 * WrappedRows paints a row only when it is shown, and breakLine wraps by display columns.
 */
#include "ui/agent_process.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "base/format.h"
#include "base/text.h"
#include "tui/style.h"
#include "ui/output_text.h"

namespace tovi::ui {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

// Builds a 256-colour foreground selection from a colour number given as text.
std::string fg(std::string_view colour) {
  return fmt::format("\x1b[38;5;{}m", colour);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Never narrower than 20 columns: width 100 with margin 8 gives 92, width 24 gives 20 rather than
// 16.
int wrapWidth(int width, int margin) {
  return std::max(width - margin, 20);
}

// localtime_r fills the caller's struct, so calls from different threads share no static buffer.
std::tm localParts(SystemTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  localtime_r(&secs, &parts);
  return parts;
}

std::string_view labelOf(ProcessStepType type) {
  switch (type) {
    case ProcessStepType::Thought:
      return "Thought";
    case ProcessStepType::Thinking:
      return "Thinking";
    case ProcessStepType::Action:
      return "Action";
    case ProcessStepType::Observation:
      return "Result";
    case ProcessStepType::Error:
      return "Error";
    case ProcessStepType::Note:
      return "Note";
  }
  return "";
}

std::string_view labelColour(ProcessStepType type) {
  switch (type) {
    case ProcessStepType::Thought:
    case ProcessStepType::Thinking:
      return "226";
    case ProcessStepType::Action:
      return "75";
    case ProcessStepType::Observation:
      return "120";
    case ProcessStepType::Error:
      return "196";
    case ProcessStepType::Note:
      return "214";
  }
  return "";
}

// Printable ASCII and line feeds only: text that cleaning for the screen leaves as it is.
bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; });
}

// text as the screen shows it, cleaned of control sequences: the text itself when cleaning
// leaves it as it is, which printable ASCII is seen to be without a cleaned copy.
std::shared_ptr<const std::string> shownText(const std::shared_ptr<const std::string>& text) {
  // Returns the same pointer when cleaning changes nothing, so the caller keeps sharing the text;
  // only a changed text costs a new allocation. Non-ASCII text that cleaning leaves alone is
  // caught by the comparison.
  if (printable(*text)) return text;
  std::string cleaned = cleanOutput(*text);
  if (cleaned == *text) return text;
  return std::make_shared<const std::string>(std::move(cleaned));
}

// Nothing but white space (what text::trimSpace removes), found without copying.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// How many step numbers the steps carry.
size_t numberedSteps(const std::vector<ProcessStep>& steps) {
  // Distinct positive numbers only: steps numbered 1, 1, 2 and 0 count as 2.
  std::set<int> numbered;
  for (const auto& step : steps) {
    if (step.StepNumber > 0) numbered.insert(step.StepNumber);
  }
  return numbered.size();
}

// "-- Step N --", with a blank line before it unless it is the first.
std::string stepNumberHeader(int step, bool first) {
  return fmt::format("{}  {}{}-- Step {} --{}\n", first ? "" : "\n", kBold, fg("39"), step, kReset);
}

// The label in its colour and the step's local time to the millisecond, indented four columns and
// ended by a line feed.
std::string stepHeader(const ProcessStep& step) {
  return fmt::format("    {}{}{}{}{} ({}){}\n", kBold, fg(labelColour(step.Type)),
                     labelOf(step.Type), kReset, fg("246"), clockTimeMillis(step.Timestamp),
                     kReset);
}

// Rows of a text wrapped at a width, each indented and painted: in a block as wide as its
// widest row (an answer), or each row on its own with a style before it and a reset after
// it (a streamed step). Only where each row starts is kept; a row is painted when it is
// asked for, so a text of megabytes costs a few bytes per row until it is on screen.
class WrappedRows : public tui::Lines {
 public:
  enum class Paint { Block, EachRow };

  // text: cleaned for the screen, so with no tabs or carriage returns left. With
  // lastLineEnds, a line feed that ends it ends its last line and starts no row of its own
  // (a finished part of a longer text).
  WrappedRows(std::shared_ptr<const std::string> text, int wrapAt, std::string indent,
              std::string style, Paint paint, bool lastLineEnds = false)
      : text_(std::move(text)),
        indent_(std::move(indent)),
        style_(std::move(style)),
        paint_(paint) {
    std::string_view all = *text_;
    // For the text ab\ncd\n the rows are ab, cd and an empty one; with lastLineEnds only ab and
    // cd.
    if (lastLineEnds && !all.empty() && all.back() == '\n') all.remove_suffix(1);
    end_ = all.size();
    int widest = 0;
    // Each line is wrapped on its own; row starts are kept as offsets into the whole text, and an
    // empty text still yields one empty row.
    for (size_t start = 0;;) {
      size_t nl = all.find('\n', start);
      std::string_view line =
          all.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      wrapLineRows(line, wrapAt, [&](size_t at, size_t len) {
        starts_.push_back(start + at);
        // Only a block needs its widest row, to pad every row to the same width.
        if (paint_ == Paint::Block) {
          widest = std::max(widest, text::displayWidth(line.substr(at, len)));
        }
      });
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    starts_.shrink_to_fit();
    width_ = text::displayWidth(indent_) + widest;
  }

  size_t lineCount() const override { return starts_.size(); }

  // For ab\ncd the starts are 0 and 3: row 0 ends at 3, one less for the line feed, giving ab, and
  // row 1 ends at end_, giving cd. Rows of one wrapped line end exactly where the next begins,
  // keeping any space at the break.
  void appendLine(size_t i, std::string& out) const override {
    if (i >= starts_.size()) return;
    const std::string& all = *text_;
    size_t start = starts_[i];
    size_t end = end_;
    if (i + 1 < starts_.size()) {
      // Rows of one line follow each other directly; the last row of a line ends at its
      // line feed.
      end = starts_[i + 1];
      if (end > start && all[end - 1] == '\n') --end;
    }
    if (paint_ == Paint::EachRow) {
      // Each row carries its own style and reset, so a row shown without its neighbours is still
      // styled.
      out += indent_;
      out += style_;
      out.append(all, start, end - start);
      out += kReset;
      return;
    }
    // A block row is padded to width_ before painting, so all rows of the answer are equally wide.
    std::string body = indent_;
    body.append(all, start, end - start);
    int gap = width_ - text::displayWidth(body);
    if (gap > 0) body.append(static_cast<size_t>(gap), ' ');
    tui::paintLine(out, body, style_);
  }

 private:
  std::shared_ptr<const std::string> text_;
  std::string indent_;
  std::string style_;
  Paint paint_;
  int width_ = 0;
  size_t end_ = 0;  // of the text the rows cover
  std::vector<size_t> starts_;
};

// Each row of the wrapped text on its own line, indented and painted with prefix.
std::string bodyLines(std::string_view content, int w, std::string_view prefix) {
  // Content is cleaned here, so callers pass raw text; the closing line feed keeps the next step's
  // text on a line of its own.
  WrappedRows rows(std::make_shared<const std::string>(cleanOutput(content)), w, "      ",
                   std::string(prefix), WrappedRows::Paint::EachRow);
  std::string out;
  rows.appendText(out);
  out += '\n';
  return out;
}

std::string actionContent(const ProcessStep& step, int w) {
  std::string out = stepHeader(step);
  // What the agent ran is shown as it is: a carriage return or a style sequence in it
  // must not hide a part of it.
  out += fmt::format("    {}Tool: {}{}", fg("252"), showControls(step.Content.str()), kReset);
  // Only a non-empty JSON object of parameters is listed; otherwise the action is its header and
  // tool line.
  auto params = step.Metadata.find("params");
  if (params == step.Metadata.end() || !params->is_object() || params->empty()) {
    return out + "\n";
  }
  out += '\n';
  for (const auto& [key, value] : params->items()) {
    std::string v = showControls(valueText(value));
    // A value wider than the width less 10 columns is wrapped at that width; names and values both
    // go through showControls first.
    if (text::displayWidth(v) > w - 10) v = wrapText(v, w - 10);
    out += fmt::format("      {}- {}: {}{}\n", fg("246"), showControls(key), v, kReset);
  }
  return out;
}

}  // namespace

// Once the tail reaches twice kPart, the text up to the first line feed at or after kPart is
// frozen as a shared part, so every part holds more than kPart bytes and ends with a line feed.
// With no such line feed the tail stays whole and searched_ remembers how far it was scanned, so
// the next append searches only new bytes.
void StepText::append(std::string_view more) {
  tail_ += more;
  while (tail_.size() >= 2 * kPart) {
    size_t nl = tail_.find('\n', std::max(kPart, searched_));
    if (nl == std::string::npos) {
      searched_ = tail_.size();
      return;
    }
    parts_.push_back(std::make_shared<const std::string>(tail_, 0, nl + 1));
    partBytes_ += nl + 1;
    tail_.erase(0, nl + 1);
    searched_ = 0;
  }
}

std::string StepText::str() const {
  std::string out;
  out.reserve(size());
  for (const auto& p : parts_) out += *p;
  out += tail_;
  return out;
}

bool StepText::blank() const {
  for (const auto& p : parts_) {
    if (!tovi::ui::blank(*p)) return false;
  }
  return tovi::ui::blank(tail_);
}

void StepText::catchUp(const StepText& other) {
  const size_t mine = parts_.size();
  if (mine > other.parts_.size() || (mine > 0 && parts_.back() != other.parts_[mine - 1])) {
    *this = other;
    return;
  }
  // With no new parts only the bytes past my tail's length are appended, my tail being a prefix of
  // theirs; when parts were added, the new parts are shared and their tail replaces mine.
  if (mine == other.parts_.size() && other.tail_.size() >= tail_.size()) {
    tail_.append(other.tail_, tail_.size());  // only the new end of the open tail
  } else {
    parts_.insert(parts_.end(), other.parts_.begin() + static_cast<std::ptrdiff_t>(mine),
                  other.parts_.end());
    tail_ = other.tail_;
  }
  partBytes_ = other.partBytes_;
  searched_ = other.searched_;
}

// Sizes are compared first, then each part against the next slice of b, so no joined copy is made.
bool operator==(const StepText& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (const auto& p : a.parts_) {
    if (b.substr(0, p->size()) != std::string_view(*p)) return false;
    b.remove_prefix(p->size());
  }
  return b == std::string_view(a.tail_);
}

std::string clockTime(SystemTime t) {
  std::tm p = localParts(t);
  return fmt::format("{:02}:{:02}:{:02}", p.tm_hour, p.tm_min, p.tm_sec);
}

std::string clockTimeMillis(SystemTime t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  ms %= 1000;
  // The remainder is kept in 0 to 999 for times before the epoch: -250 ms stays -250 after the
  // modulo, then becomes 750.
  if (ms < 0) ms += 1000;
  return fmt::format("{}.{:03}", clockTime(t), ms);
}

std::shared_ptr<AgentProcess> NewAgentProcess() {
  return std::make_shared<AgentProcess>();
}

// The version goes one past both sides so a reader comparing versions sees a change even when it
// already held the other's number. Drawn caches describe this object's own last draw and are not
// copied, so the next draw starts afresh.
AgentProcess& AgentProcess::operator=(const AgentProcess& other) {
  if (this == &other) return *this;
  uint64_t next = std::max(version_, other.version_) + 1;
  steps_ = other.steps_;
  finalAnswer_ = other.finalAnswer_;
  cleanAnswer_ = other.cleanAnswer_;
  isComplete_ = other.isComplete_;
  collapsed_ = other.collapsed_;
  currentStepNo_ = other.currentStepNo_;
  now_ = other.now_;
  version_ = next;
  edits_ = other.edits_;
  drawnSteps_.clear();
  drawnAnswer_ = Drawn{};
  return *this;
}

void AgentProcess::syncFrom(const AgentProcess& other) {
  // A change in edits (a step was dropped) or fewer steps means steps may not line up by index, so
  // the whole process is copied.
  if (other.edits_ != edits_ || other.steps_.size() < steps_.size()) {
    *this = other;
    return;
  }
  // Steps before the last never change; the last may have grown.
  if (!steps_.empty()) {
    ProcessStep& mine = steps_.back();
    const ProcessStep& theirs = other.steps_[steps_.size() - 1];
    if (theirs.Content.size() > mine.Content.size()) mine.Content.catchUp(theirs.Content);
    mine.Timestamp = theirs.Timestamp;
  }
  steps_.insert(steps_.end(), other.steps_.begin() + static_cast<std::ptrdiff_t>(steps_.size()),
                other.steps_.end());
  // Answers are compared by pointer, so only a new answer resets the cleaned copy and its drawn
  // rows; drawn steps are kept, and rows redraws only what changed.
  if (finalAnswer_ != other.finalAnswer_) {
    finalAnswer_ = other.finalAnswer_;
    cleanAnswer_ = other.cleanAnswer_;
    drawnAnswer_ = Drawn{};
  }
  isComplete_ = other.isComplete_;
  collapsed_ = other.collapsed_;
  currentStepNo_ = other.currentStepNo_;
  version_ = std::max(version_, other.version_) + 1;
}

AgentProcess& AgentProcess::operator=(AgentProcess&& other) {
  if (this == &other) return *this;
  uint64_t next = std::max(version_, other.version_) + 1;
  steps_ = std::move(other.steps_);
  finalAnswer_ = std::move(other.finalAnswer_);
  cleanAnswer_ = std::move(other.cleanAnswer_);
  isComplete_ = other.isComplete_;
  collapsed_ = other.collapsed_;
  currentStepNo_ = other.currentStepNo_;
  now_ = std::move(other.now_);
  version_ = next;
  edits_ = other.edits_;
  drawnSteps_.clear();
  drawnAnswer_ = Drawn{};
  return *this;
}

// Each new step is stamped with now() and bumps the version, so the loop sees it.
void AgentProcess::append(int step, ProcessStepType type, std::string_view content,
                          nlohmann::json metadata) {
  ProcessStep s;
  s.StepNumber = step;
  s.Type = type;
  s.Timestamp = now();
  s.Content = StepText(content);
  s.Metadata = std::move(metadata);
  steps_.push_back(std::move(s));
  ++version_;
}

void AgentProcess::AddThoughtWithStep(int step, std::string_view text) {
  currentStepNo_ = step;
  append(step, ProcessStepType::Thought, text);
}

// Starts the next step: with current step 2 this thought is step 3.
void AgentProcess::AddThought(std::string_view text) {
  AddThoughtWithStep(currentStepNo_ + 1, text);
}

void AgentProcess::AppendThoughtChunkWithStep(int step, std::string_view chunk) {
  // The current step never goes back. A chunk extends the last step only if that is Thinking of
  // the same number; after an action or result a new Thinking step starts.
  currentStepNo_ = std::max(currentStepNo_, step);
  if (!steps_.empty() && steps_.back().Type == ProcessStepType::Thinking &&
      steps_.back().StepNumber == step) {
    steps_.back().Content.append(chunk);
    steps_.back().Timestamp = now();
    ++version_;
    return;
  }
  append(step, ProcessStepType::Thinking, chunk);
}

void AgentProcess::AddActionWithStep(int step, std::string_view toolName,
                                     const nlohmann::json& params) {
  currentStepNo_ = step;
  nlohmann::json meta = nlohmann::json::object();
  meta["params"] = params;
  append(step, ProcessStepType::Action, toolName, std::move(meta));
}

// Actions, results and errors without a number belong to the current step, that of the latest
// thought.
void AgentProcess::AddAction(std::string_view toolName, const nlohmann::json& params) {
  AddActionWithStep(currentStepNo_, toolName, params);
}

void AgentProcess::AddObservationWithStep(int step, std::string_view text) {
  currentStepNo_ = step;
  append(step, ProcessStepType::Observation, text);
}

void AgentProcess::AddObservation(std::string_view text) {
  AddObservationWithStep(currentStepNo_, text);
}

void AgentProcess::AddErrorWithStep(int step, std::string_view text) {
  currentStepNo_ = step;
  append(step, ProcessStepType::Error, text);
}

void AgentProcess::AddError(std::string_view text) {
  AddErrorWithStep(currentStepNo_, text);
}

// Drops the cut-off Thinking step of this step and counts it in characters, not bytes: a dropped
// "héllo" counts 5, not 6. Raising edits_ makes syncFrom copy in full and rows drop its per-index
// cache, as step indexes have shifted.
void AgentProcess::restartStreamWithStep(int step, int attempt) {
  currentStepNo_ = std::max(currentStepNo_, step);
  size_t dropped = 0;
  if (!steps_.empty() && steps_.back().Type == ProcessStepType::Thinking &&
      steps_.back().StepNumber == step) {
    const StepText& dropping = steps_.back().Content;
    for (const auto& part : dropping.parts()) dropped += text::toRunes(*part).size();
    dropped += text::toRunes(dropping.tail()).size();
    steps_.pop_back();
    ++edits_;
  }
  std::string note = fmt::format("retrying (attempt {})…", attempt);
  if (dropped > 0) {
    note += fmt::format(" the previous attempt was cut off after {} characters", dropped);
  }
  append(step, ProcessStepType::Note, note);
}

void AgentProcess::markCutOffWithStep(int step) {
  // Only a non-blank Thinking step of this number, still the last step, gets the cut-off note.
  if (steps_.empty() || steps_.back().Type != ProcessStepType::Thinking ||
      steps_.back().StepNumber != step || steps_.back().Content.blank()) {
    return;
  }
  append(step, ProcessStepType::Note, "[cut off: the answer above is incomplete]");
}

void AgentProcess::Complete(std::string_view answer) {
  completeWith(SharedText(std::string(answer)));
}

// A finished request is shown collapsed; the cleaned copy and drawn answer are reset so both are
// made from the new text.
void AgentProcess::completeWith(SharedText answer) {
  finalAnswer_ = answer.shared();
  cleanAnswer_.reset();
  drawnAnswer_ = Drawn{};
  isComplete_ = true;
  collapsed_ = true;
  ++version_;
}

const std::string& AgentProcess::FinalAnswer() const {
  // A static empty string keeps the returned reference valid when there is no answer.
  static const std::string none;
  return finalAnswer_ ? *finalAnswer_ : none;
}

void AgentProcess::markComplete() {
  if (isComplete_) return;
  isComplete_ = true;
  ++version_;
}

void AgentProcess::setCollapsed(bool collapsed) {
  if (collapsed_ == collapsed) return;
  collapsed_ = collapsed;
  ++version_;
}

std::string AgentProcess::Render(int width) const {
  if (collapsed_ && isComplete_) return renderCollapsed(width);
  std::string out;
  int lastHeader = 0;
  bool headerWritten = false;
  for (const auto& step : steps_) {
    // A header is written when the step number is positive and changes: numbers 1, 1, 2 give
    // headers before the first and third steps, and steps numbered 0 get none.
    if (step.StepNumber > 0 && step.StepNumber != lastHeader) {
      out += stepNumberHeader(step.StepNumber, !headerWritten);
      lastHeader = step.StepNumber;
      headerWritten = true;
    }
    out += renderStepContent(step, width);
  }
  if (isComplete_ && !FinalAnswer().empty()) out += renderFinalAnswer(width);
  return out;
}

namespace {

// Text that ends with a line break, as one piece of rows (the break separates it from
// the next piece).
tui::SharedLines piece(std::string text) {
  // Only one line feed is removed, so a text ending in two keeps a blank last line.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return tui::makeLines(std::move(text));
}

}  // namespace

std::vector<tui::SharedLines> AgentProcess::rows(int width) const {
  std::vector<tui::SharedLines> out;
  // After a step was dropped the cached entries would describe other steps by index, so all are
  // dropped.
  if (drawnEdits_ != edits_) {
    drawnSteps_.clear();
    drawnEdits_ = edits_;
  }
  if (collapsed_ && isComplete_) {
    // The steps are drawn anew when they are shown again; until then their rows would
    // only hold memory.
    drawnSteps_.clear();
    size_t numbered = numberedSteps(steps_);
    Drawn& d = drawnAnswer_;
    // The collapsed rows are rebuilt when never drawn, last drawn expanded, or when the width,
    // answer pointer or count of numbered steps changed.
    if (d.answer.empty() || !d.collapsed || d.width != width || d.source != finalAnswer_.get() ||
        d.count != numbered) {
      d = Drawn{};
      d.width = width;
      d.source = finalAnswer_.get();
      d.count = numbered;
      d.collapsed = true;
      d.answer = collapsedRows(width);
    }
    return d.answer;
  }
  // Every step's text ends with a line break; the answer's does not.
  bool endsWithBreak = false;
  int lastHeader = 0;
  bool headerWritten = false;
  drawnSteps_.resize(steps_.size());
  for (size_t i = 0; i < steps_.size(); ++i) {
    const ProcessStep& step = steps_[i];
    if (step.StepNumber > 0 && step.StepNumber != lastHeader) {
      out.push_back(piece(stepNumberHeader(step.StepNumber, !headerWritten)));
      endsWithBreak = true;
      lastHeader = step.StepNumber;
      headerWritten = true;
    }
    size_t before = out.size();
    stepRows(i, width, out);
    if (out.size() > before) endsWithBreak = true;
  }
  if (isComplete_ && !FinalAnswer().empty()) {
    Drawn& d = drawnAnswer_;
    // d.collapsed keeps expanded answer rows apart from collapsed ones, so toggling redraws them.
    if (d.answer.empty() || d.collapsed || d.width != width || d.source != finalAnswer_.get()) {
      d = Drawn{};
      d.width = width;
      d.source = finalAnswer_.get();
      d.answer = finalAnswerRows(width);
    }
    out.insert(out.end(), d.answer.begin(), d.answer.end());
    endsWithBreak = false;
  }
  // The last piece lost its line feed to piece, so an empty piece restores that break; an answer
  // at the end leaves none, and an empty process gives no pieces at all.
  if (endsWithBreak) out.push_back(tui::makeLines(""));
  return out;
}

void AgentProcess::stepRows(size_t index, int width, std::vector<tui::SharedLines>& out) const {
  const ProcessStep& step = steps_[index];
  Drawn& d = drawnSteps_[index];
  const bool streamed =
      step.Type == ProcessStepType::Thinking || step.Type == ProcessStepType::Thought;
  // The cache is reset on a new width or type, on shrinking content (a restart), on more frozen
  // parts than the text has, and for non-streamed steps on any change of size or time.
  if (d.width != width || d.type != step.Type || step.Content.size() < d.bytes ||
      d.frozen.size() > step.Content.parts().size() ||
      (!streamed && (d.bytes != step.Content.size() || d.stamp != step.Timestamp))) {
    d = Drawn{};
    d.width = width;
    d.type = step.Type;
  }
  if (!streamed) {
    // A non-streamed step is drawn whole once, as one piece; an empty rendering leaves no piece.
    if (!d.header) {
      d.bytes = step.Content.size();
      d.stamp = step.Timestamp;
      std::string text = renderStepContent(step, width);
      if (!text.empty()) d.header = piece(std::move(text));
    }
    if (d.header) out.push_back(d.header);
    return;
  }
  if (step.Content.blank()) return;
  // Each chunk refreshes the step's time, so the header is redrawn whenever that changes; a blank
  // step shows nothing, header included.
  if (!d.header || d.stamp != step.Timestamp) {
    d.stamp = step.Timestamp;
    d.header = piece(stepHeader(step));
  }
  out.push_back(d.header);
  if (!d.tail || d.bytes != step.Content.size()) {
    const int w = wrapWidth(width, 8);
    const std::string style = std::string(kItalic) + fg("252");
    // Finished parts are drawn once, kept as text with their rows found and painted only
    // when shown; only the open tail is drawn again.
    const auto& parts = step.Content.parts();
    // Only parts not yet drawn are added; each part ends with a line feed, hence lastLineEnds.
    for (size_t i = d.frozen.size(); i < parts.size(); ++i) {
      d.frozen.push_back(std::make_shared<const WrappedRows>(
          shownText(parts[i]), w, "      ", style, WrappedRows::Paint::EachRow, true));
    }
    d.tail = piece(bodyLines(step.Content.tail(), w, style));
    d.bytes = step.Content.size();
  }
  out.insert(out.end(), d.frozen.begin(), d.frozen.end());
  out.push_back(d.tail);
}

// Action parameters are narrowed again inside actionContent, to w less 10. Notes have no header,
// only an italic body in the note's label colour.
std::string AgentProcess::renderStepContent(const ProcessStep& step, int width) const {
  const int w = wrapWidth(width, 8);
  switch (step.Type) {
    case ProcessStepType::Thought:
    case ProcessStepType::Thinking:
      if (step.Content.blank()) return std::string();
      return stepHeader(step) +
             bodyLines(step.Content.str(), w, std::string(kItalic) + fg("252"));
    case ProcessStepType::Action:
      return actionContent(step, w);
    case ProcessStepType::Observation:
      return stepHeader(step) + bodyLines(step.Content.str(), w, fg("252"));
    case ProcessStepType::Error:
      return stepHeader(step) + bodyLines(step.Content.str(), w, fg("196"));
    case ProcessStepType::Note:
      return bodyLines(step.Content.str(), w, std::string(kItalic) + fg(labelColour(step.Type)));
  }
  return std::string();
}


// Cleaned once and cached in cleanAnswer_, which completeWith resets; with no answer it is a
// shared empty string.
const std::shared_ptr<const std::string>& AgentProcess::shownAnswer() const {
  if (!cleanAnswer_) {
    cleanAnswer_ =
        finalAnswer_ ? shownText(finalAnswer_) : std::make_shared<const std::string>();
  }
  return cleanAnswer_;
}

tui::SharedLines AgentProcess::answerRows(int wrapAt, std::string indent) const {
  return std::make_shared<const WrappedRows>(shownAnswer(), wrapAt, std::move(indent),
                                             tui::Style().foreground("255").sgr(),
                                             WrappedRows::Paint::Block);
}

// Answer wrapped at width less 4 and indented two, then the hint: steps numbered 1, 2, 2, 3 give
// "Completed in 3 steps".
std::vector<tui::SharedLines> AgentProcess::collapsedRows(int width) const {
  std::vector<tui::SharedLines> out;
  out.push_back(answerRows(wrapWidth(width, 4), "  "));
  out.push_back(tui::makeLines(
      tui::Style().foreground("240").italic().paddingLeft(2).paddingTop(1).render(fmt::format(
          "(Completed in {} steps - press Ctrl+E to expand)", numberedSteps(steps_)))));
  return out;
}

// A rule of w line characters with a blank line above and below, the heading, then the answer
// indented four and wrapped at w.
std::vector<tui::SharedLines> AgentProcess::finalAnswerRows(int width) const {
  const int w = wrapWidth(width, 8);
  std::string head =
      tui::Style().foreground("240").paddingTop(1).paddingBottom(1).render("  " + repeat("─", w));
  head += '\n';
  head += tui::Style().foreground("39").bold().paddingLeft(2).render(">> Final Answer:");
  std::vector<tui::SharedLines> out;
  out.push_back(tui::makeLines(std::move(head)));
  out.push_back(answerRows(w, "    "));
  return out;
}

// Joins the same pieces rows uses, so Render and rows show the same text.
std::string AgentProcess::renderCollapsed(int width) const {
  return tui::joinLines(collapsedRows(width));
}

std::string AgentProcess::renderFinalAnswer(int width) const {
  return tui::joinLines(finalAnswerRows(width));
}

// Each input line is wrapped on its own and its rows joined with line feeds; original line feeds
// are kept. "aaaa bbbb" at width 5 gives "aaaa " and "bbbb", the space staying at the end of the
// first row. A width below 1 returns the input unchanged.
std::string wrapText(std::string_view input, int width) {
  if (width < 1) return std::string(input);
  std::string out;
  out.reserve(input.size() + input.size() / 16);
  for (size_t start = 0;;) {
    size_t nl = input.find('\n', start);
    std::string_view line =
        input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    bool first = true;
    wrapLineRows(line, width, [&](size_t at, size_t len) {
      if (!first) out += '\n';
      first = false;
      out.append(line, at, len);
    });
    if (nl == std::string_view::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

// Always breaks, without the fast path of wrapLineRows; an empty line gives one empty string.
std::vector<std::string> wrapSingleLine(std::string_view line, int width) {
  if (width < 1) return {std::string(line)};
  std::vector<std::string> pieces;
  breakLine(line, width,
            [&](size_t at, size_t len) { pieces.emplace_back(line.substr(at, len)); });
  return pieces;
}

void wrapLineRows(std::string_view line, int width, const RowFn& row) {
  // No character is wider than its UTF-8 bytes, so a line with no more bytes than columns
  // fits without measuring it. Without escape sequences breakLine counts columns exactly as
  // displayWidth does and leaves a line that fits whole, so measuring first would only
  // repeat it.
  if (width >= 1 && line.size() > static_cast<size_t>(width) &&
      (line.find('\x1b') == std::string_view::npos || text::displayWidth(line) > width)) {
    breakLine(line, width, row);
  } else {
    // A width below 1 lands here too, and the whole line is one row.
    row(0, line.size());
  }
}

// Spaces, tabs and double-width characters are break points and close the row they end; other
// characters gather into a pending word that moves to the next row whole if it does not fit, or is
// split by character when it is wider than a row.
void breakLine(std::string_view line, int width, const RowFn& row) {
  if (width < 1) {
    row(0, line.size());
    return;
  }
  // The row being filled is [rowStart, rowEnd) of the line, c columns wide; the pending
  // word follows it directly, [rowEnd, wordEnd), p columns wide.
  size_t rowStart = 0, rowEnd = 0, wordEnd = 0;
  int c = 0, p = 0;
  bool any = false;

  auto emit = [&] {
    row(rowStart, rowEnd - rowStart);
    any = true;
    rowStart = rowEnd;
    c = 0;
  };
  auto flushWord = [&] {
    if (wordEnd == rowEnd) return;
    // A word that does not fit after the row's content starts a new row first.
    if (c > 0 && c + p > width) emit();
    // "abcdefg" at width 3: a, b and c fill a row, d starts the next, giving abc, def and g.
    if (p > width) {
      std::string_view word = line.substr(rowEnd, wordEnd - rowEnd);
      for (size_t i = 0; i < word.size();) {
        size_t start = i;
        int cw = text::runeWidth(text::decodeRune(word, i));
        if (c > 0 && c + cw > width) emit();
        rowEnd += i - start;
        c += cw;
      }
    } else {
      rowEnd = wordEnd;
      c += p;
    }
    p = 0;
  };

  for (size_t i = 0; i < line.size();) {
    char32_t r;
    int rw;
    // Answers are mostly ASCII: a byte below 0x80 is its own character, one column wide
    // unless it is a control character.
    if (auto b = static_cast<unsigned char>(line[i]); b < 0x80) {
      r = b;
      // Control characters, tab among them, take no columns here.
      rw = b >= 0x20 && b < 0x7F ? 1 : 0;
      ++i;
    } else {
      r = text::decodeRune(line, i);
      rw = text::runeWidth(r);
    }
    if (rw == 2 || r == U' ' || r == U'\t') {
      flushWord();
      // A break character that would overflow starts a new row: at width 4, "aaaa b" gives "aaaa"
      // and " b".
      if (c > 0 && c + rw > width) emit();
      rowEnd = i;
      wordEnd = i;
      c += rw;
    } else {
      wordEnd = i;
      p += rw;
    }
  }
  flushWord();
  if (rowEnd > rowStart) emit();
  // A line with no characters still yields one empty row.
  if (!any) row(0, 0);
}

}  // namespace tovi::ui
