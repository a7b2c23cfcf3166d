// CPU time tovi uses while it sits idle in the normal view, next to plain bash -l idle
// on a pseudo-terminal over the same seconds.
//
//   idle_bench [--tovi PATH] [seconds]   (default 10)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_support.h"

namespace {
using namespace std::chrono_literals;
constexpr double kGoalSeconds = 0.1;
}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  int seconds = args.rest.empty() ? 10 : std::atoi(args.rest[0].c_str());
  std::string home = tovi::bench::benchHome("bash");
  auto bash = tovi::bench::RawTerminal::start({"/bin/bash", "-l"}, {"HOME=" + home}, home, 100, 40);
  auto tovi = tovi::bench::startTovi({args.tovi, 100, 40, {}}, 30s);
  if (!bash.ok() || !tovi.ok() || !(*bash)->waitForEnding({"$ ", "# "}, 200ms, 30s)) {
    std::fprintf(stderr, "could not start bash -l and tovi\n");
    return 1;
  }
  // Let start-up work (the shell's hooks, the first frames) finish first.
  std::this_thread::sleep_for(2s);
  pid_t toviPid = tovi->screen->pid();
  double tovi0 = tovi::bench::cpuSeconds(toviPid);
  double bash0 = tovi::bench::cpuSeconds((*bash)->pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double toviCpu = tovi::bench::cpuSeconds(toviPid) - tovi0;
  double bashCpu = tovi::bench::cpuSeconds((*bash)->pid()) - bash0;
  std::printf(
      "idle (%d s, normal view): tovi %.3f s CPU, bash -l %.3f s CPU, ratio to the %.1f s "
      "goal %.2f %s\n",
      seconds, toviCpu, bashCpu, kGoalSeconds, toviCpu / kGoalSeconds,
      toviCpu < kGoalSeconds ? "PASS" : "FAIL");
  bash->reset();
  std::filesystem::remove_all(home);
  return 0;
}
