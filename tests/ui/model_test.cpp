// Drives the interface model directly with messages, as the event loop would, to check
// decisions that are invisible on the screen. A scripted shell and a manual clock stand
// in for bash and the passing of time.
#include <gtest/gtest.h>

#include "base/text.h"
#include "ui/fake_shell.h"
#include "ui/model.h"

namespace tovi::ui {
namespace {

using namespace std::chrono_literals;

// Builds a fresh Model for each test. The model owns a FakeShell, while shell_ keeps a shared
// handle to the same state, so tests read what was written to the shell and set its jobs or
// working directory. Time comes from now_, which moves only when a test adds to it.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModelDeps deps;
    deps.shell = std::make_unique<testing::FakeShell>(shell_);
    // The lambda captures this, so the clock reads now_ when it is called; advancing now_ is how
    // tests cross the interactive threshold or the Ctrl+C window.
    deps.now = [this] { return now_; };
    deps.home = "/home/me";
    model_ = Model::New(std::move(deps));
  }

  // Sends one key with no text or modifiers and returns the command update produced, so a test can
  // check for a read or a quit.
  tui::Cmd key(tui::KeyType type) {
    tui::KeyMsg k;
    k.type = type;
    return model_->update(k);
  }
  // Each byte becomes its own key, with a space sent as the Space key; bytes are widened one at a
  // time, so the text is expected to be ASCII.
  void type(const std::string& text) {
    for (char c : text) {
      tui::KeyMsg k;
      k.type = c == ' ' ? tui::KeyType::Space : tui::KeyType::Runes;
      k.runes = std::u32string(1, static_cast<char32_t>(c));
      model_->update(k);
    }
  }
  // Delivers the text as one chunk of pty output, the way a single read would, and returns the
  // command that follows it, such as the next read.
  tui::Cmd output(const std::string& text) {
    return model_->update(terminal::PtyOutputMsg{text, false});
  }
  void typeLine(const std::string& line) {
    type(line);
    key(tui::KeyType::Enter);
  }
  // Same as typeLine, but returns the Enter key's command so a test can see whether submitting the
  // line quit.
  tui::Cmd typeLine2(const std::string& line) {
    type(line);
    return key(tui::KeyType::Enter);
  }

  // A quit is a command whose message holds a QuitMsg; an empty command is not a quit. cmd() is
  // run here once, only to inspect the message it yields.
  static bool quits(const tui::Cmd& cmd) {
    return cmd && std::any_cast<tui::QuitMsg>(&static_cast<const tui::Msg&>(cmd())) != nullptr;
  }
  // The shell's start-up prompts, after which commands are written to it.
  void shellReady() {
    // Sent twice because commands are written only after the second start-up prompt (see
    // CommandsAreWrittenOnlyOnceTheShellIsReady).
    output("\x1b]777;precmd;0\a$ ");
    output("\x1b]777;precmd;0\a$ ");
  }
  // The echo of the command and its start signal.
  void started(const std::string& cmd) {
    // The terminal's echo of the command comes first, then the preexec signal that marks where the
    // command starts.
    output(cmd + "\r\n\x1b]777;preexec;" + cmd + "\a");
  }
  void ended(const std::string& out, int code) {
    // The preexec naming __zodar_uroda_precmd, then a precmd carrying the exit code, close the
    // command, and a new prompt follows.
    output(out + "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;" +
           std::to_string(code) + "\a$ ");
  }
  // The status line is the last line of the rendered view; an empty view yields an empty string.
  std::string status() {
    std::vector<std::string> lines = text::splitLines(model_->view());
    return lines.empty() ? "" : lines.back();
  }

  std::shared_ptr<testing::FakeShellState> shell_ = std::make_shared<testing::FakeShellState>();
  // Read from the real clock once, then moved only by hand.
  tui::Clock::time_point now_ = tui::Clock::now();
  std::unique_ptr<Model> model_;
};

