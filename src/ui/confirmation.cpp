/*
 * Builds the lines a confirmation dialog shows for a tool call, and runs the dialog itself.
 * describeCall picks the form: a shell command when the parameters hold a string "command"; a
 * write_file or smart_edit call, shown as a diff against the file's current content when readFiles
 * is set; or generic key-and-value lines. Text taken from the call passes through showControls, so
 * control bytes appear as marked symbols. ConfirmationDialog keeps the request and its answer:
 * show resets it, HandleKey changes the choice, the scroll position or the answer, and Render lays
 * the dialog out to a height. Render stores page_ and maxScroll_, which the next key press relies
 * on.
 */
#include "ui/confirmation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/format.h"
#include "base/text.h"
#include "tools/builtin.h"
#include "tools/smart_edit.h"
#include "tui/style.h"
#include "ui/line_diff.h"
#include "ui/output_text.h"

namespace tovi::ui {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuestion = "OK if I run this command and read the output?";
const std::string kReset = "\x1b[0m";
// A file larger than this is not read for a preview.
constexpr size_t kMaxPreviewFile = 1 << 20;

// Builds a 256-colour foreground sequence: fg("39") gives "\x1b[38;5;39m".
std::string fg(std::string_view color) {
  return fmt::format("\x1b[38;5;{}m", color);
}

const std::string kText = fg("252");
const std::string kDim = fg("245");
const std::string kTitle = "\x1b[1m" + fg("39");
const std::string kRemoved = fg("160");
const std::string kAdded = fg("34");
const std::string kHunk = fg("37");
const std::string kMarker = "\x1b[1;38;5;208m";

// Adds text (any number of lines) in a style, every control character made visible.
void addText(std::vector<DialogLine>& out, const std::string& style, std::string_view raw,
             std::string_view prefix = {}) {
  // Each marked control is closed with kReset plus the line's own style, so the text after it
  // keeps its colour; each resulting line gets the prefix, such as "  " for indented values.
  std::string shown = showControls(raw, kMarker, kReset + style);
  for (auto& line : text::splitLines(shown)) {
    out.push_back({style, std::string(prefix) + line});
  }
}

// String values under these keys are shown as paths, together with the form they resolve to.
bool isPathKey(std::string_view key) {
  return key == "file_path" || key == "path" || key == "dir_path" || key == "directory" ||
         key == "work_dir" || key == "paths";
}

// A path as the tools would reach it: relative to workDir, "..", "." and "//" collapsed,
// and with readFiles, symbolic links of the existing part followed.
std::string resolvePath(const std::string& given, const std::string& workDir, bool readFiles) {
  if (given.empty()) return given;
  fs::path p(given);
  // Without a workDir a relative path stays relative.
  if (p.is_relative() && !workDir.empty()) p = fs::path(workDir) / p;
  // Lexical only: "a/../b" becomes "b" before any link is followed.
  p = p.lexically_normal();
  if (readFiles) {
    std::error_code ec;
    // Follows symbolic links through the part that exists; on error the lexical form is kept.
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (!ec) p = canonical;
  }
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A path as given and, where it differs, as it resolves: "../x → /srv/x".
std::string pathShown(const std::string& given, const std::string& workDir, bool readFiles) {
  std::string resolved = resolvePath(given, workDir, readFiles);
  std::string line = showControls(given, kMarker, kReset + kText);
  // The arrow appears only when the forms differ: "../x" with workDir "/srv/app" shows "../x →
  // /srv/x".
  if (resolved != given) {
    line += kDim + " → " + kText + showControls(resolved, kMarker, kReset + kText);
  }
  return line;
}

void addPath(std::vector<DialogLine>& out, std::string_view key, const std::string& given,
             const std::string& workDir, bool readFiles) {
  out.push_back(
      {kText, kDim + std::string(key) + ": " + kText + pathShown(given, workDir, readFiles)});
}

// One parameter in the generic form: "key: value", a multi-line text or a list below
// its key.
void addParam(std::vector<DialogLine>& out, const std::string& key, const nlohmann::json& value,
              const std::string& workDir, bool readFiles) {
  // The key is dim, with dim restored after any mark; the value that follows is in kText.
  std::string label = kDim + showControls(key, kMarker, kReset + kDim) + ":" + kText;
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // A one-line string under a path key becomes a path line; multi-line text goes below its
    // label, indented.
    if (isPathKey(key) && s.find('\n') == std::string::npos) {
      addPath(out, showControls(key), s, workDir, readFiles);
    } else if (s.find('\n') != std::string::npos) {
      out.push_back({kText, label});
      addText(out, kText, s, "  ");
    } else {
      out.push_back({kText, label + " " + showControls(s, kMarker, kReset + kText)});
    }
    return;
  }
  // An empty array falls through to the one-line form at the end.
  if (value.is_array() && !value.empty()) {
    out.push_back({kText, label});
    for (const auto& item : value) {
      if (item.is_string() && isPathKey(key)) {
        out.push_back({kText, "  - " + pathShown(item.get<std::string>(), workDir, readFiles)});
      } else {
        // Items that are not strings are shown through valueText.
        addText(out, kText, item.is_string() ? item.get<std::string>() : valueText(item), "  - ");
      }
    }
    return;
  }
  out.push_back({kText, label + " " + showControls(valueText(value), kMarker, kReset + kText)});
}

struct FileRead {
  bool exists = false;
  std::string content;
  std::string problem;  // why the content could not be read; empty when it was
};

// The current content of a file for a preview: only a regular file, never waiting on a
// FIFO or a device, never more than kMaxPreviewFile bytes.
FileRead readForPreview(const std::string& path) {
  FileRead r;
  // O_NONBLOCK keeps the open from waiting for the writer of a FIFO; O_NOCTTY keeps a terminal
  // device from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A missing file is no problem: exists stays false and the preview shows a new file.
    if (errno == ENOENT) return r;
    r.exists = true;
    r.problem = std::strerror(errno);
    return r;
  }
  r.exists = true;
  struct stat st {};
  // fstat checks the descriptor that was opened, so the checks apply to the file actually read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    r.problem = "not a regular file";
  } else if (static_cast<size_t>(st.st_size) > kMaxPreviewFile) {
    r.problem = fmt::format("the file has {} bytes", st.st_size);
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.problem = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      r.content.append(buf, static_cast<size_t>(n));
      if (r.content.size() > kMaxPreviewFile) {
        r.problem = "the file grew while it was read";
        break;
      }
    }
  }
  ::close(fd);
  return r;
}

