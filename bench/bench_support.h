// What the end-to-end benchmarks share: a program on a pseudo-terminal read the way a
// fast terminal reads it (large raw reads, no emulation), the tovi launch used by every
// benchmark, and figures read from /proc.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "support/screen_harness.h"

namespace tovi::bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// The baseline a user compares with: their own terminal reading the shell. Reads of
// 64 KiB, nothing interpreted; waits look for a text in what arrived.
class RawTerminal {
 public:
  static Result<std::unique_ptr<RawTerminal>> start(const std::vector<std::string>& args,
                                                    const std::vector<std::string>& extraEnv,
                                                    const std::string& dir, int cols, int rows);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  pid_t pid() const { return pid_; }
  bool type(std::string_view bytes);
  // True once text has arrived after the last call to mark() (or the start).
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout);
  // True once the output received so far ends with one of the texts and nothing more
  // arrives for quiet.
  bool waitForEnding(const std::vector<std::string>& endings, std::chrono::milliseconds quiet,
                     std::chrono::milliseconds timeout);
  // Forget what arrived so far.
  void mark();
  size_t bytesRead() const { return total_.load(); }

 private:
  RawTerminal() = default;
  void readLoop();

  int master_ = -1;
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string tail_;  // the most recent output since mark()
  Clock::time_point lastRead_ = Clock::now();
  bool done_ = false;
  std::atomic<size_t> total_{0};
};

struct ToviOptions {
  std::string binary;  // tovi to run; TOVI_BINARY by default
  int cols = 100;
  int rows = 40;
  // More arguments after the defaults (-config "" -log <home>/debug.log); a later
  // -config replaces the empty one.
  std::vector<std::string> args;
};

// A tovi on the screen harness with a fresh HOME, started and ready for a command.
struct Tovi {
  std::unique_ptr<testing::ScreenHarness> screen;
  std::string home;
  Tovi() = default;
  Tovi(Tovi&& o) noexcept : screen(std::move(o.screen)), home(std::exchange(o.home, {})) {}
  Tovi& operator=(Tovi&&) = delete;
  ~Tovi();
};
Result<Tovi> startTovi(const ToviOptions& o, std::chrono::milliseconds readyTimeout);

// A HOME for plain bash -l with nothing in it, like tovi's.
std::string benchHome(const std::string& name);

// Peak resident set (VmHWM) of a process in KiB; 0 when unknown.
long peakRssKiB(pid_t pid);
// Current resident set (VmRSS) of a process in KiB; 0 when unknown.
long rssKiB(pid_t pid);
// User plus system CPU time of a process so far, in seconds.
double cpuSeconds(pid_t pid);

// Parses --tovi PATH and --repeat N style options; leaves the rest.
struct CommonArgs {
  std::string tovi = TOVI_BINARY;
  int repeat = 3;
  std::vector<std::string> rest;
};
CommonArgs parseArgs(int argc, char** argv);

double median(std::vector<double> v);

}  // namespace tovi::bench
