#include "ui/command_tracker.h"

#include <algorithm>
#include <charconv>

#include <re2/re2.h>

namespace tovi::ui {

namespace {

constexpr std::string_view kInternalPrefix = "__zodar_uroda_";

// Payloads are arbitrary bytes (a command line may hold any of them), so the patterns
// work on bytes rather than on UTF-8 characters.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_dot_nl(true);
  o.set_log_errors(false);
  return o;
}

struct Patterns {
  RE2 preexec{R"(\x1b\]777;preexec;([^\x07]*)\x07)", byteOptions()};
  RE2 precmd{R"(\x1b\]777;precmd;([^\x07]*)\x07)", byteOptions()};
  // The line breaks after a start signal are the command's own output ("printf '\n\nx'"),
  // so only the signal goes; the echo's line break comes before the signal.
  RE2 preexecStrip{R"(\x1b\]777;preexec;[^\x07]*\x07)", byteOptions()};
  RE2 precmdStrip{R"(\x1b\]777;precmd;[^\x07]*\x07[\r\n]*)", byteOptions()};
  RE2 promptEnd{R"(\x1b\]777;prompt\x07)", byteOptions()};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Finds the first match of re in text at or after pos; whole match in m[0], the
// payload (when the pattern has one) in m[1].
bool findFrom(const RE2& re, std::string_view text, size_t pos, re2::StringPiece* m, int n) {
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, m,
                  n);
}

size_t offsetOf(std::string_view text, const re2::StringPiece& piece) {
  return static_cast<size_t>(piece.data() - text.data());
}

// The shell's process id after the status in a precmd payload ("0;1234"); 0 when absent.
int payloadPid(std::string_view s) {
  size_t semi = s.find(';');
  if (semi == std::string_view::npos) return 0;
  s.remove_prefix(semi + 1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && v > 0 ? v : 0;
}

// The exit status at the start of a precmd payload; anything unreadable counts as 0.
int leadingInteger(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '+') ++i;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  (void)p;
  return ec == std::errc() ? v : 0;
}

std::string removeAll(const RE2& re, std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, re, "");
  return out;
}

}  // namespace

const std::string& hookScript() {
  static const std::string script =
      "\n"
      "# Zodar Uroda Command Tracking Hooks\n"
      "__zodar_uroda_preexec() {\n"
      "    printf '\\x1b]777;preexec;%s\\x07' \"$BASH_COMMAND\"\n"
      "}\n"
      "__zodar_uroda_precmd() {\n"
      "    printf '\\x1b]777;precmd;%s;%s\\x07' \"$?\" \"$$\"\n"
      "    [[ $PS1 == *'\\e]777;prompt\\a'* ]] || PS1+='\\[\\e]777;prompt\\a\\]'\n"
      "}\n"
      "\n"
      "# Install hooks\n"
      "trap '__zodar_uroda_preexec' DEBUG\n"
      "PROMPT_COMMAND=\"__zodar_uroda_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
      "\n";
  return script;
}

const std::string& injectedHookScript() {
  // History is switched off by a line of its own, which is then the newest history entry
  // and is deleted (unless the user's settings kept it out) when history is switched
  // back on. That happens in place of the script's final empty line: lines read after it
  // are history again, and bash still shows exactly one prompt after it.
  static const std::string script = [] {
    const std::string& hooks = hookScript();
    return "__zodar_uroda_hist=0; [[ -o history ]] && __zodar_uroda_hist=1; set +o history\n" +
           hooks.substr(0, hooks.size() - 1) +
           "[[ $__zodar_uroda_hist == 1 ]] && { [[ $(history 1) == *__zodar_uroda_hist=0* ]] && "
           "history -d -1; set -o history; }; unset __zodar_uroda_hist\n";
  }();
  return script;
}

