// A command printing 1 GiB: tovi's peak resident memory while it runs to the end, and
// how soon Ctrl+C, pressed while output still flows, completes the block and brings the
// prompt back. Plain bash -l on a pseudo-terminal read raw runs the same command in the
// same run as the baseline for both times.
//
//   memory_interrupt_bench [--tovi PATH] [--repeat N] [bytes]   (default 1G)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;

constexpr int kCols = 100;
constexpr int kRows = 40;
// The peak is compared with a strict less-than; the interrupt goal below passes when equal.
constexpr double kMemoryGoalMiB = 150;
constexpr double kInterruptGoalSeconds = 0.5;

// The empty quotes make the echoed command line read FLOOD-""DONE, so only the command's own
// output contains FLOOD-DONE.
std::string command(const std::string& bytes) {
  return "yes | head -c " + bytes + "; echo FLOOD-\"\"DONE";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Waits for the prompt and 200 ms of quiet so it is fully drawn; any failure exits the program.
std::unique_ptr<tovi::bench::RawTerminal> bashAtPrompt(const std::string& home) {
  auto t =
      tovi::bench::RawTerminal::start({"/bin/bash", "-l"}, {"HOME=" + home}, home, kCols, kRows);
  if (!t.ok()) fail("baseline: " + t.error().message());
  if (!(*t)->waitForEnding({"$ ", "# "}, 200ms, 30s)) fail("baseline: no prompt from bash -l");
  return std::move(*t);
}

// Both times are in seconds.
struct Times {
  double full = 0;       // the whole command
  double interrupt = 0;  // Ctrl+C to the prompt
};

Times baseline(const std::string& bytes) {
  Times t;
  std::string home = tovi::bench::benchHome("bash");
  {
    // The wait for "DONE" lets the typed line's echo arrive; mark() then drops it, so timing
    // starts at Enter and the later wait sees only output.
    auto term = bashAtPrompt(home);
    (void)term->type(command(bytes));
    (void)term->waitFor("DONE", 10s);
    term->mark();
    auto start = Clock::now();
    (void)term->type("\r");
    if (!term->waitFor("FLOOD-DONE", 600s)) fail("baseline never finished");
    t.full = tovi::bench::secondsSince(start);
  }
  {
    auto term = bashAtPrompt(home);
    (void)term->type(command(bytes));
    (void)term->waitFor("DONE", 10s);
    (void)term->type("\r");
    // One second of flow makes Ctrl+C, the "\x03" byte, land on a running pipeline; mark() clears
    // the old prompt so the wait below matches only the new one.
    std::this_thread::sleep_for(1s);
    term->mark();
    auto start = Clock::now();
    (void)term->type("\x03");
    if (!term->waitForEnding({"$ ", "# "}, 0ms, 30s)) fail("baseline: no prompt after Ctrl+C");
    t.interrupt = tovi::bench::secondsSince(start);
  }
  // Both runs share this HOME, which is removed once both are done.
  std::filesystem::remove_all(home);
  return t;
}

struct ToviFigures {
  Times times;
  double peakMiB = 0;
};

// Each measurement uses a fresh tovi, so the interrupt run is not affected by the gigabyte already
// shown in the first.
ToviFigures measureTovi(const std::string& binary, const std::string& bytes) {
  ToviFigures f;
  {
    auto t = tovi::bench::startTovi({binary, kCols, kRows, {}}, 30s);
    if (!t.ok()) fail("tovi: " + t.error().message());
    auto& screen = *t->screen;
    (void)screen.type(command(bytes));
    auto start = Clock::now();
    (void)screen.key("enter");
    if (!screen.waitFor("FLOOD-DONE\n  [OK]", 900s)) {
      fail("tovi never finished:\n" + screen.screenText());
    }
    f.times.full = tovi::bench::secondsSince(start);
    // Read while the scope is open, because Tovi's destructor ends the process.
    f.peakMiB = static_cast<double>(tovi::bench::peakRssKiB(screen.pid())) / 1024.0;
  }
  {
    auto t = tovi::bench::startTovi({binary, kCols, kRows, {}}, 30s);
    if (!t.ok()) fail("tovi: " + t.error().message());
    auto& screen = *t->screen;
    (void)screen.type(command(bytes));
    (void)screen.key("enter");
    // Waits until yes output is on screen before giving it time to flow.
    if (!screen.waitFor("y\ny\ny", 30s)) fail("tovi shows no output:\n" + screen.screenText());
    std::this_thread::sleep_for(1s);
    // If the command already finished, Ctrl+C would interrupt nothing and the time would be
    // meaningless, so the run stops.
    if (screen.screenText().find("FLOOD-DONE") != std::string::npos) {
      fail("the command ended before Ctrl+C; give it more bytes");
    }
    auto start = Clock::now();
    (void)screen.key("ctrl+c");
    // The completed block shows the exit status of the interrupted pipeline.
    if (!screen.waitFor("exit code: 130", 60s)) {
      fail("tovi did not complete the block:\n" + screen.screenText());
    }
    f.times.interrupt = tovi::bench::secondsSince(start);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  std::string bytes = args.rest.empty() ? "1G" : args.rest[0];
  std::vector<double> fullRatios, interrupts, interruptRatios, peaks;
  // Each repetition runs the baseline and tovi back to back, so each ratio compares times taken
  // under the same conditions.
  for (int i = 0; i < args.repeat; ++i) {
    Times base = baseline(bytes);
    ToviFigures tv = measureTovi(args.tovi, bytes);
    fullRatios.push_back(tv.times.full / base.full);
    interrupts.push_back(tv.times.interrupt);
    interruptRatios.push_back(tv.times.interrupt / base.interrupt);
    peaks.push_back(tv.peakMiB);
    std::printf(
        "  run %d: whole command bash -l raw %.3f s, tovi %.3f s; Ctrl+C to prompt bash %.3f "
        "s, tovi %.3f s; tovi peak RSS %.1f MiB\n",
        i + 1, base.full, tv.times.full, base.interrupt, tv.times.interrupt, tv.peakMiB);
    // Per-run lines appear as each run finishes even when stdout is a pipe.
    std::fflush(stdout);
  }
  // parseArgs keeps repeat at least 1, so these vectors are never empty; the worst run is reported
  // for memory and interrupt, the median for ratios.
  double peak = *std::max_element(peaks.begin(), peaks.end());
  double interrupt = *std::max_element(interrupts.begin(), interrupts.end());
  std::printf("memory (yes | head -c %s): peak RSS %.1f MiB, ratio to the %.0f MiB goal %.2f %s\n",
              bytes.c_str(), peak, kMemoryGoalMiB, peak / kMemoryGoalMiB,
              peak < kMemoryGoalMiB ? "PASS" : "FAIL");
  std::printf(
      "interrupt: Ctrl+C to completed block %.3f s (worst of %d), ratio to bash -l %.2f, "
      "ratio to the %.1f s goal %.2f %s\n",
      interrupt, args.repeat, tovi::bench::median(interruptRatios), kInterruptGoalSeconds,
      interrupt / kInterruptGoalSeconds, interrupt <= kInterruptGoalSeconds ? "PASS" : "FAIL");
  std::printf("long-line throughput (same command, whole run): ratio %.2f against bash -l raw\n",
              tovi::bench::median(fullRatios));
  return 0;
}