// The model keeps a single pty read outstanding: init starts one, each delivered output starts its
// replacement, and the interactive-mode timer must not add another.
TEST_F(ModelTest, EnteringReplModeFromTheTimerStartsNoSecondRead) {
  ASSERT_TRUE(model_->init()) << "the first read";
  model_->update(tui::WindowSizeMsg{100, 30});
  // The hook script's two prompts: the shell is ready.
  const std::string ready = "\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ";
  ASSERT_TRUE(output(ready)) << "the read that replaces the one just delivered";
  typeLine("sleep 5");
  output("sleep 5\r\n\x1b]777;preexec;sleep 5\a");  // leaves a read outstanding
  // Moving the clock 150ms past the threshold makes the following check treat sleep 5 as
  // long-running and switch to REPL mode.
  now_ += CommandTracker::interactiveThreshold + 150ms;

  tui::Cmd cmd = model_->update(InteractiveModeCheckMsg{});
  // No command comes back, because the read started after the preexec output is still pending and
  // a second one would duplicate it.
  EXPECT_FALSE(cmd) << "a read is already outstanding";
  EXPECT_NE(model_->view().find("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"),
            std::string::npos);

  // The outstanding read delivers; exactly one new read follows it.
  EXPECT_TRUE(output("still sleeping"));
  // The command ends: back to normal mode, the block completed.
  output("\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\a$ ");
  EXPECT_NE(model_->view().find("Command Mode"), std::string::npos);
  const auto& blocks = model_->blocks();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back()->Input(), "sleep 5");
  EXPECT_EQ(blocks.back()->Status(), "completed");
}

// Each simple command on the line gets its own preexec. The /home/me printed between the two still
// belongs to the line's one block, which takes the final exit code, 1.
TEST_F(ModelTest, OutputBeforeTheNextSimpleCommandOfALineIsKept) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  typeLine("echo $HOME; which nothing");
  output("echo $HOME; which nothing\r\n\x1b]777;preexec;echo $HOME\a");
  output("/home/me\r\n\x1b]777;preexec;which nothing\a");
  output("\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;1\a$ ");
  const auto& b = model_->blocks().back();
  EXPECT_EQ(b->Status(), "completed");
  EXPECT_EQ(b->ExitCode(), 1);
  EXPECT_EQ(b->Output(), "/home/me");
}

// Output after a typed command is held back until its echo and start signal are seen, and
// Model::kMaxHeldEcho bounds how much is held.
TEST_F(ModelTest, HeldBackEchoIsBoundedAndThenShown) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  typeLine("cat big");
  // No start signal ever comes (say the user removed the DEBUG trap): past the bound the
  // held text is output, not an ever-growing buffer.
  std::string piece(4096, 'x');
  // Sends 4096-byte pieces until the total passes the bound; a bound of 8192, for instance, would
  // take three pieces, 12288 bytes.
  for (size_t sent = 0; sent <= Model::kMaxHeldEcho; sent += piece.size()) output(piece);
  output("\x1b]777;precmd;0\a$ ");
  const auto& b = model_->blocks().back();
  EXPECT_EQ(b->Status(), "completed");
  // Larger than the bound, so the held text was passed on as output rather than dropped.
  EXPECT_GT(b->Output().size(), Model::kMaxHeldEcho);
}

// After Left the cursor is before b. Had any of these keys reached the editor, Ctrl+K would cut
// the b or a move would place c elsewhere. "echo acb" shows text and cursor untouched, and the
// doubled Ctrl+A must also leave agent mode off.
TEST_F(ModelTest, AKeyTakenByABindingNeverReachesTheEditor) {
  model_->update(tui::WindowSizeMsg{100, 30});
  type("echo ab");
  key(tui::KeyType::Left);
  for (auto k : {tui::KeyType::CtrlK, tui::KeyType::CtrlA, tui::KeyType::CtrlA, tui::KeyType::End,
                 tui::KeyType::Home, tui::KeyType::CtrlE}) {
    key(k);
  }
  EXPECT_FALSE(model_->inAgentMode());
  type("c");
  EXPECT_EQ(model_->Input().value(), "echo acb");
}

// At first only the injected hook script is written. A command typed early waits for the second
// start-up prompt, and is then sent with the bytes of Ctrl+E and Ctrl+U in front and a CR after
// it.
TEST_F(ModelTest, CommandsAreWrittenOnlyOnceTheShellIsReady) {
  model_->update(tui::WindowSizeMsg{100, 30});
  EXPECT_EQ(shell_->written, injectedHookScript());
  typeLine("echo early");
  output("\x1b]777;precmd;0\a$ ");
  EXPECT_EQ(shell_->written, injectedHookScript()) << "held until the second start-up prompt";
  output("\x1b]777;precmd;0\a$ ");
  EXPECT_EQ(shell_->written, injectedHookScript() +
                                 "\x05\x15"
                                 "echo early\r");
}

