// The shell session on its own: scripted chunks in, what to write and show out, with a
// manual clock and no shell.
#include <gtest/gtest.h>

#include "ui/shell_session.h"

namespace tovi::ui {
namespace {

using namespace std::chrono_literals;
using View = ShellSession::View;

// Two prompts, each after a precmd hook report, which is what the session needs before it counts
// as ready.
const std::string kReady = "\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ";

// The output of one command as bash writes it with the hooks in place.
std::string ran(const std::string& cmd, const std::string& out, int status = 0,
                const std::string& after = "$ ") {
  // The result holds, in order: the echo, the preexec marker naming the command, its output, the
  // hook's own preexec for __zodar_uroda_precmd, the precmd marker with the exit status, and then
  // whatever the shell writes next.
  return cmd + "\r\n\x1b]777;preexec;" + cmd + "\a" + out +
         "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;" + std::to_string(status) + "\a" +
         after;
}

class ShellSessionTest : public ::testing::Test {
 protected:
  // hooksSent(true) makes the session wait for hook reports before it is ready; the clock lambda
  // reads now, which tests advance by hand.
  ShellSessionTest() : s([this] { return now; }, logger::Logger()) { s.hooksSent(true); }

  std::shared_ptr<Block> block(const std::string& cmd) {
    // Each block gets the next id, starting at 1.
    return std::make_shared<Block>(NewCommandBlock(++ids, "$ ", cmd));
  }
  ShellSession::Chunk feed(const std::string& chunk, View view = View::Normal) {
    return s.feed(chunk, view);
  }

  ShellSession::Clock::time_point now = ShellSession::Clock::now();
  ShellSession s;
  int ids = 0;
};

TEST_F(ShellSessionTest, StartUpOutputIsShownNowhereUntilTheSecondPrompt) {
  EXPECT_FALSE(s.ready());
  // Before the second prompt every chunk counts as start-up noise, including the hook report
  // itself.
  EXPECT_TRUE(feed("Last login: today\r\n__zodar_uroda_hist=0; ...\r\n").startupNoise);
  EXPECT_TRUE(feed("\x1b]777;precmd;0\a$ ").startupNoise) << "the hooks report";
  EXPECT_FALSE(s.ready());
  auto second = feed("the script's last line\r\n\x1b]777;precmd;0\a$ ");
  // The line ahead of the second prompt still belongs to start-up and is not reported as
  // background.
  EXPECT_EQ(second.background, "");
  EXPECT_TRUE(s.ready());
  auto c = feed("a background line\r\n");
  EXPECT_FALSE(c.startupNoise);
  // Once the session is ready, output with no command running is background, with its line break
  // removed.
  EXPECT_EQ(c.background, "a background line");
}

TEST_F(ShellSessionTest, ACommandIsHeldUntilReadyAndCommandsBehindItAreQueued) {
  auto one = block("echo one");
  auto two = block("echo two");
  auto three = block("echo three");
  // The first command submitted before ready is held; the later ones wait in the queue behind it,
  // in order.
  EXPECT_EQ(s.submit(one).kind, ShellSession::Submitted::Held);
  EXPECT_EQ(s.submit(two).kind, ShellSession::Submitted::Queued);
  EXPECT_EQ(s.submit(three).kind, ShellSession::Submitted::Queued);
  EXPECT_FALSE(s.ownsKeys()) << "nothing reads keys before the command is written";
  EXPECT_EQ(feed("\x1b]777;precmd;0\a$ ").write, "");
  auto c = feed("\x1b]777;precmd;0\a$ ");
  // Only the second prompt releases the held command: the two control bytes, then the text, then a
  // carriage return.
  EXPECT_EQ(c.write,
            "\x05\x15"
            "echo one\r");
  EXPECT_TRUE(s.ownsKeys());
  // nextQueued yields nothing until finish has been called for the command in flight.
  EXPECT_FALSE(s.nextQueued().block) << "the first is still in flight";

  c = feed(ran("echo one", "one\r\n"));
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.shown, "one\r\n");
  // finish returns what must be typed into the shell next, which stays empty while the hooks keep
  // reporting.
  EXPECT_EQ(s.finish(), "");
  auto next = s.nextQueued();
  EXPECT_EQ(next.block, two);
  EXPECT_EQ(next.bytes,
            "\x05\x15"
            "echo two\r");
  // Each queued command is handed out once.
  EXPECT_FALSE(s.nextQueued().block);
  feed(ran("echo two", "two\r\n"));
  EXPECT_EQ(s.finish(), "");
  next = s.nextQueued();
  EXPECT_EQ(next.block, three) << "in the order submitted";
  EXPECT_EQ(next.bytes, std::string(ShellSession::kDiscardPendingLine) + "echo three\r");
}

TEST_F(ShellSessionTest, WithdrawingDropsTheHeldAndTheQueuedCommands) {
  auto one = block("echo one");
  auto two = block("echo two");
  (void)s.submit(one);
  (void)s.submit(two);
  // withdraw returns only the queued blocks; the held one is dropped too, but not returned.
  auto dropped = s.withdraw();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped.front(), two);
  EXPECT_FALSE(s.held());
  EXPECT_EQ(feed(kReady).write, "") << "nothing is written once the shell is ready";
  EXPECT_FALSE(s.nextQueued().block);
}

