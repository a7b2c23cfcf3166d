// A command after many big blocks: the time from Enter to the finished block of a short
// command on a transcript that already holds BLOCKS blocks of about MIB MiB of short lines
// each, against the same command on an empty transcript of the same tovi binary; and
// tovi's resident and peak memory against the text those blocks retain.
//
//   big_transcript_bench [--tovi PATH] [--repeat N] [blocks] [mib]   (default 30 blocks, 4)
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;

constexpr int kCols = 120;
constexpr int kRows = 40;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "big_transcript_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs a command that prints one marker and returns the seconds from Enter until its
// block is finished on screen.
double timedCommand(tovi::testing::ScreenHarness& screen, const std::string& tag) {
  (void)screen.type("echo " + tag + "-\"\"DONE");
  auto start = Clock::now();
  (void)screen.key("enter");
  if (!screen.waitFor(tag + "-DONE\n  [OK]", 600s)) {
    die("the command never finished:\n" + screen.screenText());
  }
  return tovi::bench::secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  long blocks = args.rest.size() > 0 ? std::atol(args.rest[0].c_str()) : 30;
  long mib = args.rest.size() > 1 ? std::atol(args.rest[1].c_str()) : 4;
  if (blocks < 1 || mib < 1) die("blocks and MiB must be at least 1");
  // Lines of 8 bytes ("1000000\n" on): mib MiB, less than a block keeps.
  long lines = mib * 1024 * 1024 / 8 - 1;
  double retainedMiB = static_cast<double>(blocks * lines * 8) / (1024.0 * 1024.0);

  std::vector<double> empty, full;
  double emptyRss = 0;  // the constant: tovi with nothing in its transcript
  {
    auto t = tovi::bench::startTovi({args.tovi, kCols, kRows, {}}, 30s);
    if (!t.ok()) die(t.error().message());
    for (int i = 0; i < args.repeat; ++i) {
      empty.push_back(timedCommand(*t->screen, "EMPTY" + std::to_string(i)));
    }
    emptyRss = static_cast<double>(tovi::bench::rssKiB(t->screen->pid())) / 1024.0;
  }
  auto t = tovi::bench::startTovi({args.tovi, kCols, kRows, {}}, 30s);
  if (!t.ok()) die(t.error().message());
  auto& screen = *t->screen;
  auto fillStart = Clock::now();
  for (long b = 0; b < blocks; ++b) {
    std::string tag = "BLOCK" + std::to_string(b);
    (void)screen.type("seq 1000000 " + std::to_string(1000000 + lines - 1) + "; echo " + tag +
                      "-\"\"DONE");
    (void)screen.key("enter");
    if (!screen.waitFor(tag + "-DONE\n  [OK]", 900s)) {
      die("block " + std::to_string(b) + " never finished:\n" + screen.screenText());
    }
  }
  double fill = tovi::bench::secondsSince(fillStart);
  double cpu0 = tovi::bench::cpuSeconds(screen.pid());
  for (int i = 0; i < args.repeat; ++i) {
    full.push_back(timedCommand(screen, "AFTER" + std::to_string(i)));
  }
  double cpu = tovi::bench::cpuSeconds(screen.pid()) - cpu0;
  double rss = static_cast<double>(tovi::bench::rssKiB(screen.pid())) / 1024.0;
  double peak = static_cast<double>(tovi::bench::peakRssKiB(screen.pid())) / 1024.0;

  for (int i = 0; i < args.repeat; ++i) {
    std::printf("  run %d: empty transcript %.3f s, after %ld blocks %.3f s\n", i + 1, empty[i],
                blocks, full[i]);
  }
  double e = tovi::bench::median(empty), f = tovi::bench::median(full);
  std::printf("  filling %ld blocks of %ld lines took %.1f s; tovi CPU for the %d commands after "
              "them %.3f s\n",
              blocks, lines, fill, args.repeat, cpu);
  std::printf("command after %ld blocks of %ld MiB (%dx%d): %.3f s against %.3f s, ratio %.2f "
              "(median of %d; goal <= 2) %s\n",
              blocks, mib, kCols, kRows, f, e, f / e, args.repeat, f / e <= 2 ? "PASS" : "FAIL");
  std::printf("memory: resident %.1f MiB, peak %.1f MiB, retained text %.1f MiB, resident with an "
              "empty transcript %.1f MiB: (resident - empty) / text %.2f (goal <= 2.5), (peak - "
              "empty) / text %.2f\n",
              rss, peak, retainedMiB, emptyRss, (rss - emptyRss) / retainedMiB,
              (peak - emptyRss) / retainedMiB);
  return 0;
}