// With no command running, output with no line ending, such as a redrawn prompt, adds no block and
// is not rendered.
TEST_F(ModelTest, OutputWithoutACommandBlockIsShownNowhere) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  size_t before = model_->blocks().size();
  output("a prompt redrawn after a resize $ ");
  EXPECT_EQ(model_->blocks().size(), before);
  EXPECT_EQ(model_->view().find("redrawn"), std::string::npos);
}

// The final abc comes with no line feed, just before the end signal and after the switch to REPL
// mode, and must still become the block's output.
TEST_F(ModelTest, ReplOutputWithoutAFinalLineFeedIsKept) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  typeLine("sleep 1; printf abc");
  output("sleep 1; printf abc\r\n\x1b]777;preexec;sleep 1\a");
  now_ += CommandTracker::interactiveThreshold + 150ms;
  model_->update(InteractiveModeCheckMsg{});
  ASSERT_NE(model_->view().find("Running..."), std::string::npos);
  output(
      "\x1b]777;preexec;printf abc\aabc\x1b]777;preexec;__zodar_uroda_precmd\a"
      "\x1b]777;precmd;0\auser@host:~$ ");
  const auto& b = model_->blocks().back();
  EXPECT_EQ(b->Status(), "completed");
  EXPECT_EQ(b->Output(), "abc");
}

// Each precmd signal refreshes the shown directory from shell_->workDir. /home/meless shares the
// prefix /home/me but is a different directory, so it must not become ~less.
TEST_F(ModelTest, HomeIsShortenedOnlyAtAWholePathComponent) {
  model_->update(tui::WindowSizeMsg{100, 30});
  struct Case {
    std::string dir, shown;
  } cases[] = {{"/home/me", "📁 ~"},
               {"/home/me/src", "📁 ~/src"},
               {"/home/meless", "📁 /home/meless"},
               {"/home/meless/x", "📁 /home/meless/x"}};
  for (const auto& c : cases) {
    shell_->workDir = c.dir;
    output("\x1b]777;precmd;0\a$ ");
    std::string view = model_->view();
    size_t at = view.find("📁 ");
    ASSERT_NE(at, std::string::npos) << c.dir;
    // Cuts the view from the folder icon to the end of that line and strips colour codes before
    // comparing.
    std::string line = text::stripANSI(view.substr(at, view.find('\n', at) - at));
    EXPECT_EQ(text::trimSpace(line), c.shown) << c.dir;
  }
}

// Fills the transcript with three 50-line commands, then shrinks the window by two rows; later
// commands must still scroll into view.
TEST_F(ModelTest, TheTranscriptKeepsFollowingAfterTheWindowShrinks) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  auto runCommand = [&](const std::string& cmd, const std::string& out) {
    typeLine(cmd);
    output(cmd + "\r\n\x1b]777;preexec;" + cmd + "\a" + out +
           "\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\a$ ");
  };
  std::string lines;
  for (int i = 1; i <= 50; ++i) lines += std::to_string(i) + "\r\n";
  for (int i = 0; i < 3; ++i) runCommand("seq 1 50", lines);
  model_->update(tui::WindowSizeMsg{100, 28});
  // The command line and its output both on screen.
  auto shownTwice = [&](const std::string& word) {
    // A word counts as visible only if it appears twice, once in the command line and once in its
    // output, so a view that stops scrolling above the new command fails.
    std::string v = text::stripANSI(model_->view());
    size_t first = v.find(word);
    return first != std::string::npos && v.find(word, first + word.size()) != std::string::npos;
  };
  runCommand("echo VISIBLE", "VISIBLE\r\n");
  EXPECT_TRUE(shownTwice("VISIBLE")) << text::stripANSI(model_->view());
  runCommand("echo AGAIN", "AGAIN\r\n");
  EXPECT_TRUE(shownTwice("AGAIN"));
}

TEST_F(ModelTest, OutputWhileNoCommandRunsGoesToAnInfoBlockWithoutThePrompt) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  size_t before = model_->blocks().size();
  // The mode escape and prompt that follow the status signal are dropped. Only the next full line
  // starts an info block, and later lines join that same block, separated by \n.
  output("\x1b[?2004hroot@vm:~# ");  // the prompt, after its status signal
  output("late\r\n");                // a background job's line
  ASSERT_EQ(model_->blocks().size(), before + 1);
  EXPECT_EQ(model_->blocks().back()->Type(), BlockType::Info);
  EXPECT_EQ(model_->blocks().back()->Output(), "late");
  output("later\r\n");
  EXPECT_EQ(model_->blocks().back()->Output(), "late\nlater");
}