void addDiffLines(std::vector<DialogLine>& out, const std::vector<std::string>& diff) {
  for (const auto& line : diff) {
    // Diff lines pass through addText, so control bytes in file content are marked too.
    if (line.rfind("@@", 0) == 0) {
      out.push_back({kHunk, line});
    } else if (!line.empty() && line[0] == '-') {
      addText(out, kRemoved, line);
    } else if (!line.empty() && line[0] == '+') {
      addText(out, kAdded, line);
    } else {
      addText(out, kText, line);
    }
  }
}

// The change a write or an edit makes to the file at path, from its current content to
// after; a file that cannot be read is said so and after shown whole.
void addFileChange(std::vector<DialogLine>& out, const std::string& path, const FileRead& current,
                   const std::string& after) {
  // When the current content cannot be read, no diff is made and the new content is shown whole.
  if (!current.problem.empty()) {
    out.push_back({kDim, "current content not shown: " + showControls(current.problem)});
    out.push_back({kDim, "new content:"});
    addText(out, kText, after, "  ");
    return;
  }
  std::string shownPath = showControls(path, kMarker, kReset + "\x1b[1m");
  if (!current.exists) {
    out.push_back({kDim, "new file:"});
  } else if (current.content == after) {
    out.push_back({kDim, "the content is the same as the file's"});
    return;
  } else {
    out.push_back({"\x1b[1m", "--- " + shownPath});
    out.push_back({"\x1b[1m", "+++ " + shownPath});
  }
  // A new file is diffed against empty text, so every line shows as added.
  addDiffLines(out, unifiedDiff(current.exists ? current.content : std::string(), after));
}