TEST_F(ShellSessionTest, EchoAndSignalsAreTakenOutOfTheCommandsOutput) {
  feed(kReady);
  auto sub = s.submit(block("printf 'a\\nb'"));
  EXPECT_EQ(sub.kind, ShellSession::Submitted::Write);
  EXPECT_EQ(sub.bytes,
            "\x05\x15"
            "printf 'a\\nb'\r");
  // The echo comes alone: held back, not shown.
  auto c = feed("printf 'a\\nb'\r\n");
  EXPECT_EQ(c.shown, "");
  c = feed("\x1b]777;preexec;printf 'a\\nb'\a\r\n\r\na\r\n");
  // The preexec marker starts the command and never appears in the shown text.
  EXPECT_TRUE(c.started);
  EXPECT_TRUE(s.running());
  EXPECT_EQ(c.shown, "\r\n\r\na\r\n") << "line breaks at the start are the command's";
  c = feed("b\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;3\a$ ");
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(c.shown, "b");
  // The exit status is the number in the precmd marker.
  EXPECT_EQ(s.exitCode(), 3);
}

TEST_F(ShellSessionTest, AMultiLineCommandIsWrittenAsOnePaste) {
  feed(kReady);
  // A command containing a line feed is wrapped in bracketed paste markers, placed between the two
  // control bytes and the final carriage return.
  EXPECT_EQ(s.submit(block("echo a\necho b")).bytes, "\x05\x15\x1b[200~echo a\necho b\x1b[201~\r");
}

TEST_F(ShellSessionTest, ALongRunningCommandTurnsInteractiveByTheClock) {
  feed(kReady);
  (void)s.submit(block("python3"));
  feed("python3\r\n\x1b]777;preexec;python3\a>>> ");
  // interactiveMode depends on the clock: a running command is None before the threshold and REPL
  // one millisecond past it. Passing true gives FullScreen instead.
  EXPECT_EQ(s.interactiveMode(false), InteractiveMode::None);
  now += CommandTracker::interactiveThreshold + 1ms;
  EXPECT_EQ(s.interactiveMode(false), InteractiveMode::REPL);
  EXPECT_EQ(s.interactiveMode(true), InteractiveMode::FullScreen);
  // In the emulator view, output is cut at the status signal.
  auto c = feed("abc\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\a$ ", View::REPL);
  // The markers and the prompt after them are cut from the shown text.
  EXPECT_EQ(c.shown, "abc");
  EXPECT_TRUE(c.ended);
}

TEST_F(ShellSessionTest, OutputAfterTheStatusSignalIsBackgroundOutput) {
  feed(kReady);
  struct Case {
    std::string after, background;
  } cases[] = {
      {"$ ", ""},
      {"$ late\r\n", "late"},
      {"[1]+  Done    sleep 1\r\n$ ", "[1]+  Done    sleep 1"},
  };
  // Background is what follows the status marker, minus the prompt and the trailing line break.
  for (const auto& c : cases) {
    (void)s.submit(block("true"));
    auto chunk = feed(ran("true", "", 0, c.after));
    EXPECT_TRUE(chunk.ended) << c.after;
    EXPECT_EQ(chunk.background, c.background) << c.after;
    EXPECT_EQ(s.finish(), "");
  }
  // A prompt in a chunk of its own does not join the line written after it.
  EXPECT_EQ(feed("$ ").background, "");
  EXPECT_EQ(feed("later\r\n").background, "later");
}