// Commands submitted before the shell is ready queue in order while the editor stays usable. Only
// the first is written once the shell is ready, and each later one only after the previous one's
// precmd.
TEST_F(ModelTest, CommandsSubmittedWhileOneIsHeldRunInOrderAfterIt) {
  model_->update(tui::WindowSizeMsg{100, 30});
  const std::string hooks = injectedHookScript();
  typeLine("echo one");
  type("echo two");
  EXPECT_EQ(model_->Input().value(), "echo two") << "the editor keeps the keys";
  key(tui::KeyType::Enter);
  typeLine("echo three");
  EXPECT_EQ(shell_->written, hooks) << "nothing reaches the shell before it is ready";
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  EXPECT_EQ(shell_->written, hooks +
                                 "\x05\x15"
                                 "echo one\r");
  // Echo, start signal, output with CRLF, end signal and a new prompt, all in one chunk.
  auto finish = [&](const std::string& cmd, const std::string& out) {
    output(cmd + "\r\n\x1b]777;preexec;" + cmd + "\a" + out +
           "\r\n\x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\a$ ");
  };
  finish("echo one", "one");
  // echo two is written only now that echo one has finished; echo three still waits.
  EXPECT_EQ(shell_->written, hooks +
                                 "\x05\x15"
                                 "echo one\r\x05\x15"
                                 "echo two\r");
  finish("echo two", "two");
  finish("echo three", "three");
  const auto& blocks = model_->blocks();
  ASSERT_GE(blocks.size(), 3u);
  // The last three blocks, oldest first, match the commands in the order they were submitted.
  for (size_t i = 0; i < 3; ++i) {
    const auto& b = blocks[blocks.size() - 3 + i];
    static const char* words[] = {"one", "two", "three"};
    EXPECT_EQ(b->Input(), std::string("echo ") + words[i]);
    EXPECT_EQ(b->Status(), "completed");
    EXPECT_EQ(b->Output(), words[i]);
  }
  EXPECT_NE(model_->view().find("Command Mode"), std::string::npos);
}

// Ctrl+C before the shell is ready withdraws both queued commands. Nothing beyond the hooks is
// ever written, and both blocks get exit code 130, the shell's usual code for an interrupt.
TEST_F(ModelTest, CtrlCWithdrawsTheHeldCommandAndTheOnesQueuedBehindIt) {
  model_->update(tui::WindowSizeMsg{100, 30});
  typeLine("echo one");
  typeLine("echo two");
  key(tui::KeyType::CtrlC);
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  EXPECT_EQ(shell_->written, injectedHookScript());
  const auto& blocks = model_->blocks();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[blocks.size() - 2]->ExitCode(), 130);
  EXPECT_EQ(blocks.back()->ExitCode(), 130);
  EXPECT_NE(model_->view().find("Command Mode"), std::string::npos);
}

// With text typed, Ctrl+C only clears it and leaves the shell running; a second Ctrl+C on the
// empty line quits.
TEST_F(ModelTest, CtrlCClearsATypedLineAndQuitsOnlyFromAnEmptyOne) {
  model_->update(tui::WindowSizeMsg{100, 30});
  type("rm -rf bu");
  EXPECT_FALSE(quits(key(tui::KeyType::CtrlC)));
  EXPECT_EQ(model_->Input().value(), "");
  EXPECT_FALSE(shell_->stopped);
  EXPECT_TRUE(quits(key(tui::KeyType::CtrlC)));
}

// Right after a command is interrupted, Ctrl+C does not quit for a short period: at 500ms it is
// ignored, and at 1100ms it quits, so the period ends somewhere in between.
TEST_F(ModelTest, CtrlCRightAfterInterruptingACommandDoesNotQuit) {
  model_->update(tui::WindowSizeMsg{100, 30});
  shellReady();
  typeLine("sleep 30");
  started("sleep 30");
  key(tui::KeyType::CtrlC);
  ended("^C", 130);
  ASSERT_EQ(model_->blocks().back()->ExitCode(), 130);
  now_ += 500ms;
  EXPECT_FALSE(quits(key(tui::KeyType::CtrlC))) << "the second tap was meant for the command";
  now_ += 600ms;
  EXPECT_TRUE(quits(key(tui::KeyType::CtrlC)));
}

