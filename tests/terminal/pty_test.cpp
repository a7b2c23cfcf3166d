#include "terminal/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovi::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tovi-terminal-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& rel, bool executable) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
    return p.string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(FindBashTest, FirstExistingCandidateThenAbsolutePathDirectories) {
  ScratchDir dir;
  std::string second = dir.file("usr/bin/bash", true);
  std::string third = dir.file("usr/local/bin/bash", true);
  std::string onPath = dir.file("opt/bin/bash", true);
  std::string notExecutable = dir.file("noexec/bash", false);
  std::string missing = dir.path() + "/bin/bash";

  struct Case {
    const char* name;
    std::vector<std::string> candidates;
    std::string path;
    std::string want;  // empty: not found
  };
  const Case cases[] = {
      {"first missing, second present", {missing, second, third}, "", second},
      {"order of the list wins over PATH",
       {missing, third, second},
       dir.path() + "/opt/bin",
       third},
      {"none listed exists: PATH",
       {missing},
       dir.path() + "/noexec::" + dir.path() + "/opt/bin",
       onPath},
      {"relative PATH entries are skipped", {missing}, "opt/bin", ""},
      {"nothing anywhere", {missing}, dir.path() + "/noexec", ""},
  };
  // A relative entry resolves against the current directory, so stand where it would hit.
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  for (const auto& c : cases) {
    auto got = findBash(c.candidates, c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message(), "bash not found: this application requires bash to run");
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  fs::current_path(cwd);
}

// Reads through ListenPTY until the output contains want or the shell side closes. A
// watchdog closes the master after a generous bound so a silent shell cannot hang the test.
class Reader {
 public:
  explicit Reader(PTY& pty) : pty_(pty) {}

  bool readUntil(const std::string& want, std::chrono::seconds bound = 30s) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, bound, [&] { return done; })) (void)pty_.File()->close();  // a wake-up
    });
    bool found = false;
    while (!closed_) {
      auto msg = std::any_cast<PtyOutputMsg>(ListenPTY(pty_.File())());
      EXPECT_LE(msg.text.size(), kPtyReadSize);
      output_ += msg.text;
      closed_ = msg.closed;
      lastText_ = msg.text;
      if (output_.find(want) != std::string::npos) {
        found = true;
        break;
      }
    }
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_one();
    watchdog.join();
    return found;
  }

  const std::string& output() const { return output_; }
  bool closed() const { return closed_; }
  const std::string& lastText() const { return lastText_; }

 private:
  PTY& pty_;
  std::string output_;
  std::string lastText_;
  bool closed_ = false;
};

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of our own keeps the user's profile out; the TERM we pass must be replaced.
    saved_ = {getenvOr("HOME"), getenvOr("TERM")};
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TERM", "dumb", 1);
  }
  void TearDown() override {
    restore("HOME", saved_.first);
    restore("TERM", saved_.second);
  }
  static std::optional<std::string> getenvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  ScratchDir home_;
  std::pair<std::optional<std::string>, std::optional<std::string>> saved_;
};

