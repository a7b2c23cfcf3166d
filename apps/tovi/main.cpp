#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "cli.h"
#include "platform/platform.h"
#include "tui/program.h"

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

  // Help, the version and option mistakes are answered on any host; only running needs
  // a supported one.
  auto parsed = tovi::cli::parseOptions(argc > 0 ? argv[0] : "tovi", args);
  if (parsed.exit) return finish(*parsed.exit);

  if (auto err = tovi::platform::CheckPlatformSupport()) {
    std::fputs(fmt::format("Error: {}\n", err.message()).c_str(), stderr);
    return 1;
  }

  // The interface draws on standard output and reads keys from standard input; without
  // a terminal on both it could only wait forever with a shell nobody can reach.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs(
        "Error: tovi must run in a terminal: standard input and output are not both "
        "terminals\n",
        stderr);
    return 1;
  }

  std::fputs("Loading...\n", stderr);
  std::fflush(stderr);

  auto model = tovi::app::assemble(parsed.options.logPath, parsed.options.configPath);
  if (!model.ok()) {
    std::fputs(fmt::format("Error initializing application: {}\n", model.error().message()).c_str(),
               stdout);
    return 1;
  }

  tovi::tui::ProgramOptions options;
  options.altScreen = true;
  options.mouseCellMotion = true;
  tovi::tui::Program program(**model, options);
  (*model)->attachSender([&program](tovi::tui::Msg msg) { program.send(std::move(msg)); });
  tovi::Error err = program.run();
  // Every way out of the loop ends the shell, including a signal that stopped it.
  (*model)->Cleanup();
  if (err) {
    std::fputs(fmt::format("Error: {}\n", err.message()).c_str(), stdout);
    return 1;
  }
  return 0;
}
