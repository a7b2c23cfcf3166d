#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli.h"
#include "platform/platform.h"

namespace {

int finish(const tovi::cli::Exit& exit) {
  if (!exit.out.empty()) std::fputs(exit.out.c_str(), stdout);
  if (!exit.err.empty()) std::fputs(exit.err.c_str(), stderr);
  return exit.status;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto special = tovi::cli::handleSpecialWord(args)) return finish(*special);

  if (auto err = tovi::platform::CheckPlatformSupport()) {
    std::fputs(fmt::format("Error: {}\n", err.message()).c_str(), stderr);
    return 1;
  }

  auto parsed = tovi::cli::parseOptions(argc > 0 ? argv[0] : "tovi", args);
  if (parsed.exit) return finish(*parsed.exit);

  std::fputs("Loading...\n", stderr);
  std::fflush(stderr);
  // The interface model is not part of this build yet; say so rather than pretend.
  std::fputs("Error initializing application: the interface is not available in this build\n",
             stdout);
  return 1;
}