// With jobs in the shell, both Ctrl+C and /exit ask first. The answer key goes to the question
// rather than the editor, and the wording follows the count: "2 jobs", "1 job".
TEST_F(ModelTest, QuittingWithJobsInTheShellAsksFirst) {
  model_->update(tui::WindowSizeMsg{100, 30});
  shell_->jobs = 2;
  EXPECT_FALSE(quits(key(tui::KeyType::CtrlC)));
  EXPECT_NE(status().find("There are 2 jobs in this shell. Quit anyway? y/n"), std::string::npos)
      << status();
  type("n");
  EXPECT_FALSE(shell_->stopped);
  EXPECT_EQ(model_->Input().value(), "") << "the answer is not typed into the editor";
  EXPECT_NE(status().find("Command Mode"), std::string::npos);
  shell_->jobs = 1;
  typeLine("/exit");
  EXPECT_NE(status().find("There is 1 job in this shell"), std::string::npos) << status();
  tui::KeyMsg y;
  y.runes = U"y";
  EXPECT_TRUE(quits(model_->update(y)));
}

// Paths and exit are not handled as the model's own commands: both are written to the shell, and
// exit neither quits the model nor stops the shell.
TEST_F(ModelTest, ExitAndPathsGoToTheShell) {
  model_->update(tui::WindowSizeMsg{100, 30});
  shellReady();
  typeLine("/usr/bin/echo hi");
  EXPECT_NE(shell_->written.find("/usr/bin/echo hi\r"), std::string::npos);
  started("/usr/bin/echo hi");
  ended("hi\r\n", 0);
  EXPECT_FALSE(quits(typeLine2("exit")));
  EXPECT_NE(shell_->written.find("exit\r"), std::string::npos) << "bash decides about its jobs";
  EXPECT_FALSE(shell_->stopped);
}

// Enter on an incomplete line adds a newline, and the status shows the reason and the choices.
// Alt+Enter sends the line as it is and clears the editor.
TEST_F(ModelTest, AnUnfinishedLineSaysWhyAndAltEnterRunsItAnyway) {
  model_->update(tui::WindowSizeMsg{100, 30});
  shellReady();
  type("echo it's");
  key(tui::KeyType::Enter);
  EXPECT_EQ(model_->Input().value(), "echo it's\n");
  EXPECT_NE(status().find("unclosed ' quote: Enter adds a line, Alt+Enter runs it anyway"),
            std::string::npos)
      << status();
  tui::KeyMsg altEnter;
  altEnter.type = tui::KeyType::Enter;
  altEnter.alt = true;
  model_->update(altEnter);
  EXPECT_NE(shell_->written.find("echo it's\r"), std::string::npos);
  EXPECT_EQ(model_->Input().value(), "");
}

// Three commands make the history. Ctrl+R searches from the newest, so "git" finds git log and a
// second Ctrl+R goes back to git status. Enter keeps the match in the editor, while Esc restores
// the draft typed before the search.
TEST_F(ModelTest, CtrlRSearchesTheHistory) {
  model_->update(tui::WindowSizeMsg{100, 30});
  shellReady();
  for (const char* c : {"git status", "ls", "git log"}) {
    typeLine(c);
    started(c);
    ended("", 0);
  }
  type("draft");
  key(tui::KeyType::CtrlR);
  type("git");
  EXPECT_EQ(model_->Input().value(), "git log");
  EXPECT_NE(status().find("(reverse-i-search)`git'"), std::string::npos) << status();
  key(tui::KeyType::CtrlR);
  EXPECT_EQ(model_->Input().value(), "git status");
  key(tui::KeyType::Enter);
  EXPECT_EQ(model_->Input().value(), "git status") << "Enter puts the match in the editor";
  EXPECT_NE(status().find("Command Mode"), std::string::npos);
  key(tui::KeyType::CtrlU);
  type("draft");
  key(tui::KeyType::CtrlR);
  type("ls");
  key(tui::KeyType::Esc);
  EXPECT_EQ(model_->Input().value(), "draft");
}

