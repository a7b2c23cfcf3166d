// Shell output through tovi (from Enter until the completed block is on screen) against
// the same command in plain bash -l on a pseudo-terminal of the same size read raw, as a
// fast terminal reads it. Both in the same run. Three kinds of output:
//
//   seq         seq 1 LINES: many short lines (default 3000000)
//   long-lines  MiB of 4 KiB lines written by cat (default 100)
//   repl        a program that redraws the whole screen FRAMES times without the alternate
//               screen, after a pause long enough for tovi to take it for a REPL (default
//               10000); the pause is taken off both times
//
//   output_throughput_bench [--tovi PATH] [--repeat N] [--mode seq|long-lines|repl] [size]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;

constexpr int kCols = 100;
constexpr int kRows = 40;
// The REPL case starts after this pause, so that the command is running long enough to be
// treated as an interactive program; it is subtracted from both times.
constexpr double kReplPause = 1.0;

enum class Mode { Seq, LongLines, Repl };

struct Case {
  Mode mode = Mode::Seq;
  long size = 0;
  std::string dataFile;  // what cat writes, for long-lines and repl

  // The marker is split in the typed text so only the command's output shows it whole.
  std::string command() const {
    switch (mode) {
      case Mode::Seq:
        return "seq 1 " + std::to_string(size) + "; echo THROUGHPUT-\"\"DONE";
      case Mode::LongLines:
        return "cat " + dataFile + "; echo THROUGHPUT-\"\"DONE";
      case Mode::Repl:
        return "sleep 1; cat " + dataFile + "; echo THROUGHPUT-\"\"DONE";
    }
    return {};
  }
  double pause() const { return mode == Mode::Repl ? kReplPause : 0; }
};

// 4 KiB lines of printable text, size MiB in all.
void writeLongLines(const std::string& path, long mib) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (int i = 0; i < 4095; ++i) line += static_cast<char>('a' + i % 26);
  line += '\n';
  for (long i = 0; i < mib * 256; ++i) out << line;
}

// Frames that each move the cursor home and overwrite every row, as a REPL or a progress
// display does; numbered so that every frame differs. They fit the screen tovi gives a
// program in REPL mode (4 columns and 3 rows less than the window), so nothing scrolls.
void writeFrames(const std::string& path, long frames) {
  std::ofstream out(path, std::ios::binary);
  const int cols = kCols - 4, rows = kRows - 3;
  std::string row(static_cast<size_t>(cols - 12), '.');
  for (long f = 0; f < frames; ++f) {
    out << "\x1b[H";
    for (int r = 0; r < rows - 1; ++r) {
      char head[16];
      std::snprintf(head, sizeof head, "%06ld/%02d  ", f % 1000000, r);
      out << head << row << (r + 1 < rows - 1 ? "\r\n" : "");
    }
  }
  out << "\r\n";
}

double baselineSeconds(const Case& c) {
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
  (void)term.type(c.command());
  (void)term.waitFor("DONE", 10s);  // the echo of the typed line
  term.mark();
  auto start = Clock::now();
  (void)term.type("\r");
  if (!term.waitFor("THROUGHPUT-DONE", 600s)) {
    std::fprintf(stderr, "baseline never finished\n");
    std::exit(1);
  }
  double s = tovi::bench::secondsSince(start) - c.pause();
  std::filesystem::remove_all(home);
  return s;
}

struct ToviRun {
  double seconds = 0;
  double cpu = 0;  // tovi's own CPU time over the same interval, less sensitive to load
  double peakMiB = 0;
};

ToviRun toviRun(const std::string& binary, const Case& c) {
  auto t = tovi::bench::startTovi({binary, kCols, kRows, {}}, 30s);
  if (!t.ok()) {
    std::fprintf(stderr, "tovi: %s\n", t.error().message().c_str());
    std::exit(1);
  }
  auto& screen = *t->screen;
  (void)screen.type(c.command());
  double cpu0 = tovi::bench::cpuSeconds(screen.pid());
  auto start = Clock::now();
  (void)screen.key("enter");
  if (!screen.waitFor("THROUGHPUT-DONE\n  [OK]", 600s)) {
    std::fprintf(stderr, "tovi never finished:\n%s\n", screen.screenText().c_str());
    std::exit(1);
  }
  ToviRun r;
  r.seconds = tovi::bench::secondsSince(start) - c.pause();
  r.cpu = tovi::bench::cpuSeconds(screen.pid()) - cpu0;
  r.peakMiB = static_cast<double>(tovi::bench::peakRssKiB(screen.pid())) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  Case c;
  std::string sizeArg;
  for (size_t i = 0; i < args.rest.size(); ++i) {
    if (args.rest[i] == "--mode" && i + 1 < args.rest.size()) {
      std::string m = args.rest[++i];
      if (m == "seq") {
        c.mode = Mode::Seq;
      } else if (m == "long-lines") {
        c.mode = Mode::LongLines;
      } else if (m == "repl") {
        c.mode = Mode::Repl;
      } else {
        std::fprintf(stderr, "unknown mode %s (seq, long-lines, repl)\n", m.c_str());
        return 2;
      }
    } else {
      sizeArg = args.rest[i];
    }
  }
  const long defaults[] = {3000000, 100, 10000};
  c.size = sizeArg.empty() ? defaults[static_cast<int>(c.mode)] : std::atol(sizeArg.c_str());
  if (c.size < 1) {
    std::fprintf(stderr, "the size must be at least 1\n");
    return 2;
  }
  std::string dataDir = tovi::bench::benchHome("data");
  c.dataFile = dataDir + "/output";
  if (c.mode == Mode::LongLines) writeLongLines(c.dataFile, c.size);
  if (c.mode == Mode::Repl) writeFrames(c.dataFile, c.size);

  std::vector<double> ratios;
  for (int i = 0; i < args.repeat; ++i) {
    double base = baselineSeconds(c);
    ToviRun tv = toviRun(args.tovi, c);
    ratios.push_back(tv.seconds / base);
    std::printf(
        "  run %d: bash -l raw %.3f s, tovi %.3f s (tovi CPU %.3f s, peak %.1f MiB), ratio "
        "%.2f\n",
        i + 1, base, tv.seconds, tv.cpu, tv.peakMiB, tv.seconds / base);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dataDir);
  double r = tovi::bench::median(ratios);
  double goal = 0;
  switch (c.mode) {
    case Mode::Seq:
      std::printf("output throughput (seq 1 %ld, %dx%d)", c.size, kCols, kRows);
      goal = 1.2;
      break;
    case Mode::LongLines:
      std::printf("output throughput (%ld MiB of 4 KiB lines, %dx%d)", c.size, kCols, kRows);
      goal = 1.1;
      break;
    case Mode::Repl:
      std::printf("REPL redraws (%ld full screens, %dx%d, the %.0f s pause taken off)", c.size,
                  kCols, kRows, kReplPause);
      goal = 1.5;
      break;
  }
  std::printf(": ratio %.2f (median of %d; goal <= %.1f) %s\n", r, args.repeat, goal,
              r <= goal ? "PASS" : "FAIL");
  return 0;
}
