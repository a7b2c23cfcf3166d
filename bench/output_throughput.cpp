// A command printing many short lines, inside tovi (from Enter until the completed
// block is on screen) against the same command in plain bash -l on a pseudo-terminal of
// the same size read raw, as a fast terminal reads it. Both in the same run.
//
//   output_throughput_bench [--tovi PATH] [--repeat N] [lines]   (default 3000000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;

constexpr int kCols = 100;
constexpr int kRows = 40;

std::string command(long lines) {
  // The marker is split in the typed text so only the command's output shows it whole.
  return "seq 1 " + std::to_string(lines) + "; echo THROUGHPUT-\"\"DONE";
}

double baselineSeconds(long lines) {
  std::string home = tovi::bench::benchHome("bash");
  auto t =
      tovi::bench::RawTerminal::start({"/bin/bash", "-l"}, {"HOME=" + home}, home, kCols, kRows);
  if (!t.ok()) {
    std::fprintf(stderr, "baseline: %s\n", t.error().message().c_str());
    std::exit(1);
  }
  auto& term = **t;
  if (!term.waitForEnding({"$ ", "# "}, 200ms, 30s)) {
    std::fprintf(stderr, "baseline: no prompt from bash -l\n");
    std::exit(1);
  }
  (void)term.type(command(lines));
  (void)term.waitFor("DONE", 10s);  // the echo of the typed line
  term.mark();
  auto start = Clock::now();
  (void)term.type("\r");
  if (!term.waitFor("THROUGHPUT-DONE", 600s)) {
    std::fprintf(stderr, "baseline never finished\n");
    std::exit(1);
  }
  double s = tovi::bench::secondsSince(start);
  std::filesystem::remove_all(home);
  return s;
}

struct ToviRun {
  double seconds = 0;
  double cpu = 0;  // tovi's own CPU time over the same interval, less sensitive to load
};

ToviRun toviRun(const std::string& binary, long lines) {
  auto t = tovi::bench::startTovi({binary, kCols, kRows, {}}, 30s);
  if (!t.ok()) {
    std::fprintf(stderr, "tovi: %s\n", t.error().message().c_str());
    std::exit(1);
  }
  auto& screen = *t->screen;
  (void)screen.type(command(lines));
  double cpu0 = tovi::bench::cpuSeconds(screen.pid());
  auto start = Clock::now();
  (void)screen.key("enter");
  if (!screen.waitFor("THROUGHPUT-DONE\n  [OK]", 600s)) {
    std::fprintf(stderr, "tovi never finished:\n%s\n", screen.screenText().c_str());
    std::exit(1);
  }
  ToviRun r;
  r.seconds = tovi::bench::secondsSince(start);
  r.cpu = tovi::bench::cpuSeconds(screen.pid()) - cpu0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  long lines = args.rest.empty() ? 3000000 : std::atol(args.rest[0].c_str());
  std::vector<double> ratios;
  for (int i = 0; i < args.repeat; ++i) {
    double base = baselineSeconds(lines);
    ToviRun tv = toviRun(args.tovi, lines);
    ratios.push_back(tv.seconds / base);
    std::printf("  run %d: bash -l raw %.3f s, tovi %.3f s (tovi CPU %.3f s), ratio %.2f\n", i + 1,
                base, tv.seconds, tv.cpu, tv.seconds / base);
    std::fflush(stdout);
  }
  double r = tovi::bench::median(ratios);
  std::printf(
      "output throughput (seq 1 %ld, %dx%d): ratio %.2f (median of %d; goal <= 1.5, "
      "aim 1.2) %s\n",
      lines, kCols, kRows, r, args.repeat, r <= 1.5 ? "PASS" : "FAIL");
  return 0;
}