std::vector<std::string> logLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(PtyTest, ShellSeesXtermAt80x24AndFollowsResize) {
  std::string logPath = home_.path() + "/debug.log";
  auto base = logger::Logger::New(logPath, logger::DEBUG, "");
  ASSERT_TRUE(base.ok()) << base.error().message();
  SetLogger(*base);

  // A descriptor we leave inheritable must still not reach the shell.
  std::string marker = home_.path() + "/leak-marker";
  int markerFd = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  int leaked = ::fcntl(markerFd, F_DUPFD, 100);
  ::close(markerFd);
  ASSERT_GE(leaked, 100);

  auto pty = New();
  ::close(leaked);
  ASSERT_TRUE(pty.ok()) << pty.error().message();
  ASSERT_GT((*pty)->pid(), 0);
  ASSERT_NE((*pty)->Emulator(), nullptr);
  EXPECT_EQ((*pty)->Emulator()->Size(), std::make_pair(80, 24));
  int masterFd = (*pty)->File()->fd();
  EXPECT_TRUE(::fcntl(masterFd, F_GETFD) & FD_CLOEXEC);
  // Reads and writes wait in poll() so that closing can end them; a write to a shell
  // that stopped reading must never hold the descriptor open for good.
  EXPECT_TRUE(::fcntl(masterFd, F_GETFL) & O_NONBLOCK);

  Reader reader(**pty);
  // The printf formats keep the markers out of the echoed command line.
  auto [n, err] = (*pty)->Write(
      "printf 'A%sB\\n' \"$TERM:$(stty size):$(tput cols):$(tput lines)\"; "
      "printf 'F%sD\\n' \"$(readlink /proc/$$/fd/* | tr '\\n' ,)\"\r");
  EXPECT_FALSE(err) << err.message();
  EXPECT_GT(n, 0u);
  ASSERT_TRUE(reader.readUntil("D\r\n")) << reader.output();
  EXPECT_NE(reader.output().find("Axterm-256color:24 80:80:24B"), std::string::npos)
      << reader.output();

  std::string fds = reader.output().substr(reader.output().rfind("F/"));
  EXPECT_EQ(fds.find("leak-marker"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("ptmx"), std::string::npos) << fds;

  // More than one read's worth arrives whole, over several messages of at most one read.
  (*pty)->Write("head -c 200000 /dev/zero | tr '\\0' L; printf 'E%sF\\n' x\r");
  ASSERT_TRUE(reader.readUntil("ExF")) << reader.output();
  EXPECT_NE(reader.output().find(std::string(200000, 'L') + "ExF"), std::string::npos);

  ASSERT_FALSE((*pty)->Resize(30, 100));
  EXPECT_EQ((*pty)->Emulator()->Size(), std::make_pair(100, 30));
  (*pty)->Write("printf 'R%sS\\n' \"$(stty size)\"\r");
  ASSERT_TRUE(reader.readUntil("R30 100S")) << reader.output();

  auto lines = logLines(logPath);
  std::vector<std::string> want = {
      "Creating PTY with bash: /",
      "PTY started successfully, fd=" + std::to_string(masterFd),
      "PTY using default terminal settings (shell will configure as needed)",
      "PTY window size set: 80x24",
      "Terminal emulator created: 80x24",
      "PTY read ",
      "PTY resized: 100x30",
  };
  size_t at = 0;
  for (const auto& line : lines) {
    if (at < want.size() && line.find("[terminal] pty.cpp:") != std::string::npos &&
        line.find(want[at]) != std::string::npos) {
      ++at;
    }
  }
  EXPECT_EQ(at, want.size()) << "missing log line: " << (at < want.size() ? want[at] : "");
  SetLogger(logger::Logger());
}

TEST_F(PtyTest, ExitedShellEndsTheReadsAndIsReaped) {
  auto pty = New();
  ASSERT_TRUE(pty.ok()) << pty.error().message();
  Reader reader(**pty);
  (*pty)->Write("exit 3\r");
  EXPECT_FALSE(reader.readUntil("never printed"));
  ASSERT_TRUE(reader.closed());
  // Linux reports the closed slave as an input/output error rather than end of file.
  EXPECT_TRUE(reader.lastText().empty() ||
              reader.lastText() == "\r\nError: read /dev/ptmx: input/output error\r\n")
      << reader.lastText();

  auto status = (*pty)->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_EQ((*pty)->wait(0ms), status);
  EXPECT_EQ((*pty)->signal(SIGTERM).message(), "process already finished");
}

// Whether the process has ended (gone, or a zombie waiting for its reaper).
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A background job keeps the terminal open after its shell exited: the reads end with the
// shell all the same, and closing hangs up the job as a terminal does.
TEST_F(PtyTest, TheShellsExitEndsTheReadsEvenWhileAJobHoldsTheTerminal) {
  auto pty = New();
  ASSERT_TRUE(pty.ok()) << pty.error().message();
  Reader reader(**pty);
  (*pty)->Write("sleep 300 & echo job=$!; exit 4\r");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.readUntil("never printed", 60s));
  EXPECT_TRUE(reader.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "ended by the watchdog";
  size_t at = reader.output().rfind("job=");
  ASSERT_NE(at, std::string::npos) << reader.output();
  pid_t job = static_cast<pid_t>(std::stol(reader.output().substr(at + 4)));
  auto status = (*pty)->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 4);
  EXPECT_FALSE(processEnded(job)) << "the job outlives its shell until the terminal closes";
  pty->reset();
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {  // up to 30 s on a loaded machine
    ended = processEnded(job);
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
  if (!ended) ::kill(job, SIGKILL);
}

// Output pushed to the receiver: one message per request, carrying everything that
// gathered while the receiver was busy, in order, and then the end of the stream.
TEST_F(PtyTest, PushedOutputGathersWhileTheReceiverIsBusyAndKeepsItsOrder) {
  auto pty = New();
  ASSERT_TRUE(pty.ok()) << pty.error().message();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PtyOutputMsg> got;
  auto next = [&]() -> std::optional<PtyOutputMsg> {
    (*pty)->File()->deliverNext([&](PtyOutputMsg m) {
      std::lock_guard lock(mu);
      got.push_back(std::move(m));
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 30s, [&] { return !got.empty(); })) return std::nullopt;
    PtyOutputMsg m = std::move(got.front());
    got.erase(got.begin());
    EXPECT_TRUE(got.empty()) << "one message per request";
    return m;
  };
  (*pty)->Write("for i in $(seq 1 30000); do echo line$i; done; exit 5\r");
  std::string all;
  size_t largest = 0;
  for (;;) {
    auto m = next();
    ASSERT_TRUE(m.has_value()) << "no message within the bound";
    if (m->closed) break;
    all += m->text;
    largest = std::max(largest, m->text.size());
    std::this_thread::sleep_for(2ms);  // a busy receiver
  }
  size_t at = 0;
  for (int i = 1; i <= 30000; ++i) {
    at = all.find("line" + std::to_string(i) + "\r\n", at);
    ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order";
  }
  EXPECT_GT(largest, size_t{4096}) << "what gathered came in one message";
  // Asked again after the end, it says so at once.
  auto again = next();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->closed);
  auto status = (*pty)->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 5);
}

TEST_F(PtyTest, CloseWakesThePendingReadAndTheShellEndsOnHangup) {
  auto pty = New();
  ASSERT_TRUE(pty.ok()) << pty.error().message();
  PTY& p = **pty;
  // Interactive bash ignores the termination signal; it must not keep the shell alive.
  EXPECT_FALSE(p.signal(SIGTERM));

  std::atomic<bool> sawClosed{false};
  std::thread reader([&] {
    for (;;) {
      auto msg = std::any_cast<PtyOutputMsg>(ListenPTY(p.File())());
      if (msg.closed) {
        sawClosed = true;
        return;
      }
    }
  });
  std::this_thread::sleep_for(200ms);  // lets the reader block; the outcome must not depend on it
  EXPECT_FALSE(p.Close());
  reader.join();
  EXPECT_TRUE(sawClosed);
  EXPECT_FALSE(p.Close());

  auto [n, err] = p.Write("echo\r");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err.message(), "write /dev/ptmx: file already closed");
  EXPECT_TRUE(p.Resize(30, 100));
  EXPECT_EQ(p.Emulator()->Size(), std::make_pair(80, 24));

  auto status = p.wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) || WIFEXITED(*status));
}

}  // namespace
}  // namespace tovi::terminal