std::string paramText(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  // A missing key or a value that is not a string gives "".
  if (it == params.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

void describeCommand(std::vector<DialogLine>& out, const nlohmann::json& params,
                     const std::string& workDir, bool readFiles) {
  // describeCall comes here only when "command" holds a string.
  addText(out, kText, params["command"].get<std::string>());
  out.push_back({kText, ""});
  std::string given = paramText(params, "work_dir");
  if (!given.empty()) {
    addPath(out, "work_dir", given, workDir, readFiles);
  } else {
    std::string dir = workDir.empty() ? "the assistant's directory" : showControls(workDir);
    out.push_back({kDim, "work_dir: " + dir + " (default)"});
  }
  auto timeout = params.find("timeout");
  int requested = 0;
  if (timeout != params.end() && timeout->is_number()) {
    double t = timeout->get<double>();
    // Values below 1, and values that are not numbers, mean the default. Values above 1e6 are
    // capped before the int conversion so it cannot overflow; 2.7 gives 2. The number shown is
    // what tools::commandTimeout makes of the request.
    if (t >= 1) requested = static_cast<int>(std::min(t, 1e6));
  }
  if (requested < 1) {
    out.push_back({kDim, fmt::format("timeout: {} s (default)", tools::kDefaultCommandTimeout)});
  } else {
    out.push_back({kDim, fmt::format("timeout: {} s", tools::commandTimeout(requested))});
  }
  for (auto it = params.begin(); it != params.end(); ++it) {
    // Keys already shown above are skipped; everything else uses the generic form.
    if (it.key() == "command" || it.key() == "work_dir" || it.key() == "timeout") continue;
    addParam(out, it.key(), it.value(), workDir, readFiles);
  }
}

void describeWrite(std::vector<DialogLine>& out, const nlohmann::json& params,
                   const std::string& workDir, bool readFiles) {
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it.key() == "content") continue;
    addParam(out, it.key(), it.value(), workDir, readFiles);
  }
  std::string content = paramText(params, "content");
  // Without readFiles the content is listed as given and the file is never opened.
  if (!readFiles) {
    out.push_back({kDim, "content:"});
    addText(out, kText, content, "  ");
    return;
  }
  // Resolved with links followed, as the write would reach the file.
  std::string path = resolvePath(paramText(params, "file_path"), workDir, true);
  addFileChange(out, path, readForPreview(path), content);
}

void describeEdit(std::vector<DialogLine>& out, const nlohmann::json& params,
                  const std::string& workDir, bool readFiles) {
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it.key() == "old_string" || it.key() == "new_string") continue;
    addParam(out, it.key(), it.value(), workDir, readFiles);
  }
  std::string oldString = tools::normalizeNewlines(paramText(params, "old_string"));
  std::string newString = tools::normalizeNewlines(paramText(params, "new_string"));
  if (readFiles) {
    std::string path = resolvePath(paramText(params, "file_path"), workDir, true);
    FileRead current = readForPreview(path);
    // A missing file with an empty old_string previews the creation of a file holding new_string.
    if (!current.exists && oldString.empty()) {
      addFileChange(out, path, current, newString);
      return;
    }
    // Both the file and the strings are compared after the same newline normalisation.
    std::string content = tools::normalizeNewlines(current.content);
    if (current.problem.empty() && !oldString.empty() &&
        content.find(oldString) != std::string::npos) {
      std::string after;
      size_t from = 0;
      // Every occurrence is replaced: content "a-a" with old "a" and new "b" gives "b-b". The
      // normalised content then serves as the diff's "before".
      for (size_t at; (at = content.find(oldString, from)) != std::string::npos;) {
        after.append(content, from, at - from);
        after += newString;
        from = at + oldString.size();
      }
      after.append(content, from);
      current.content = content;
      addFileChange(out, path, current, after);
      return;
    }
    // When the text is not found or the file is unreadable, a note says so and the preview falls
    // back to a diff of the two strings.
    out.push_back({kDim, current.problem.empty()
                             ? std::string("old_string is not in the file as written; the edit "
                                           "may match it loosely:")
                             : "current content not shown: " + showControls(current.problem)});
  }
  std::vector<std::string> diff = unifiedDiff(oldString, newString);
  if (diff.empty()) {
    out.push_back({kDim, "old_string and new_string are the same"});
    return;
  }
  addDiffLines(out, diff);
}

bool isPrintable(std::string_view key) {
  if (key.empty()) return false;
  size_t i = 0;
  // decodeRune moves i past one character; the key is printable only if it is exactly that one
  // character, at or above 0x20 and not DEL. "a" and "é" pass; "enter" does not.
  char32_t r = text::decodeRune(key, i);
  return i == key.size() && r >= 0x20 && r != 0x7f;
}