TEST_F(ShellSessionTest, MissingHooksAreTypedInAgain) {
  // Readies the fixture's session with user@host prompts before the cases run.
  feed("\x1b]777;precmd;0\auser@host:~$ \x1b]777;precmd;0\auser@host:~$ ");
  struct Case {
    const char* what;
    std::string output;  // after the command's start
    std::string script;
  } cases[] = {
      // exec bash: the new shell shows its prompt and reports nothing.
      {"prompt without a status signal", "user@host:~$ ", injectedHookScript()},
      // trap - DEBUG: the status signal comes, but the trap no longer announces the prompt
      // command before it.
      {"status signal without the trap", "\x1b]777;precmd;0\auser@host:~$ ", rearmTrapScript()},
  };
  for (const auto& c : cases) {
    (void)s.submit(block("x"));
    feed("x\r\n\x1b]777;preexec;x\a");
    auto chunk = feed(c.output);
    // Either flag may be set, depending on which hook stopped working.
    EXPECT_TRUE(chunk.ended || chunk.hooksLost) << c.what;
    // finish hands back the script to type again, a different one for each way the hooks were
    // lost.
    EXPECT_EQ(s.finish(), c.script) << c.what;
    // Once the script is resent, the session waits for a new start-up and is not ready.
    s.hooksSent(true);
    EXPECT_FALSE(s.ready()) << c.what;
    // A command typed now waits for the new start-up's two prompts.
    EXPECT_EQ(s.submit(block("echo next")).kind, ShellSession::Submitted::Held) << c.what;
    feed(
        "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\auser@host:~"
        "$ "
        "\x1b]777;preexec;__zodar_uroda_precmd\a");
    // The second prompt of the new start-up writes the held command.
    auto ready = feed("\x1b]777;precmd;0\auser@host:~$ ");
    EXPECT_EQ(ready.write,
              "\x05\x15"
              "echo next\r")
        << c.what;
    auto done = feed(ran("echo next", "next\r\n", 0, "user@host:~$ "));
    EXPECT_TRUE(done.ended) << c.what;
    EXPECT_EQ(s.finish(), "") << c.what << ": the hooks work again";
  }
}

TEST_F(ShellSessionTest, WithoutHooksNothingIsHeldAndSignalsAreNotLookedFor) {
  // With hooksSent(false) the session is ready at once, writes commands directly, and passes
  // output through as it comes, echo and prompt included.
  ShellSession plain([this] { return now; }, logger::Logger());
  plain.hooksSent(false);
  EXPECT_TRUE(plain.ready());
  auto sub = plain.submit(block("ls"));
  EXPECT_EQ(sub.kind, ShellSession::Submitted::Write);
  auto c = plain.feed("ls\r\nfile\r\n$ ", View::Normal);
  EXPECT_FALSE(c.ended) << "the model finds the prompt itself";
  EXPECT_EQ(c.shown, "ls\r\nfile\r\n$ ");
}

TEST_F(ShellSessionTest, APromptInChunksOfItsOwnIsRecognised) {
  for (int i = 0; i < 2; ++i) {
    feed("\x1b]777;precmd;0\a");
    // Each prompt arrives as three chunks: the precmd marker, bracketed paste switched on, and the
    // prompt text. Two rounds make the session ready.
    feed("\x1b[?2004h");
    feed("root@vm:~# ");
  }
  ASSERT_TRUE(s.ready());
  (void)s.submit(block("unset PROMPT_COMMAND"));
  feed("unset PROMPT_COMMAND\r\n\x1b[?2004l\r\x1b]777;preexec;unset PROMPT_COMMAND\a");
  // A mode switch alone is not a prompt; the hooks count as lost only when the prompt text comes
  // without a status marker before it.
  EXPECT_FALSE(feed("\x1b[?2004h").hooksLost);
  EXPECT_TRUE(feed("root@vm:~# ").hooksLost);
  EXPECT_EQ(s.finish(), injectedHookScript());
}

// Shells whose prompts carry the hooks' end mark: any PS1 works, of any number of lines.
const std::string kMark(kPromptEndMark);

// This precmd marker carries a second number, which shellPid reports, as the check against 100
// below shows.
const std::string kStatus = "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0;100\a";