const std::string& rearmTrapScript() {
  // One line, so the newest history entry is this line itself when it is deleted.
  static const std::string script =
      "__zodar_uroda_rearm=1; trap '__zodar_uroda_preexec' DEBUG; "
      "[[ $(history 1) == *__zodar_uroda_rearm=1* ]] && history -d -1; unset __zodar_uroda_rearm\n"
      "\n";
  return script;
}

bool isInternalHookSignal(std::string_view signal) {
  constexpr std::string_view marker = "preexec;";
  size_t at = signal.find(marker);
  if (at == std::string_view::npos) return false;
  std::string_view rest = signal.substr(at + marker.size());
  if (!rest.empty() && rest.back() == '\x07') rest.remove_suffix(1);
  return rest.starts_with(kInternalPrefix);
}

CommandTracker NewCommandTracker() {
  patterns();  // compile now rather than on the first chunk
  return CommandTracker();
}

bool CommandTracker::ScanOutput(std::string_view chunk) {
  const Patterns& p = patterns();
  re2::StringPiece m[2];
  bool found = false;
  if (findFrom(p.preexec, chunk, 0, m, 2)) {
    state_ = CommandState::Running;
    currentCommand_ = std::string(m[1].data(), m[1].size());
    startTime_ = clockNow();
    ++totalCommands_;
    found = true;
  }
  if (findFrom(p.precmd, chunk, 0, m, 2)) {
    state_ = CommandState::Done;
    std::string_view payload(m[1].data(), m[1].size());
    lastExitCode_ = leadingInteger(payload);
    if (int pid = payloadPid(payload)) shellPid_ = pid;
    return true;
  }
  return found;
}

void CommandTracker::Reset() {
  state_ = CommandState::Idle;
  currentCommand_.clear();
  lastExitCode_ = 0;
}

void CommandTracker::MarkPending() {
  state_ = CommandState::Pending;
}

std::string CommandTracker::StripHookSignals(std::string_view text) const {
  const Patterns& p = patterns();
  return removeAll(p.promptEnd, removeAll(p.precmdStrip, removeAll(p.preexecStrip, text)));
}

std::string CommandTracker::continuedCommandOutput(std::string_view text) const {
  const Patterns& p = patterns();
  re2::StringPiece m[1];
  if (findFrom(p.precmd, text, 0, m, 1)) text = text.substr(0, offsetOf(text, m[0]));
  return removeAll(p.promptEnd, removeAll(p.preexecStrip, text));
}

ExtractedOutput CommandTracker::ExtractCommandOutput(std::string_view text) const {
  const Patterns& p = patterns();
  ExtractedOutput r;
  re2::StringPiece m[1];

  size_t limit = text.size();
  if (findFrom(p.precmd, text, 0, m, 1)) {
    limit = offsetOf(text, m[0]);
    r.foundPromptSignal = true;
  }

  std::string_view kept = text;
  for (size_t pos = 0; pos < text.size() && findFrom(p.preexec, text, pos, m, 1);) {
    size_t start = offsetOf(text, m[0]);
    size_t end = start + m[0].size();
    if (start >= limit) break;
    if (!isInternalHookSignal(std::string_view(m[0].data(), m[0].size()))) {
      kept = text.substr(end);
      r.foundCommandStart = true;
      break;
    }
    pos = end;
  }

  r.output = removeAll(p.promptEnd, removeAll(p.preexecStrip, kept));
  if (findFrom(p.precmd, r.output, 0, m, 1)) r.output.resize(offsetOf(r.output, m[0]));
  return r;
}

InteractiveMode CommandTracker::GetInteractiveMode(bool fullScreenDetected,
                                                   Clock::time_point now) const {
  if (state_ != CommandState::Running) return InteractiveMode::None;
  if (fullScreenDetected) return InteractiveMode::FullScreen;
  if (now - startTime_ > interactiveThreshold) return InteractiveMode::REPL;
  return InteractiveMode::None;
}

CommandTracker::Clock::duration CommandTracker::GetRunningDuration() const {
  if (state_ != CommandState::Running) return Clock::duration::zero();
  return clockNow() - startTime_;
}

}  // namespace tovi::ui