std::string upper(std::string s) {
  // The value goes through unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<DialogLine> describeCall(const ConfirmationRequest& request, const std::string& workDir,
                                     bool readFiles) {
  std::vector<DialogLine> out;
  const nlohmann::json& params = request.Parameters;
  // find is used only on an object; any other JSON value takes the title path.
  auto command = params.is_object() ? params.find("command") : params.end();
  if (command != params.end() && command->is_string()) {
    describeCommand(out, params, workDir, readFiles);
    return out;
  }
  out.push_back({kTitle, showControls(request.ToolName, kMarker, kReset + kTitle)});
  // Parameters that are not an object show only the tool name.
  if (!params.is_object()) return out;
  if (request.ToolName == "write_file") {
    describeWrite(out, params, workDir, readFiles);
  } else if (request.ToolName == "smart_edit") {
    describeEdit(out, params, workDir, readFiles);
  } else {
    for (auto it = params.begin(); it != params.end(); ++it) {
      addParam(out, it.key(), it.value(), workDir, readFiles);
    }
  }
  return out;
}

std::string riskColor(tools::RiskLevel level) {
  switch (level) {
    case tools::RiskLevel::None:
      return "245";
    case tools::RiskLevel::Low:
      return "40";
    case tools::RiskLevel::Medium:
      return "214";
    case tools::RiskLevel::High:
      return "208";
    case tools::RiskLevel::Critical:
      return "196";
  }
  // A level outside the enumerators gets the same code as None.
  return "245";
}

void ConfirmationDialog::show(std::shared_ptr<const ConfirmationRequest> request) {
  Request = std::move(request);
  State = ConfirmationState::Pending;
  // At High or Critical, Reject (option 1) is preselected, so a bare Enter rejects.
  bool risky = Request && Request->Assessment.Level >= tools::RiskLevel::High;
  SelectedOption = risky ? 1 : 0;
  Scroll = 0;
  notice_.clear();
  rejectRemaining_ = false;
  alwaysThisSession_ = false;
  // Resetting the width forces the next Render to wrap the new request's content.
  wrappedWidth_ = -1;
  wrapped_.clear();
}

void ConfirmationDialog::hide() {
  Request.reset();
  State = ConfirmationState::Hidden;
  SelectedOption = 0;
  Scroll = 0;
  notice_.clear();
  wrappedWidth_ = -1;
  wrapped_.clear();
}

void ConfirmationDialog::scrollBy(int lines) {
  // Clamped against maxScroll_ from the last Render.
  Scroll = std::clamp(Scroll + lines, 0, maxScroll_);
}

std::pair<bool, ConfirmationState> ConfirmationDialog::HandleKey(std::string_view key) {
  // A key pressed while no answer is pending is not consumed.
  if (State != ConfirmationState::Pending) return {false, State};
  // The hint is cleared on every key, so it shows only right after a stray one.
  notice_.clear();
  // Enter and y take the highlighted option: 0 is Run, 1 is Reject.
  if (key == "enter" || key == "y" || key == "Y") {
    State = SelectedOption == 0 ? ConfirmationState::Approved : ConfirmationState::Rejected;
  } else if (key == "n" || key == "esc" || key == "ctrl+c") {
    State = ConfirmationState::Rejected;
  } else if (key == "N") {
    State = ConfirmationState::Rejected;
    // Also asks that the calls after this one be rejected.
    rejectRemaining_ = true;
  } else if (key == "a" && Request && Request->OfferSessionApproval) {
    State = ConfirmationState::Approved;
    alwaysThisSession_ = true;
  } else if (key == "tab" || key == "shift+tab") {
    // With two options, both Tab directions toggle.
    SelectedOption = (SelectedOption + 1) % 2;
  } else if (key == "left" || key == "h") {
    SelectedOption = 1;  // Reject is on the left
  } else if (key == "right" || key == "l") {
    SelectedOption = 0;
  } else if (key == "up") {
    scrollBy(-1);
  } else if (key == "down") {
    scrollBy(1);
  } else if (key == "pgup") {
    scrollBy(-page_);
  } else if (key == "pgdown") {
    scrollBy(page_);
  } else if (key == "home") {
    Scroll = 0;
  } else if (key == "end") {
    Scroll = maxScroll_;
  } else if (isPrintable(key)) {
    // A stray key of text meant for elsewhere never answers.
    notice_ = "y or Enter: the highlighted choice · n or Esc: reject";
    // The N hint appears only when more calls follow this one.
    if (Request && Request->CallCount > Request->CallIndex) notice_ += " · N: reject all remaining";
    if (Request && Request->OfferSessionApproval) notice_ += " · a: always (this session)";
  } else {
    // Keys not handled return false so the caller can use them.
    return {false, State};
  }
  return {true, State};
}