// Keys sent to a running command may be secret, as with read -s. The log shows each typed key only
// as a count and the paste only by its length, 12 characters, never the text.
TEST_F(ModelTest, KeysForwardedToACommandAreCountedNotLogged) {
  auto lines = std::make_shared<std::vector<std::string>>();
  // Collects every log line in memory so the test can search them.
  struct Capture : logger::LineWriter {
    std::shared_ptr<std::vector<std::string>> lines;
    void writeLine(std::string_view l) override { lines->emplace_back(l); }
  };
  auto writer = std::make_shared<Capture>();
  writer->lines = lines;
  ModelDeps deps;
  deps.shell = std::make_unique<testing::FakeShell>(shell_);
  deps.now = [this] { return now_; };
  deps.logger = logger::Logger(writer, logger::DEBUG, "ui");
  model_ = Model::New(std::move(deps));
  model_->update(tui::WindowSizeMsg{100, 30});
  shellReady();
  typeLine("read -s pw");
  started("read -s pw");
  type("hunter2");
  tui::KeyMsg paste;
  paste.runes = U"s3cr3t-token";
  paste.paste = true;
  model_->update(paste);
  EXPECT_NE(shell_->written.find("hunter2s3cr3t-token"), std::string::npos);
  std::string all;
  for (const auto& l : *lines) all += l + "\n";
  EXPECT_EQ(all.find("hunter2"), std::string::npos);
  // The quoted single character is checked too, so a key is not logged even one at a time.
  EXPECT_EQ(all.find("\"h\""), std::string::npos);
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos);
  EXPECT_NE(all.find("Forwarded 1 key to running command"), std::string::npos);
  EXPECT_NE(all.find("Forwarded a paste of 12 characters to running command"), std::string::npos);
}

// Text after the end signal in the same chunk is background output. The stray prompt before "late"
// is dropped and a job-done notice is kept up to its line end; either one becomes an info block
// after the command's block.
TEST_F(ModelTest, BackgroundOutputInTheChunkThatEndsACommandIsShown) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  struct Case {
    std::string after;  // what follows the status signal in the same chunk
    std::string shown;
  } cases[] = {
      {"$ late\r\n", "late"},
      {"[1]+  Done                    ( echo late )\r\n$ ",
       "[1]+  Done                    ( echo late )"},
  };
  for (const auto& c : cases) {
    typeLine("true");
    output(
        "true\r\n\x1b]777;preexec;true\a\x1b]777;preexec;__zodar_uroda_precmd\a"
        "\x1b]777;precmd;0\a" +
        c.after);
    const auto& blocks = model_->blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[blocks.size() - 2]->Input(), "true") << c.shown;
    EXPECT_EQ(blocks.back()->Type(), BlockType::Info) << c.shown;
    EXPECT_EQ(blocks.back()->Output(), c.shown);
  }
}

// Once the command removes the DEBUG trap, the precmd arrives without the preexec naming
// __zodar_uroda_precmd. The block is still completed, and exactly rearmTrapScript is written to
// the shell.
TEST_F(ModelTest, AStatusSignalWithoutTheTrapSetsTheTrapAgain) {
  model_->update(tui::WindowSizeMsg{100, 30});
  output("\x1b]777;precmd;0\a$ \x1b]777;precmd;0\a$ ");
  typeLine("trap - DEBUG");
  shell_->written.clear();
  // The trap announces the command itself, but no longer the prompt command after it.
  output("trap - DEBUG\r\n\x1b]777;preexec;trap - DEBUG\a\x1b]777;precmd;0\a$ ");
  EXPECT_EQ(model_->blocks().back()->Status(), "completed");
  EXPECT_EQ(shell_->written, rearmTrapScript());
  output(
      "\x1b]777;preexec;[[ x ]]\a\x1b]777;preexec;__zodar_uroda_precmd\a"
      "\x1b]777;precmd;0\a$ \x1b]777;preexec;__zodar_uroda_precmd\a\x1b]777;precmd;0\a$ ");
  // A long command started afterwards is tracked again: it becomes interactive.
  typeLine("sleep 5");
  output("sleep 5\r\n\x1b]777;preexec;sleep 5\a");
  // The same 150ms past the threshold as in the first test; reaching REPL mode shows that start
  // signals are tracked again.
  now_ += CommandTracker::interactiveThreshold + 150ms;
  model_->update(InteractiveModeCheckMsg{});
  EXPECT_NE(model_->view().find("Running... | Ctrl+D: Exit"), std::string::npos);
}

}  // namespace
}  // namespace tovi::ui
