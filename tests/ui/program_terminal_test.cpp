// What a program running in the shell gets from the interface as its terminal: every key
// as an xterm sends it, marked pastes when it asks for them, answers to its queries, and
// its bell and title on the real terminal. Driven through the model with a scripted shell.
#include <gtest/gtest.h>

#include "ui/fake_shell.h"
#include "ui/model.h"

namespace tovi::ui {
namespace {

using namespace std::chrono_literals;

// The three ways run() can show a command: the ordinary command view, REPL mode after the
// interactive timeout, and full-screen mode where the program owns the screen.
enum class Shown { Running, REPL, FullScreen };

const char* nameOf(Shown s) {
  switch (s) {
    case Shown::Running:
      return "running command";
    case Shown::REPL:
      return "REPL";
    case Shown::FullScreen:
      return "full-screen";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

tui::KeyMsg key(tui::KeyType type, bool shift = false, bool alt = false, bool ctrl = false) {
  tui::KeyMsg k;
  k.type = type;
  k.shift = shift;
  k.alt = alt;
  k.ctrl = ctrl;
  return k;
}

// Runes with paste set stand for a pasted text; alt set means the runes came with Alt held.
tui::KeyMsg typed(std::u32string r, bool paste = false, bool alt = false) {
  tui::KeyMsg k;
  k.runes = std::move(r);
  k.paste = paste;
  k.alt = alt;
  return k;
}

// Every message a command delivers, with batches and sequences opened up (timers and
// reads are not run).
void collect(const tui::Cmd& cmd, std::vector<tui::Msg>& out) {
  // Empty messages are dropped as well, so out holds only the requests the command actually makes.
  if (!cmd) return;
  tui::Msg msg = cmd();
  if (auto* b = std::any_cast<tui::detail::BatchMsg>(&msg)) {
    for (auto& c : b->cmds) collect(c, out);
  } else if (auto* s = std::any_cast<tui::detail::SequenceMsg>(&msg)) {
    for (auto& c : s->cmds) collect(c, out);
  } else if (msg.has_value()) {
    out.push_back(std::move(msg));
  }
}

class ProgramTerminalTest : public ::testing::Test {
 protected:
  // Also starts over within a test: a fresh shell and model.
  void SetUp() override {
    shell_ = std::make_shared<testing::FakeShellState>();
    ModelDeps deps;
    deps.shell = std::make_unique<testing::FakeShell>(shell_);
    // The model reads the time only through this lambda, so advancing now_ is how run() reaches
    // REPL mode.
    deps.now = [this] { return now_; };
    deps.home = "/home/me";
    model_ = Model::New(std::move(deps));
    model_->init();
    model_->update(tui::WindowSizeMsg{100, 30});
    // Two prompts, each after a precmd hook report, make the shell session ready; after just one,
    // the typed command would stay held and never be written.
    output("\x1b]777;precmd;0\a$ ");
    output("\x1b]777;precmd;0\a$ ");
  }

  tui::Cmd output(const std::string& text) {
    return model_->update(terminal::PtyOutputMsg{text, false});
  }
  void typeLine(const std::string& line) {
    for (char c : line) {
      tui::KeyMsg k;
      k.type = c == ' ' ? tui::KeyType::Space : tui::KeyType::Runes;
      k.runes = std::u32string(1, static_cast<char32_t>(c));
      model_->update(k);
    }
    model_->update(key(tui::KeyType::Enter));
  }

  // A command started and shown the given way; what was written to the shell so far is
  // forgotten.
  void run(const std::string& cmd, Shown shown) {
    typeLine(cmd);
    // Fakes the shell echoing the line and the preexec hook naming the command, which marks it as
    // started.
    output(cmd + "\r\n\x1b]777;preexec;" + cmd + "\a");
    if (shown == Shown::REPL) {
      // The check message only switches to REPL once the clock is past the threshold; the extra
      // 150 ms keeps clear of the boundary.
      now_ += CommandTracker::interactiveThreshold + 150ms;
      model_->update(InteractiveModeCheckMsg{});
      ASSERT_NE(model_->view().find("Ctrl+D: Exit"), std::string::npos) << "in REPL mode";
    }
    if (shown == Shown::FullScreen) {
      // The program enters the alternate screen and turns bracketed paste on, which the paste test
      // relies on for vim.
      output("\x1b[?1049h\x1b[?2004h\x1b[H\x1b[2J~");
      model_->update(FullScreenReadyMsg{});
      // Its redraw after the resize lets keys through at once.
      output("\x1b[H\x1b[2J~");
      ASSERT_EQ(model_->view(), "") << "the program has the terminal";
    }
    // Keeps the typed command and the setup bytes out of every later comparison.
    shell_->written.clear();
  }
  std::string send(const tui::KeyMsg& k) {
    // Clearing first makes the return value exactly the bytes this one key caused.
    shell_->written.clear();
    model_->update(k);
    return shell_->written;
  }

  // Shared with the fake shell, so the test reads what the model wrote to it.
  std::shared_ptr<testing::FakeShellState> shell_ = std::make_shared<testing::FakeShellState>();
  tui::Clock::time_point now_ = tui::Clock::now();
  std::unique_ptr<Model> model_;
};

TEST_F(ProgramTerminalTest, EveryKeyReachesTheProgramInEachMode) {
  using tui::KeyType;
  struct Case {
    tui::KeyMsg key;
    std::string bytes;
  } cases[] = {
      {key(KeyType::CtrlR), "\x12"},          // vim's redo, bash's history search
      {key(KeyType::CtrlA), "\x01"},          // tmux and screen prefixes
      {key(KeyType::CtrlB), "\x02"},          // less: page back
      {key(KeyType::CtrlO), "\x0f"},          // nano: save
      {key(KeyType::CtrlX), "\x18"},          // nano: exit
      {key(KeyType::CtrlS), "\x13"},
      {key(KeyType::CtrlK), "\x0b"},
      {key(KeyType::CtrlBackslash), "\x1c"},  // quit signal
      {key(KeyType::CtrlCloseBracket), "\x1d"},
      {key(KeyType::CtrlUnderscore), "\x1f"},
      {key(KeyType::CtrlH), "\x08"},
      {key(KeyType::CtrlAt), std::string(1, '\0')},
      {key(KeyType::CtrlZ), "\x1a"},
      {key(KeyType::CtrlC), "\x03"},
      {key(KeyType::CtrlD), "\x04"},
      {key(KeyType::Tab, true), "\x1b[Z"},
      {key(KeyType::Up, false, false, true), "\x1b[1;5A"},
      {key(KeyType::Right, true), "\x1b[1;2C"},
      {key(KeyType::PgUp), "\x1b[5~"},
      {key(KeyType::Insert), "\x1b[2~"},
      {key(KeyType::F1), "\x1bOP"},
      {key(KeyType::F12), "\x1b[24~"},
      {typed(U"b", false, true), "\x1b"
                                "b"},
      {typed(U"x"), "x"},
      {key(KeyType::Enter), "\r"},
  };
  // Each mode runs the same table, and SetUp runs again so every mode starts from a fresh model
  // and a ready shell.
  for (Shown shown : {Shown::Running, Shown::REPL, Shown::FullScreen}) {
    SCOPED_TRACE(nameOf(shown));
    SetUp();
    run("prog", shown);
    // Modified keys follow xterm's CSI 1;m form, with m being 5 for Ctrl and 2 for Shift; Alt+b
    // becomes ESC followed by b.
    for (const auto& c : cases) EXPECT_EQ(send(c.key), c.bytes) << c.key.name();
    // The block's input still being the bare command shows that the keys went to the program, not
    // to the line editor.
    EXPECT_EQ(model_->blocks().back()->Input(), "prog") << "no key reached the editor";
  }
}

TEST_F(ProgramTerminalTest, PastesAreMarkedWhileTheProgramAsksForIt) {
  tui::KeyMsg paste = typed(U"def f():\n    return 1\n", true);
  // Line feeds in a paste are sent as carriage returns, the byte Enter sends.
  const std::string plain = "def f():\r    return 1\r";
  const std::string marked = "\x1b[200~" + plain + "\x1b[201~";

  run("python3", Shown::REPL);
  EXPECT_EQ(send(paste), plain);
  // Once the program turns mode 2004 on, pastes are wrapped in the 200~ and 201~ markers; turning
  // it off makes them plain again.
  output("\x1b[?2004h>>> ");
  EXPECT_EQ(send(paste), marked);
  output("\x1b[?2004l");
  EXPECT_EQ(send(paste), plain);

  SetUp();
  run("vim", Shown::FullScreen);  // vim turned it on with its first screen
  EXPECT_EQ(send(paste), marked);
  output("\x1b[?2004l");
  EXPECT_EQ(send(paste), plain);

  SetUp();
  run("cat", Shown::Running);
  // cat never asked for bracketed paste, so its paste stays plain.
  EXPECT_EQ(send(paste), plain);
}

TEST_F(ProgramTerminalTest, QueriesAreAnsweredByTheTerminalTheProgramSees) {
  run("ask", Shown::Running);
  // The emulator answers a cursor position query itself: after "ab" the cursor sits on row 1,
  // column 3, both counted from 1.
  output("ab\x1b[6n");
  EXPECT_EQ(shell_->written, "\x1b[1;3R") << "from the emulator's screen";
  shell_->written.clear();
  // A device attributes query is answered too; only the reply's frame is checked.
  output("\x1b[c");
  EXPECT_TRUE(shell_->written.starts_with("\x1b[?") && shell_->written.ends_with("c"))
      << shell_->written;
  shell_->written.clear();
  // While the emulator is answering, a reply from the real terminal is discarded rather than
  // forwarded.
  model_->update(tui::TerminalReplyMsg{"\x1b[9;9R"});
  EXPECT_EQ(shell_->written, "") << "the real terminal's answer was not for this program";

  SetUp();
  run("vim", Shown::FullScreen);
  // In full-screen mode the query goes to the real terminal, so nothing is answered locally and
  // the real reply reaches the shell unchanged.
  output("\x1b[6n");
  EXPECT_EQ(shell_->written, "") << "the real terminal answers a full-screen program";
  model_->update(tui::TerminalReplyMsg{"\x1b[24;80R"});
  EXPECT_EQ(shell_->written, "\x1b[24;80R");
}

TEST_F(ProgramTerminalTest, BellAndTitleReachTheRealTerminal) {
  // Flattens the command and keeps only bell and title requests, in the order they are delivered.
  auto requests = [](const tui::Cmd& cmd) {
    std::vector<tui::Msg> msgs;
    collect(cmd, msgs);
    std::vector<std::string> out;
    for (auto& m : msgs) {
      if (auto* t = std::any_cast<tui::detail::TerminalMsg>(&m)) {
        if (t->op == tui::detail::TerminalOp::Bell) out.push_back("bell");
      }
      if (auto* t = std::any_cast<tui::detail::TitleMsg>(&m)) out.push_back("title:" + t->title);
    }
    return out;
  };
  run("make", Shown::Running);
  EXPECT_EQ(requests(output("done\a\x1b]2;make: ok\a")),
            (std::vector<std::string>{"bell", "title:make: ok"}));
  // Plain output raises no requests, so each bell and title is reported once.
  EXPECT_EQ(requests(output("more output\r\n")), std::vector<std::string>{});

  SetUp();
  run("python3", Shown::REPL);
  EXPECT_EQ(requests(output("\a")), std::vector<std::string>{"bell"});

  SetUp();
  run("vim", Shown::FullScreen);
  EXPECT_EQ(requests(output("\a\x1b]2;vim\a")), std::vector<std::string>{})
      << "written to the real terminal as they are, not a second time";
}

}  // namespace
}  // namespace tovi::ui