std::vector<DialogLine> ConfirmationDialog::contentLines() const {
  if (!Request) return {};
  // Prebuilt content wins; otherwise the call is described without a workDir and without reading
  // files.
  if (!Request->Content.empty()) return Request->Content;
  return describeCall(*Request, "", false);
}

const std::vector<std::string>& ConfirmationDialog::wrappedContent(int inner) {
  // The cache is keyed on width only; show and hide clear it when the request changes.
  if (wrappedWidth_ == inner) return wrapped_;
  wrapped_.clear();
  for (const auto& line : contentLines()) {
    for (auto& piece : tui::wrapText(line.text, inner)) {
      // Each piece carries its line's style and a reset, so no style leaks into the next line.
      wrapped_.push_back(line.style + piece + kReset);
    }
  }
  wrappedWidth_ = inner;
  return wrapped_;
}

std::vector<std::string> ConfirmationDialog::headerLines(int inner) const {
  // A one-line header is kept only if it fits inner; otherwise the question and the choices get
  // lines of their own.
  std::string single = renderHeaderLine(inner + 5);
  if (text::displayWidth(single) <= inner) return {single};
  // Too narrow for one line: the question, then the choices on lines of their own.
  std::vector<std::string> lines;
  for (auto& piece : tui::wrapText(kQuestion, inner)) lines.push_back(kText + piece + kReset);
  auto [reject, run] = choices();
  // Both choices share one line when they fit; otherwise each gets its own line.
  std::string both = reject + "    " + run;
  if (text::displayWidth(both) <= inner) {
    lines.push_back(both);
  } else {
    lines.push_back(reject);
    lines.push_back(run);
  }
  return lines;
}

std::pair<std::string, std::string> ConfirmationDialog::choices() const {
  const tui::Style dim = tui::Style().foreground("245");
  // The selected choice is bold and coloured, the other dim; "▼" appears only on a selected Run.
  std::string reject = SelectedOption == 1 ? tui::Style().foreground("196").bold().render("Reject")
                                           : dim.render("Reject");
  std::string run = SelectedOption == 0 ? tui::Style().foreground("81").bold().render("Run ⏎ ▼")
                                        : dim.render("Run ⏎");
  return {reject + dim.render(" ^C"), run};
}

std::string ConfirmationDialog::riskLine(int inner) const {
  if (!Request) return "";
  std::string line;
  // The call counter appears only when a batch holds more than one call.
  if (Request->CallCount > 1) {
    line += kDim + fmt::format("Call {} of {} · ", Request->CallIndex, Request->CallCount);
  }
  const auto& a = Request->Assessment;
  line += "\x1b[1m" + fg(riskColor(a.Level)) + "Risk: " + upper(tools::String(a.Level)) + kReset;
  if (!a.Reason.empty()) line += fg(riskColor(a.Level)) + " · " + cleanLine(a.Reason);
  // The line is cut to inner columns and closed with a reset.
  return text::truncateToWidth(line, inner) + kReset;
}

