#include "tui/program.h"

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace tovi::tui {
namespace {

using namespace std::chrono_literals;

struct Tag {
  std::string name;
};

// A model that records what reaches update and lets each test decide the reaction.
class Recorder : public Model {
 public:
  std::function<Cmd()> onInit = [] { return Cmd(); };
  std::function<Cmd(const Msg&)> onUpdate = [](const Msg&) { return Cmd(); };
  std::string screen = "ready";

  Cmd init() override { return onInit(); }
  Cmd update(const Msg& msg) override {
    {
      std::lock_guard lock(mu_);
      if (auto* k = std::any_cast<KeyMsg>(&msg)) log_.push_back("key:" + k->name());
      if (auto* t = std::any_cast<Tag>(&msg)) log_.push_back(t->name);
      if (auto* w = std::any_cast<WindowSizeMsg>(&msg)) {
        log_.push_back("size:" + std::to_string(w->width) + "x" + std::to_string(w->height));
      }
    }
    cv_.notify_all();
    return onUpdate(msg);
  }
  std::string view() override { return screen; }

  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool waitFor(const std::string& entry) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s,
                        [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
};

Cmd tagCmd(std::string name) {
  return [name] { return Msg(Tag{name}); };
}

bool isKey(const Msg& m, const std::string& name) {
  auto* k = std::any_cast<KeyMsg>(&m);
  return k && k->name() == name;
}

// Input and output pipes; the output is drained so writes never block.
struct Pipes {
  int in[2];
  int out[2];
  std::string output;
  std::thread drain;
  Pipes() {
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    drain = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    });
  }
  ProgramOptions options() const {
    ProgramOptions o;
    o.inputFd = in[0];
    o.outputFd = out[1];
    o.fallbackWidth = 80;
    o.fallbackHeight = 24;
    return o;
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Closes the program's side and returns everything it wrote.
  std::string finish() {
    close(out[1]);
    drain.join();
    close(out[0]);
    close(in[0]);
    close(in[1]);
    return output;
  }
};

TEST(Program, SizeFirstThenKeysAndCommandResults) {
  Pipes pipes;
  Recorder model;
  model.onInit = [] { return tagCmd("init-result"); };
  model.onUpdate = [](const Msg& m) { return isKey(m, "ctrl+c") ? quit() : Cmd(); };
  Program program(model, pipes.options());
  std::thread typist([&] {
    ASSERT_TRUE(model.waitFor("init-result"));
    pipes.type("a\x1b[A\x03");
  });
  Error err = program.run();
  typist.join();
  EXPECT_FALSE(err) << err.message();
  auto log = model.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "size:80x24");
  std::vector<std::string> keys;
  for (auto& l : log) {
    if (l.rfind("key:", 0) == 0) keys.push_back(l);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"key:a", "key:up", "key:ctrl+c"}));
  std::string out = pipes.finish();
  // The terminal is prepared and handed back in its original state.
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
  EXPECT_NE(out.find("\x1b[?2004h"), std::string::npos);
  EXPECT_NE(out.find("ready"), std::string::npos);
  EXPECT_NE(out.rfind("\x1b[?2004l"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25h");
}

TEST(Program, SequenceWaitsForEachStepIncludingTimers) {
  Pipes pipes;
  Recorder model;
  model.onInit = [] {
    return sequence({tagCmd("one"), tick(30ms, [](Clock::time_point) { return Msg(Tag{"two"}); }),
                     batch({tagCmd("three-a"), tagCmd("three-b")}), tagCmd("four"), quit()});
  };
  Program program(model, pipes.options());
  EXPECT_FALSE(program.run());
  pipes.finish();
  std::vector<std::string> tags;
  for (auto& l : model.log()) {
    if (l.rfind("size:", 0) != 0) tags.push_back(l);
  }
  ASSERT_EQ(tags.size(), 5u);
  EXPECT_EQ(tags[0], "one");
  EXPECT_EQ(tags[1], "two");
  EXPECT_EQ(std::set<std::string>(tags.begin() + 2, tags.begin() + 4),
            (std::set<std::string>{"three-a", "three-b"}));
  EXPECT_EQ(tags[4], "four");
}

TEST(Program, BlockedCommandNeitherStarvesOthersNorOutlivesSafely) {
  Pipes pipes;
  Recorder model;
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  model.onInit = [&] {
    // Like a read on a quiet pseudo-terminal: it blocks far longer than the program runs.
    Cmd blocker = [released, finished] {
      released.wait();
      finished->store(true);
      return Msg(Tag{"late"});
    };
    return batch({blocker, tagCmd("quick")});
  };
  model.onUpdate = [](const Msg& m) {
    auto* t = std::any_cast<Tag>(&m);
    return t && t->name == "quick" ? quit() : Cmd();
  };
  {
    ProgramOptions opts = pipes.options();
    opts.commandGrace = 50ms;
    Program program(model, opts);
    EXPECT_FALSE(program.run());
  }  // the program is gone while the command still blocks
  release->set_value();
  for (int i = 0; i < 500 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished->load());
  std::this_thread::sleep_for(20ms);  // its message is dropped, nothing touches the program
  pipes.finish();
  auto log = model.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "late"), 0);
}