std::string markedReady(const std::string& prompt) {
  // Two marked prompts, each after a status, make a session ready whatever shape the prompt has.
  return kStatus + prompt + kMark + kStatus + prompt + kMark;
}

TEST_F(ShellSessionTest, AMarkedPromptOfAnyShapeIsNotOutput) {
  // One-line, two-line and short prompts, each with a fresh session.
  for (std::string prompt : {"\xe2\x9d\xaf ", "user@host ~/src\r\n\xe2\x9d\xaf ", "> "}) {
    ShellSession t([this] { return now; }, logger::Logger());
    t.hooksSent(true);
    t.feed(markedReady(prompt), View::Normal);
    ASSERT_TRUE(t.ready());
    struct Case {
      std::vector<std::string> chunks;  // after the command's output
      std::string background;
    } cases[] = {
        {{prompt + kMark}, ""},
        {{prompt.substr(0, 1), prompt.substr(1) + kMark}, ""},  // split anywhere
        {{prompt + kMark + "[1]+  Done    sleep 1\r\n"}, "[1]+  Done    sleep 1"},
    };
    // The end mark lets the session cut off the prompt even when it is split across chunks; text
    // after the mark is background.
    for (const auto& c : cases) {
      (void)t.submit(block("true"));
      auto first =
          t.feed("true\r\n\x1b]777;preexec;true\aout\r\n" + kStatus + c.chunks[0], View::Normal);
      EXPECT_TRUE(first.ended);
      std::string background = first.background;
      for (size_t i = 1; i < c.chunks.size(); ++i) {
        background += t.feed(c.chunks[i], View::Normal).background;
      }
      EXPECT_EQ(background, c.background) << prompt;
      EXPECT_EQ(t.finish(), "");
    }
    EXPECT_EQ(t.feed("late line\r\n", View::Normal).background, "late line") << prompt;
    // 100 is the pid carried in kStatus.
    EXPECT_EQ(t.shellPid(), 100);
  }
}

TEST_F(ShellSessionTest, AMarkedPromptWithoutAStatusSignalMeansTheHooksAreGone) {
  const std::string prompt = "top\r\n\xe2\x9d\xaf ";
  struct Case {
    const char* what;
    std::string output;
  } cases[] = {
      // exec bash: the new shell's prompt is the same, without the mark.
      {"exec bash", "top\r\n\xe2\x9d\xaf "},
      // unset PROMPT_COMMAND: the mark stays in PS1, but no status comes before it.
      {"prompt command gone", "top\r\n\xe2\x9d\xaf " + kMark},
  };
  for (const auto& c : cases) {
    ShellSession t([this] { return now; }, logger::Logger());
    t.hooksSent(true);
    t.feed(markedReady(prompt), View::Normal);
    (void)t.submit(block("x"));
    // The prompt the command was typed at may come with its start.
    EXPECT_FALSE(t.feed(prompt + kMark + "x\r\n\x1b]777;preexec;x\a", View::Normal).hooksLost);
    // A line that begins with the prompt's sign is plain output while the command runs.
    EXPECT_FALSE(t.feed("\xe2\x9d\xaf is not a prompt here\r\n", View::Normal).hooksLost) << c.what;
    // A prompt without the mark, or a marked prompt with no status before it, means the hooks are
    // gone.
    EXPECT_TRUE(t.feed(c.output, View::Normal).hooksLost) << c.what;
    // While the hooks are lost, withoutLostPrompt strips trailing lines that match the lost prompt
    // and leaves any other text as it is.
    EXPECT_EQ(t.withoutLostPrompt("out\ntop\n\xe2\x9d\xaf\n"), "out") << c.what;
    EXPECT_EQ(t.withoutLostPrompt("out\nother"), "out\nother") << c.what;
    EXPECT_EQ(t.finish(), injectedHookScript()) << c.what;
    // After finish the hooks count as in place again, so nothing is stripped.
    EXPECT_EQ(t.withoutLostPrompt("out\n\xe2\x9d\xaf"), "out\n\xe2\x9d\xaf") << "hooks in place";
  }
}