std::string ConfirmationDialog::Render(int width, int maxHeight) {
  if (State != ConfirmationState::Pending || !Request) return "";
  Width = width;
  // At least 10 columns for content even on a very narrow screen; width 80 gives 75.
  const int inner = std::max(width - 5, 10);

  std::vector<std::string> top = headerLines(inner);
  top.push_back(riskLine(inner));
  if (Request->OfferSessionApproval) {
    top.push_back(text::truncateToWidth(
        kDim + "a: Always run this exact command in this session" + kReset, inner));
  }
  const std::vector<std::string>& content = wrappedContent(inner);
  const int total = static_cast<int>(content.size());

  bool blank = true;
  bool footer = !notice_.empty();
  int shown = total;
  // A maxHeight of 0 or less means no limit: all content is shown.
  if (maxHeight > 0) {
    // Say maxHeight is 20, top has 3 lines and total is 30. room is 17 and contentRoom 16, so the
    // footer is added and contentRoom becomes 15. That is at least 3, so the blank stays and 15
    // lines show. With room 4 and total 10, the footer leaves 2, so the blank is dropped and 3
    // lines show.
    int room = maxHeight - static_cast<int>(top.size());
    auto contentRoom = [&] { return room - (blank ? 1 : 0) - (footer ? 1 : 0); };
    if (total > contentRoom()) footer = true;
    if (total > contentRoom() && contentRoom() < 3) blank = false;
    // At least one line of content is shown even when room is negative, so the dialog can then be
    // taller than maxHeight.
    shown = std::clamp(contentRoom(), 1, std::max(total, 1));
  }
  // page_ is the step for PgUp and PgDn.
  page_ = std::max(shown, 1);
  maxScroll_ = std::max(total - shown, 0);
  // Scroll is clamped again because the content or the height may have shrunk since the last key.
  Scroll = std::clamp(Scroll, 0, maxScroll_);

  std::vector<std::string> body = top;
  if (blank) body.emplace_back();
  for (int i = Scroll; i < Scroll + shown && i < total; ++i) body.push_back(content[i]);
  if (footer) {
    std::string f;
    if (shown < total) {
      f = fmt::format("lines {}–{} of {} · ↑↓ PgUp PgDn", Scroll + 1, Scroll + shown, total);
    }
    if (!notice_.empty()) f += (f.empty() ? "" : " · ") + notice_;
    body.push_back(kDim + f + kReset);
  }

  std::string bar = tui::Style().foreground("81").render("▌");
  std::vector<std::string> lines;
  lines.reserve(body.size());
  for (const auto& b : body) {
    // Every line is cut and padded to inner, so the dialog is a block of equal width behind the
    // bar.
    std::string cut = text::truncateToWidth(b, inner);
    lines.push_back(bar + " " + tui::padRight(cut, inner) + " ");
  }
  return text::join(lines, "\n");
}

std::string ConfirmationDialog::renderHeaderLine(int width) const {
  std::string question = tui::Style().foreground("252").render(std::string(kQuestion));
  auto [reject, run] = choices();
  std::string right = reject + "    " + run;
  // The gap leaves 6 columns aside and is at least one space.
  int gap = width - (text::displayWidth(question) + text::displayWidth(right) + 6);
  if (gap < 1) gap = 1;
  return question + std::string(static_cast<size_t>(gap), ' ') + right;
}

std::string ConfirmationDialog::renderCommandContent() const {
  std::vector<std::string> lines;
  // Plain text without escape sequences, for use outside the dialog.
  for (const auto& line : contentLines()) lines.push_back(text::stripANSI(line.text));
  return text::join(lines, "\n");
}

std::string ConfirmationDialog::getMainContent() const {
  if (!Request) return "";
  ConfirmationRequest withoutCommand = *Request;
  // The request is copied, so removing "command" leaves the original intact and lets describeCall
  // use the tool's own form.
  if (withoutCommand.Parameters.is_object()) withoutCommand.Parameters.erase("command");
  std::vector<std::string> lines;
  for (const auto& line : describeCall(withoutCommand, "", false)) {
    lines.push_back(text::stripANSI(line.text));
  }
  return text::join(lines, "\n");
}

std::string formatParamValue(const nlohmann::json& value, size_t max) {
  std::string out;
  if (value.is_array()) {
    std::vector<std::string> items;
    for (const auto& v : value) items.push_back(valueText(v));
    out = text::join(items, ", ");
  } else if (value.is_string()) {
    out = value.get<std::string>();
  } else {
    out = valueText(value);
  }
  // max counts bytes and includes the "...": max 10 keeps at most 7 bytes; max 3 or less keeps
  // only "...".
  if (out.size() > max) {
    // Cut on a character boundary so the dialog never shows half a character.
    out = out.substr(0, text::utf8SafeCut(out, max > 3 ? max - 3 : 0)) + "...";
  }
  // Only the first line is kept, even after the cut: "a\nb" becomes "a...".
  if (auto nl = out.find('\n'); nl != std::string::npos) out = out.substr(0, nl) + "...";
  return out;
}

}  // namespace tovi::ui
