// From launch to the first drawn status line of tovi, against plain bash -l on the same
// pseudo-terminal reaching its first prompt, read raw. Both in the same run.
//
//   startup_bench [--tovi PATH] [--repeat N]   (default 5 runs)
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;

constexpr int kCols = 100;
constexpr int kRows = 40;

double bashSeconds() {
  std::string home = tovi::bench::benchHome("bash");
  auto start = Clock::now();
  auto t =
      tovi::bench::RawTerminal::start({"/bin/bash", "-l"}, {"HOME=" + home}, home, kCols, kRows);
  if (!t.ok() || !(*t)->waitForEnding({"$ ", "# "}, 0ms, 30s)) {
    std::fprintf(stderr, "baseline: no prompt from bash -l\n");
    std::exit(1);
  }
  double s = tovi::bench::secondsSince(start);
  t->reset();
  std::filesystem::remove_all(home);
  return s;
}

double toviSeconds(const std::string& binary) {
  auto start = Clock::now();
  auto t = tovi::bench::startTovi({binary, kCols, kRows, {}}, 30s);
  if (!t.ok()) {
    std::fprintf(stderr, "tovi: %s\n", t.error().message().c_str());
    std::exit(1);
  }
  return tovi::bench::secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  bool repeatGiven = false;
  for (int i = 1; i < argc; ++i) repeatGiven = repeatGiven || std::string(argv[i]) == "--repeat";
  int runs = repeatGiven ? args.repeat : 5;
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    double base = bashSeconds();
    double tovi = toviSeconds(args.tovi);
    ratios.push_back(tovi / base);
    std::printf("  run %d: bash -l first prompt %.3f s, tovi status line %.3f s, ratio %.2f\n",
                i + 1, base, tovi, tovi / base);
    std::fflush(stdout);
  }
  double r = tovi::bench::median(ratios);
  std::printf("start-up: ratio %.2f (median of %d; goal <= 1.5) %s\n", r, runs,
              r <= 1.5 ? "PASS" : "FAIL");
  return 0;
}
