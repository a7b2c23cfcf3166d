/*
 * Tests the bash hook script and the tracker that reads the escape-sequence signals it prints. The
 * script runs a preexec hook from a DEBUG trap and chains a precmd hook into PROMPT_COMMAND;
 * preexec carries the command text, and precmd carries the exit status and the shell's pid.
 * CommandTracker scans output for these signals, moving from Idle through Pending and Running to
 * Done, records the pid and the exit code, strips the signals from the text it shows and cuts out
 * one command's output. Several tests run the script in a real bash.
 */
#include "ui/command_tracker.h"

#include <gtest/gtest.h>

#include "base/process.h"

namespace tovi::ui {
namespace {

// Wraps a payload the way the hooks print it, so that tests can build shell output by hand.
std::string preexec(std::string_view payload) {
  return "\x1b]777;preexec;" + std::string(payload) + "\x07";
}
std::string precmd(std::string_view payload) {
  return "\x1b]777;precmd;" + std::string(payload) + "\x07";
}

// The script is checked word for word because it is typed into the shell exactly as it stands.
TEST(HookScript, IsTheExactScriptTypedIntoTheShell) {
  const std::string& s = hookScript();
  EXPECT_TRUE(s.starts_with("\n# Zodar Uroda Command Tracking Hooks\n__zodar_uroda_preexec() {\n"));
  EXPECT_NE(s.find("    printf '\\x1b]777;preexec;%s\\x07' \"$BASH_COMMAND\"\n}\n"),
            std::string::npos);
  EXPECT_TRUE(s.ends_with(
      "trap '__zodar_uroda_preexec' DEBUG\n"
      "PROMPT_COMMAND=\"__zodar_uroda_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n\n"));
}

// Runs the script in a real bash and reports what it left in PROMPT_COMMAND and what the
// hooks printed for one command.
std::string runHooked(const std::string& before, const std::string& after) {
  ProcessOptions opts;
  // --norc keeps startup files out; the script sits between the setup commands and the commands
  // that run after it.
  opts.args = {"bash", "--norc", "-c", before + "\n" + hookScript() + after};
  auto r = runProcess(Context::background(), opts);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? r->out : std::string();
}

TEST(HookScript, ChainsAnExistingPromptCommandAndSignalsThroughBash) {
  CommandTracker t;
  // An existing PROMPT_COMMAND is kept after the hook, joined by ";"; with none set, the hook
  // stands alone. StripHookSignals removes what the DEBUG trap printed.
  EXPECT_EQ(
      t.StripHookSignals(runHooked("PROMPT_COMMAND='history -a'", "printf %s \"$PROMPT_COMMAND\"")),
      "__zodar_uroda_precmd;history -a");
  EXPECT_EQ(t.StripHookSignals(runHooked("unset PROMPT_COMMAND", "printf %s \"$PROMPT_COMMAND\"")),
            "__zodar_uroda_precmd");

  // The DEBUG trap prints a start signal before echo's output; calling the precmd hook by hand
  // after a subshell exits with 3 prints that status together with the shell's pid.
  std::string out = runHooked("", "echo hi\n(exit 3)\n__zodar_uroda_precmd\necho pid=$$");
  EXPECT_NE(out.find(preexec("echo hi") + "hi\n"), std::string::npos) << out;
  // The status, then the shell's own process id.
  size_t pid = out.rfind("pid=");
  ASSERT_NE(pid, std::string::npos) << out;
  // The pid is the text between "pid=" and the next line break.
  std::string own = out.substr(pid + 4, out.find('\n', pid) - pid - 4);
  EXPECT_NE(out.find(precmd("3;" + own)), std::string::npos) << out;
  // Scanning only the output before the pid line shows that shellPid is read from the status
  // signal.
  t.ScanOutput(out.substr(0, pid));
  EXPECT_EQ(t.shellPid(), std::stoi(own));
}

// The prompt's end is marked once, whatever PS1 held, and again after PS1 is set anew.
TEST(HookScript, MarksTheEndOfAnyPrompt) {
  CommandTracker t;
  // The mark is wrapped in \[ \] so that bash counts it as taking no width.
  std::string mark = "\\[\\e]777;prompt\\a\\]";
  // Running the hook twice adds the mark once; if PS1 is replaced between two runs, the mark is
  // added to the new value.
  EXPECT_EQ(t.StripHookSignals(runHooked("PS1='top\\n\\u ❯ '",
                                         "__zodar_uroda_precmd; __zodar_uroda_precmd; "
                                         "printf %s \"$PS1\"")),
            "top\\n\\u ❯ " + mark);
  EXPECT_EQ(t.StripHookSignals(runHooked("",
                                         "__zodar_uroda_precmd; PS1='$ '; __zodar_uroda_precmd; "
                                         "printf %s \"$PS1\"")),
            "$ " + mark);
}

TEST(CommandTracker, KnowsWhichShellReported) {
  CommandTracker t;
  EXPECT_EQ(t.shellPid(), 0);
  // A payload of "status;pid" sets both values; "7" has no pid and "1;x" has an unreadable one, so
  // the last pid stays.
  t.ScanOutput(precmd("0;4242"));
  EXPECT_EQ(t.shellPid(), 4242);
  EXPECT_EQ(t.GetLastExitCode(), 0);
  t.ScanOutput(precmd("7"));  // a shell with older hooks says no id: the last one stays
  EXPECT_EQ(t.shellPid(), 4242);
  EXPECT_EQ(t.GetLastExitCode(), 7);
  t.ScanOutput(precmd("1;x"));
  EXPECT_EQ(t.shellPid(), 4242);
  t.Reset();
  EXPECT_EQ(t.shellPid(), 4242) << "a finished command does not forget the shell";
  EXPECT_EQ(t.StripHookSignals("a" + std::string(kPromptEndMark) + "b"), "ab");
}

TEST(CommandTracker, FollowsACommandThroughItsSignals) {
  CommandTracker t = NewCommandTracker();
  EXPECT_EQ(t.state(), CommandState::Idle);
  // Output without any signal changes nothing and returns false.
  EXPECT_FALSE(t.ScanOutput("plain output"));
  t.MarkPending();
  EXPECT_TRUE(t.IsPending());

  // The start signal moves the tracker from Pending to Running, records the command text and
  // counts the command.
  EXPECT_TRUE(t.ScanOutput("ls\r\n" + preexec("ls")));
  EXPECT_TRUE(t.IsRunning());
  EXPECT_EQ(t.GetCurrentCommand(), "ls");
  EXPECT_EQ(t.totalCommands(), 1);

  // The hooks' own start signal and the status arrive together: the command ends Done with status
  // 2, and its running time reads zero once it is done.
  EXPECT_TRUE(t.ScanOutput("a\r\nb\r\n" + preexec("__zodar_uroda_precmd") + precmd("2") + "$ "));
  EXPECT_TRUE(t.IsDone());
  EXPECT_EQ(t.GetLastExitCode(), 2);
  EXPECT_EQ(t.GetRunningDuration(), CommandTracker::Clock::duration::zero());
  EXPECT_EQ(t.totalCommands(), 2);  // the internal signal counts as well

  // Reset goes back to Idle and clears the command and the code, but keeps the count.
  t.Reset();
  EXPECT_EQ(t.state(), CommandState::Idle);
  EXPECT_EQ(t.GetCurrentCommand(), "");
  EXPECT_EQ(t.GetLastExitCode(), 0);
  EXPECT_EQ(t.totalCommands(), 2);
}

TEST(CommandTracker, ReadsTheStatusFromThePrecmdPayload) {
  struct Case {
    std::string payload;
    int code;
  } cases[] = {{"0", 0},   {"127", 127}, {"130trailing", 130},
               {"abc", 0}, {"", 0},      {"99999999999999999999", 0}};
  // Each case first sets status 5, so a result of 0 shows that the payload itself was read as 0;
  // leading digits are read, and an unreadable or overflowing payload gives 0.
  for (const auto& c : cases) {
    CommandTracker t;
    t.ScanOutput(precmd("5"));
    EXPECT_TRUE(t.ScanOutput(precmd(c.payload)));
    EXPECT_EQ(t.GetLastExitCode(), c.code) << c.payload;
  }
}

TEST(CommandTracker, ChunkWithBothSignalsEndsDoneWhateverTheirOrder) {
  CommandTracker a, b;
  // a sees the start before the status, b the reverse; both end Done, and b still keeps the
  // command text.
  a.ScanOutput(preexec("x") + "out" + precmd("1"));
  b.ScanOutput(precmd("1") + preexec("x"));
  EXPECT_TRUE(a.IsDone());
  EXPECT_TRUE(b.IsDone());
  EXPECT_EQ(b.GetCurrentCommand(), "x");
}

TEST(CommandTracker, MultiLineAndBinaryPayloads) {
  CommandTracker t;
  // Payloads can hold line breaks and bytes that are not UTF-8, and the command text comes back
  // byte for byte.
  std::string cmd = "for i in 1 2; do\necho \xff$i\ndone";
  t.ScanOutput(preexec(cmd));
  EXPECT_EQ(t.GetCurrentCommand(), cmd);
}

TEST(CommandTracker, InteractiveModeNeedsARunningCommand) {
  CommandTracker t;
  // With no running command the mode is None, even when the full-screen flag is set.
  EXPECT_EQ(t.GetInteractiveMode(true), InteractiveMode::None);
  auto before = CommandTracker::Clock::now();
  t.ScanOutput(preexec("python3"));
  auto after = CommandTracker::Clock::now();
  // The second argument is the time to judge by: the full-screen flag gives FullScreen at once;
  // without it, 400 ms after the start is still None, while more than 500 ms after the start gives
  // REPL.
  EXPECT_EQ(t.GetInteractiveMode(true, before), InteractiveMode::FullScreen);
  EXPECT_EQ(t.GetInteractiveMode(false, before + std::chrono::milliseconds(400)),
            InteractiveMode::None);
  EXPECT_EQ(t.GetInteractiveMode(false, after + std::chrono::milliseconds(501)),
            InteractiveMode::REPL);
  // The test fixes the numeric values of these two modes.
  EXPECT_EQ(static_cast<int>(InteractiveMode::REPL), 2);
  EXPECT_EQ(static_cast<int>(InteractiveMode::FullScreen), 3);
}

TEST(IsInternalHookSignal, Cases) {
  struct Case {
    std::string signal;
    bool internal;
  } cases[] = {
      {preexec("__zodar_uroda_precmd"), true},
      {preexec("__zodar_uroda_"), true},
      {preexec("__zodar_uroda"), false},
      {preexec("ls __zodar_uroda_x"), false},
      {preexec("ls"), false},
      {"__zodar_uroda_precmd", false},
      {"preexec;__zodar_uroda_x", true},
  };
  // A signal is internal only when its preexec payload begins with the hook prefix, trailing
  // underscore included; the escape introducer is not required, as the last case shows, but the
  // "preexec;" part is.
  for (const auto& c : cases) EXPECT_EQ(isInternalHookSignal(c.signal), c.internal) << c.signal;
}

TEST(StripHookSignals, RemovesSignalsAndTheLineBreaksAfterAStatusSignal) {
  CommandTracker t;
  // Signals are removed; the line breaks after a start signal stay, but the one right after a
  // status signal goes, so "\n$ " becomes "$ ".
  EXPECT_EQ(t.StripHookSignals("a" + preexec("ls") + "\r\n\r\nb" + precmd("0") + "\n$ " +
                               preexec("x\ny") + "c"),
            "a\r\n\r\nb$ c");
  // An unterminated signal is left as plain text.
  EXPECT_EQ(t.StripHookSignals("\x1b]777;preexec;unterminated\r\n"),
            "\x1b]777;preexec;unterminated\r\n");
}

TEST(ExtractCommandOutput, Cases) {
  struct Case {
    std::string name, text, output;
    bool start, prompt;
  } cases[] = {
      {"whole command in one chunk",
       "ls -l\r\n" + preexec("ls -l") + "file1\r\nfile2\r\n" + preexec("__zodar_uroda_precmd") +
           precmd("0") + "user@host:~$ ",
       "file1\r\nfile2\r\n", true, true},
      {"echo alone is kept until its start signal arrives", "echo hi\r\n", "echo hi\r\n", false,
       false},
      {"only an internal signal", "tail\r\n" + preexec("__zodar_uroda_precmd") + precmd("1") + "$ ",
       "tail\r\n", false, true},
      {"a start after the status belongs to the next command",
       "out\n" + precmd("0") + "$ " + preexec("next"), "out\n", false, true},
      {"internal signals before the start are skipped",
       preexec("__zodar_uroda_precmd") + "echo\r\n" + preexec("echo") + "x\n", "x\n", true, false},
      {"later preexec signals inside the output are removed",
       preexec("a; b") + "1\n" + preexec("b") + "\n2\n", "1\n\n2\n", true, false},
      {"line breaks at the start of the output are the command's own",
       "printf\r\n" + preexec("printf") + "\n\nCCC\n" + preexec("__zodar_uroda_precmd") +
           precmd("0") + "$ ",
       "\n\nCCC\n", true, true},
  };
  // The output is the text after the command's start signal, with internal and later start signals
  // removed, up to the hooks' own signal or the status; with no start signal, the text before any
  // status is returned as it is.
  CommandTracker t;
  for (const auto& c : cases) {
    ExtractedOutput r = t.ExtractCommandOutput(c.text);
    EXPECT_EQ(r.output, c.output) << c.name;
    EXPECT_EQ(r.foundCommandStart, c.start) << c.name;
    EXPECT_EQ(r.foundPromptSignal, c.prompt) << c.name;
  }
}

TEST(ExtractCommandOutput, EchoHeldBackThenJoinedWithItsStartSignal) {
  CommandTracker t;
  std::string held = "echo hello\r\n";
  // The echoed command line alone has no start signal; passed again together with the next chunk,
  // the echo before the signal is dropped.
  EXPECT_FALSE(t.ExtractCommandOutput(held).foundCommandStart);
  ExtractedOutput r = t.ExtractCommandOutput(held + preexec("echo hello") + "hello\r\n" +
                                             preexec("__zodar_uroda_precmd") + precmd("0"));
  EXPECT_EQ(r.output, "hello\r\n");
  EXPECT_TRUE(r.foundCommandStart);
}

}  // namespace
}  // namespace tovi::ui

namespace tovi::ui {
namespace {

TEST(ContinuedCommandOutput, KeepsOutputBeforeTheNextSimpleCommandsStart) {
  // In a continued chunk, the output before the next command's start signal belongs to the earlier
  // command and is kept along with what follows, with the signal itself removed.
  CommandTracker t = NewCommandTracker();
  // "echo $HOME; which x": the first command's output arrived in this later chunk, just
  // before the second command's start signal.
  EXPECT_EQ(t.continuedCommandOutput("/home/me\r\n" + preexec("which x") + "/usr/bin/x\r\n"),
            "/home/me\r\n/usr/bin/x\r\n");
  // The hooks' own signal and the status end the output, so the prompt after them is dropped.
  EXPECT_EQ(t.continuedCommandOutput("tail\r\n" + preexec("__zodar_uroda_precmd") + precmd("0") +
                                     "$ prompt"),
            "tail\r\n");
  // Text with no signals comes back unchanged.
  EXPECT_EQ(t.continuedCommandOutput("plain"), "plain");
}

}  // namespace
}  // namespace tovi::ui
