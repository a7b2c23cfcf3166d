/*
 * Provides the shared benchmark helpers. RawTerminal opens a pseudo-terminal and spawns a program
 * on its slave side. A reader thread appends each read to a bounded tail under mu_ and notifies
 * cv_. waitFor blocks on cv_, while waitForEnding polls. startTovi launches tovi on the screen
 * harness in a fresh temporary HOME, and Tovi's destructor interrupts, terminates and reaps it
 * before deleting that HOME. The remaining functions read memory and CPU figures from /proc, parse
 * common options and take medians.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/sys.h"

namespace tovi::bench {

namespace {
// Bytes of the newest output kept in tail_; a text longer than this can never be found by waitFor
// or waitForEnding.
constexpr size_t kTailKeep = 4096;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Result<std::unique_ptr<RawTerminal>> RawTerminal::start(const std::vector<std::string>& args,
                                                        const std::vector<std::string>& extraEnv,
                                                        const std::string& dir, int cols,
                                                        int rows) {
  // The constructor is private, so std::make_unique cannot reach it and plain new is used.
  std::unique_ptr<RawTerminal> t(new RawTerminal());
  // O_NOCTTY keeps the master from becoming this process's controlling terminal; O_CLOEXEC keeps
  // the descriptor out of the spawned child.
  t->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128];
  if (t->master_ < 0 || ::grantpt(t->master_) != 0 || ::unlockpt(t->master_) != 0 ||
      ::ptsname_r(t->master_, slave, sizeof slave) != 0) {
    return Error(fmt::format("raw terminal: {}", std::strerror(errno)));
  }
  // The size is set before spawning, so the child sees cols x rows from its first size query.
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(t->master_, TIOCSWINSZ, &ws);
  std::vector<std::string> overrides = {"TERM=xterm-256color"};
  overrides.insert(overrides.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> env = sys::buildEnvironment(std::nullopt, overrides);
  // args must not be empty: args[0] is taken as the program to run.
  auto pid = sys::spawnOnTerminal(args[0], args, std::move(env), slave, dir);
  // On this path pid_ is still -1 and no reader exists, so the destructor only closes the master.
  if (!pid.ok()) return pid.error();
  t->pid_ = *pid;
  // The reader holds a raw pointer; this is sound because the destructor joins it before the
  // object is freed, and the heap object never moves.
  RawTerminal* raw = t.get();
  t->reader_ = std::thread([raw] { raw->readLoop(); });
  return t;
}

RawTerminal::~RawTerminal() {
  // The negative pid signals the process group with that id as well as the child itself; waitpid
  // then reaps the child.
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);  // ends the reader's read with an error
  if (reader_.joinable()) reader_.join();
}

void RawTerminal::readLoop() {
  std::string buf(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu_);
    // End of file or any read error, including the one caused by the destructor's close, ends the
    // loop; waiters are woken so they return at once instead of sleeping out their timeout.
    if (n <= 0) {
      done_ = true;
      cv_.notify_all();
      return;
    }
    // total_ counts every byte read, including those later dropped from tail_.
    total_ += static_cast<size_t>(n);
    lastRead_ = Clock::now();
    // Only the end is kept, so a read costs the same however much arrived before it;
    // the markers waited for come last.
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    // For example, a 65536-byte read keeps only its last 4096 bytes; appending 3000 bytes to a
    // full tail then erases the oldest 3000.
    if (chunk.size() > kTailKeep) chunk = chunk.substr(chunk.size() - kTailKeep);
    tail_ += chunk;
    if (tail_.size() > kTailKeep) tail_.erase(0, tail_.size() - kTailKeep);
    cv_.notify_all();
  }
}

bool RawTerminal::type(std::string_view bytes) {
  return !sys::writeAll(master_, bytes);
}

void RawTerminal::mark() {
  std::lock_guard lock(mu_);
  // total_ and lastRead_ are left as they are; only later output can satisfy a wait.
  tail_.clear();
}

bool RawTerminal::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  auto found = [&] { return tail_.find(text) != std::string::npos; };
  // Wakes on a match, on end of output, or on timeout; only a match yields true.
  cv_.wait_for(lock, timeout, [&] { return found() || done_; });
  return found();
}

bool RawTerminal::waitForEnding(const std::vector<std::string>& endings,
                                std::chrono::milliseconds quiet,
                                std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      // An empty ending always matches.
      bool ends = std::any_of(endings.begin(), endings.end(), [&](const std::string& e) {
        return tail_.size() >= e.size() && tail_.compare(tail_.size() - e.size(), e.size(), e) == 0;
      });
      // quiet is measured from the last read; with 0 ms the call returns as soon as the tail ends
      // with an ending.
      if (ends && Clock::now() - lastRead_ >= quiet) return true;
      if (done_) return false;
    }
    // Polling is used instead of cv_ because the quiet condition becomes true by time passing,
    // with no read to notify it.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string benchHome(const std::string& name) {
  auto dir =
      std::filesystem::temp_directory_path() / fmt::format("tovi-bench-{}-{}", name, ::getpid());
  std::filesystem::create_directories(dir);
  return dir.string();
}

Tovi::~Tovi() {
  if (screen) {
    // Ctrl+C first, then SIGTERM, then up to 10 s for the process to exit.
    screen->key("ctrl+c");
    screen->kill(SIGTERM);
    (void)screen->waitForExit(std::chrono::seconds(10));
    screen.reset();
  }
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a moved-from Tovi has an empty
  // home and removes nothing.
  if (!home.empty()) std::filesystem::remove_all(home, ec);
}

Result<Tovi> startTovi(const ToviOptions& o, std::chrono::milliseconds readyTimeout) {
  Tovi t;
  t.home = benchHome("tovi");
  testing::ScreenOptions so;
  so.args = {o.binary.empty() ? std::string(TOVI_BINARY) : o.binary, "-config", "", "-log",
             t.home + "/debug.log"};
  so.args.insert(so.args.end(), o.args.begin(), o.args.end());
  const char* path = std::getenv("PATH");
  // The fake-rpm directory is searched before the inherited PATH.
  so.extraEnv = {std::string("PATH=") + TOVI_TEST_SUPPORT_DIR + "/fake-rpm:" + (path ? path : ""),
                 "HOME=" + t.home};
  so.dir = t.home;
  so.cols = o.cols;
  so.rows = o.rows;
  auto h = testing::ScreenHarness::start(so);
  if (!h.ok()) return h.error();
  t.screen = std::move(*h);
  // A zero or negative readyTimeout skips the readiness wait. On failure t's destructor stops tovi
  // and deletes its HOME.
  if (readyTimeout.count() > 0 && !t.screen->waitFor("Command Mode", readyTimeout)) {
    return Error("tovi never showed its status line:\n" + t.screen->screenText());
  }
  return t;
}

namespace {
// The colon check keeps a field from matching a longer field name with the same prefix. strtol
// skips the spaces and stops at " kB", so "VmRSS:   12345 kB" gives 12345. An unreadable file or
// missing field gives 0.
long statusKiB(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return 0;
}
}  // namespace

long peakRssKiB(pid_t pid) { return statusKiB(pid, "VmHWM"); }

long rssKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which may hold spaces, start after the last ')'.
  size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  // close + 2 skips ") ", so the first field read is field 3 (state); fields 14 and 15 are user
  // and system time in clock ticks.
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  // For example, 150 + 100 ticks at 100 ticks per second gives 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

CommonArgs parseArgs(int argc, char** argv) {
  CommonArgs a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A flag given last without a value falls through to rest.
    if (arg == "--tovi" && i + 1 < argc) {
      a.tovi = argv[++i];
    } else if (arg == "--repeat" && i + 1 < argc) {
      // A non-numeric count reads as 0 and is raised to 1.
      a.repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      a.rest.push_back(arg);
    }
  }
  return a;
}

// The vector is taken by value, so sorting leaves the caller's copy alone.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // {3, 1, 2} gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5; an empty vector gives 0.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tovi::bench