TEST(ShellStartupBanner, KeepsWhatTheProfilePrintedOnly) {
  std::string script = injectedHookScript();
  std::string echoed;  // the script as the terminal echoes it while bash still starts
  // Line feeds become CR LF, as a terminal echoes them.
  for (char ch : script) echoed += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // The line editor's echo after the first prompt, long lines broken with a carriage
  // return, continued lines after "> ".
  std::string edited;
  size_t nl = script.find('\n');
  // The first line is broken after 60 characters with a space and a carriage return, like a line
  // editor wrapping a long line.
  edited += script.substr(0, 60) + " \r" + script.substr(60, nl - 60) + "\r\n";
  bool continued = false;
  for (size_t at = nl + 1; at < script.size();) {
    size_t end = script.find('\n', at);
    // Lines alternate between the \x01 placeholder, which withPrompt replaces with the prompt, and
    // the continuation "> ".
    edited += (continued ? "> " : "\x01") + script.substr(at, end - at) + "\r\n";
    continued = !continued;
    at = end + 1;
  }
  auto withPrompt = [&](const std::string& prompt) {
    std::string out = edited;
    // Each search resumes after the inserted prompt, so it never restarts inside inserted text.
    for (size_t at = out.find('\x01'); at != std::string::npos; at = out.find('\x01', at)) {
      out.replace(at, 1, prompt);
      at += prompt.size();
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string before, prompt, banner;
  } cases[] = {
      {"nothing printed", echoed + "user@host:~$ " + withPrompt("user@host:~$ "), "user@host:~$ ",
       ""},
      {"a banner after the echo",
       echoed + "\x1b[1m/var is 97% full\x1b[0m\r\nmail waiting\r\nuser@host:~$ " +
           withPrompt("user@host:~$ "),
       "user@host:~$ ", "/var is 97% full\nmail waiting"},
      {"a banner before the echo",
       "Last login: today\r\n" + echoed + "user@host:~$ " + withPrompt("user@host:~$ "),
       "user@host:~$ ", "Last login: today"},
      {"a two-line prompt",
       "hello\r\n" + echoed + "user@host ~\r\n\xe2\x9d\xaf " +
           withPrompt("user@host ~\r\n\xe2\x9d\xaf "),
       "user@host ~\r\n\xe2\x9d\xaf ", "hello"},
  };
  for (const auto& c : cases) {
    // Both echoes of the script and the prompts are dropped. Profile text from either side of the
    // echo is kept, with styles removed and lines joined by line feeds.
    EXPECT_EQ(ShellSession::startupBanner(c.before, c.prompt), c.banner) << c.what;
  }
}

TEST_F(ShellSessionTest, TheProfilesBannerIsShownOnceTheShellIsReady) {
  auto one = block("echo one");
  EXPECT_EQ(s.submit(one).kind, ShellSession::Submitted::Held);
  EXPECT_EQ(feed("Welcome to host\r\n").banner, "");
  // The first marked prompt is not yet ready, so the banner is still held.
  EXPECT_EQ(feed("\x1b]777;precmd;0;7\a$ " + kMark).banner, "") << "not ready yet";
  auto ready = feed("\x1b]777;precmd;0;7\a$ " + kMark);
  // The ready chunk carries the banner and writes the held command.
  EXPECT_EQ(ready.banner, "Welcome to host");
  EXPECT_FALSE(ready.write.empty());
  EXPECT_EQ(feed("\x1b]777;precmd;0;7\a$ " + kMark).banner, "") << "only once";
}

TEST_F(ShellSessionTest, HooksThatNeverReportAreGivenUp) {
  EXPECT_TRUE(s.awaitingHooks());
  feed("__zodar_uroda_hist=0: not found\r\n$ ");
  // abandonHooks returns the raw output held back while waiting; afterwards the session goes on as
  // if no hooks had been sent.
  std::string earlier = s.abandonHooks();
  EXPECT_EQ(earlier, "__zodar_uroda_hist=0: not found\r\n$ ");
  EXPECT_FALSE(s.awaitingHooks());
  EXPECT_FALSE(s.tracking());
  EXPECT_TRUE(s.ready());
  EXPECT_EQ(s.submit(block("ls")).kind, ShellSession::Submitted::Write);
  // Output is then shown as it comes, even in the REPL view.
  EXPECT_EQ(feed("ls\r\nfile\r\n$ ", View::REPL).shown, "ls\r\nfile\r\n$ ");
}

}  // namespace
}  // namespace tovi::ui
