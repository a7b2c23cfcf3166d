// How long a command that prints a lot takes inside tovi, against the same command on a
// plain pseudo-terminal of the same size, measured in the same run.
//
//   output_throughput_bench [lines]   (default 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/screen_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string command(int lines) {
  // The marker is split in the typed text so only the command's output shows it whole.
  return "seq 1 " + std::to_string(lines) + "; echo THROUGHPUT-\"\"DONE";
}

double baselineSeconds(int lines) {
  tovi::testing::ScreenOptions o;
  o.args = {"bash", "--norc", "--noprofile", "-c", command(lines)};
  o.cols = 100;
  o.rows = 30;
  auto h = tovi::testing::ScreenHarness::start(o);
  if (!h.ok()) {
    std::fprintf(stderr, "baseline: %s\n", h.error().message().c_str());
    std::exit(1);
  }
  auto start = Clock::now();
  if (!(*h)->waitFor("THROUGHPUT-DONE", 300s)) std::exit(1);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double toviSeconds(int lines) {
  auto dir = std::filesystem::temp_directory_path() / "tovi-bench";
  std::filesystem::create_directories(dir);
  tovi::testing::ScreenOptions o;
  o.args = {TOVI_BINARY, "-config", "", "-log", (dir / "debug.log").string()};
  const char* path = std::getenv("PATH");
  o.extraEnv = {std::string("PATH=") + TOVI_TEST_SUPPORT_DIR + "/fake-rpm:" + (path ? path : ""),
                "HOME=" + dir.string()};
  o.dir = dir.string();
  o.cols = 100;
  o.rows = 30;
  auto h = tovi::testing::ScreenHarness::start(o);
  if (!h.ok()) {
    std::fprintf(stderr, "tovi: %s\n", h.error().message().c_str());
    std::exit(1);
  }
  if (!(*h)->waitFor("Command Mode", 30s)) std::exit(1);
  (*h)->type(command(lines));
  auto start = Clock::now();
  (*h)->key("enter");
  if (!(*h)->waitFor("THROUGHPUT-DONE\n  [OK]", 600s)) {
    std::fprintf(stderr, "tovi never finished:\n%s\n", (*h)->screenText().c_str());
    std::exit(1);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  (*h)->key("ctrl+c");
  (*h)->waitForExit(30s);
  std::filesystem::remove_all(dir);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
  double base = baselineSeconds(lines);
  double tovi = toviSeconds(lines);
  std::printf("lines=%d baseline=%.3fs tovi=%.3fs ratio=%.2f\n", lines, base, tovi, tovi / base);
  return 0;
}