TEST(Program, SendFromOtherThreadsAndQuit) {
  Pipes pipes;
  Recorder model;
  Program program(model, pipes.options());
  program.send(Tag{"before-run"});
  std::thread sender([&] {
    ASSERT_TRUE(model.waitFor("before-run"));
    program.send(Tag{"from-thread"});
    ASSERT_TRUE(model.waitFor("from-thread"));
    program.quit();
  });
  EXPECT_FALSE(program.run());
  sender.join();
  program.send(Tag{"after-run"});  // dropped, must not crash or block
  pipes.finish();
  auto log = model.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "after-run"), 0);
}

TEST(Program, TerminalCommandsReachTheTerminal) {
  Pipes pipes;
  Recorder model;
  model.onInit = [] {
    return sequence({exitAltScreen(), disableMouse(), enterAltScreen(), clearScreen(),
                     enableMouseCellMotion(), quit()});
  };
  ProgramOptions opts = pipes.options();
  opts.altScreen = true;
  opts.mouseCellMotion = true;
  Program program(model, opts);
  EXPECT_FALSE(program.run());
  std::string out = pipes.finish();
  size_t enter1 = out.find("\x1b[?1049h");
  size_t leave = out.find("\x1b[?1049l", enter1);
  size_t mouseOff = out.find("\x1b[?1002l", leave);
  size_t enter2 = out.find("\x1b[?1049h", mouseOff);
  size_t clear = out.find("\x1b[2J", enter2 + 8);
  size_t mouseOn = out.find("\x1b[?1002h", clear);
  size_t finalLeave = out.find("\x1b[?1049l", mouseOn);
  EXPECT_NE(enter1, std::string::npos);
  EXPECT_NE(leave, std::string::npos);
  EXPECT_NE(mouseOff, std::string::npos);
  EXPECT_NE(enter2, std::string::npos);
  EXPECT_NE(clear, std::string::npos);
  EXPECT_NE(mouseOn, std::string::npos);
  EXPECT_NE(finalLeave, std::string::npos);
  // The frame is drawn again after the screen came back.
  EXPECT_NE(out.find("ready", enter2), std::string::npos);
}

// A full-screen program turns bracketed paste off and shows the cursor on its way out;
// taking the terminal back turns on again what the interface relies on.
TEST(Program, TakingTheTerminalBackRestoresItsModes) {
  Pipes pipes;
  Recorder model;
  model.onInit = [] {
    return sequence(
        {releaseTerminal(), writeRaw("\x1b[?2004l\x1b[?25h"), restoreTerminal(), quit()});
  };
  ProgramOptions opts = pipes.options();
  opts.altScreen = true;
  opts.mouseCellMotion = true;
  Program program(model, opts);
  EXPECT_FALSE(program.run());
  std::string out = pipes.finish();
  size_t programOff = out.find("\x1b[?2004l");
  ASSERT_NE(programOff, std::string::npos);
  size_t pasteOn = out.find("\x1b[?2004h", programOff);
  size_t cursorOff = out.find("\x1b[?25l", programOff);
  size_t mouseOn = out.find("\x1b[?1002h", programOff);
  EXPECT_NE(pasteOn, std::string::npos);
  EXPECT_NE(cursorOff, std::string::npos);
  EXPECT_NE(mouseOn, std::string::npos);
}

// Stopped, the program hands the terminal back in line mode; continued, it takes raw
// mode again. Run in a child that owns a pseudo-terminal. The child gets a process group
// of its own: the kernel ignores SIGTSTP in an orphaned process group, which the test's
// own group is whenever the test runs detached (under setsid, or after its launcher left).
TEST(Program, StopRestoresTheTerminalAndContinueTakesItBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setpgid(0, 0);
    Recorder model;
    ProgramOptions o;
    o.inputFd = slave;
    o.outputFd = slave;
    Program program(model, o);
    (void)program.run();
    _exit(0);
  }
  setpgid(child, child);  // as the child does, whichever of the two runs first
  auto lineMode = [&] {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) != 0;
  };
  auto waitMode = [&](bool want) {
    for (int i = 0; i < 100; ++i) {
      if (lineMode() == want) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // Drains the child's output so its writes never block.
  std::thread drain([master] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  EXPECT_TRUE(waitMode(false)) << "raw mode at start";
  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(lineMode()) << "line mode while stopped";
  kill(child, SIGCONT);
  EXPECT_TRUE(waitMode(false)) << "raw mode again after continue";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(slave);
  close(master);
  drain.join();
}

TEST(Program, TerminationSignalRestoresAndReportsIt) {
  Pipes pipes;
  Recorder model;
  model.onInit = [] { return tagCmd("started"); };
  ProgramOptions opts = pipes.options();
  opts.altScreen = true;
  Program program(model, opts);
  std::thread killer([&] {
    ASSERT_TRUE(model.waitFor("started"));
    kill(getpid(), SIGTERM);
  });
  Error err = program.run();
  killer.join();
  ASSERT_TRUE(err);
  auto* killed = as<KilledError>(err);
  ASSERT_NE(killed, nullptr);
  EXPECT_EQ(killed->signal(), SIGTERM);
  std::string out = pipes.finish();
  EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos);
  // The handler was removed again.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A loop stuck inside update still ends on the first termination signal, with the
// terminal restored. Run in a child so that the signal's default action ends only it.
TEST(Program, FirstTerminationSignalEndsAStuckLoop) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    Pipes pipes;
    Recorder model;
    model.onUpdate = [&](const Msg& m) {
      if (std::any_cast<WindowSizeMsg>(&m)) {
        (void)!write(ready[1], "r", 1);
        for (;;) pause();
      }
      return Cmd();
    };
    Program program(model, pipes.options());
    (void)program.run();
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 200 && got == 0; ++i) {
    got = waitpid(child, &status, WNOHANG);
    if (got == 0) std::this_thread::sleep_for(100ms);
  }
  if (got == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program ignored the first SIGTERM";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(Program, RawModeOnAPseudoTerminalIsRestoredAndSizeFollowsIt) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  Recorder model;
  std::atomic<bool> rawWhileRunning{false};
  model.onUpdate = [&](const Msg& m) {
    if (auto* w = std::any_cast<WindowSizeMsg>(&m); w && w->width == 100) {
      termios now{};
      tcgetattr(slave, &now);
      rawWhileRunning = !(now.c_lflag & (ICANON | ECHO));
      winsize bigger{};
      bigger.ws_col = 120;
      bigger.ws_row = 40;
      ioctl(master, TIOCSWINSZ, &bigger);
      raise(SIGWINCH);
    }
    if (auto* w = std::any_cast<WindowSizeMsg>(&m); w && w->width == 120) return quit();
    return Cmd();
  };
  std::thread drain([&] {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  ProgramOptions opts;
  opts.inputFd = slave;
  opts.outputFd = slave;
  Program program(model, opts);
  EXPECT_FALSE(program.run());
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(rawWhileRunning);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  auto log = model.log();
  EXPECT_EQ(log.front(), "size:100x30");
  EXPECT_NE(std::find(log.begin(), log.end(), "size:120x40"), log.end());
  // Closing the slave ends the drain's read (EIO); the master is closed once nobody reads it.
  close(slave);
  drain.join();
  close(master);
}

}  // namespace
}  // namespace tovi::tui
