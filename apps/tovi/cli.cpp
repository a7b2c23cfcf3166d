/*
 * Decides what the command line means before the interface starts: help and version texts, the
 * answers to the old subcommand words, and the -config and -log options. The caller is expected to
 * try handleSpecialWord on the raw arguments first and then parseOptions. Neither function prints;
 * each returns an Exit with a status and the texts for standard output and standard error, so the
 * caller decides when to stop. defaultConfigPath feeds the parsed default and both help texts, so
 * all three agree.
 */
#include "cli.h"

#include <fmt/format.h>

#include "base/format.h"

namespace tovi::cli {

std::string defaultConfigPath() {
  return fmt::format("/etc/{}/config.json", kConfigDirName);
}

// Every line, including the last empty one, ends with a newline, so the text ends in a blank line.
std::string helpText() {
  const std::string lines[] = {
      fmt::format("{} - {}", kDisplayName, kVersion),
      "",
      "Usage:",
      fmt::format("  {} [options]", kCommandName),
      "",
      "Description:",
      "  Enter the AI-powered shell directly. Use '#' prefix to invoke AI agent",
      "  for intelligent assistance.",
      "",
      "Options:",
      fmt::format("  -config string  Path to agent config file (default: {})", defaultConfigPath()),
      "  -log string     Path to debug log file",
      "  -h, --help      Show this help message",
      "  -v, --version   Show version information",
      "",
      "Inside the AI Shell:",
      "  $ <command>     Execute shell commands normally",
      "  # <query>       Invoke AI agent for assistance",
      "  Ctrl+A          Toggle between shell and agent mode",
      "  /help           Show in-app help",
      "  /clear          Clear screen",
      "  /new            Start a new session",
      "",
      "Deprecated Commands:",
      "  chat, cmd, code, not_found, _fix are no longer available.",
      fmt::format("  Use '{}' directly and '#' prefix for AI assistance.", kCommandName),
      "",
  };
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string versionLine() {
  return fmt::format("{} version {}\n", kProgramName, kVersion);
}

// Only the first argument is looked at, and it must match exactly, case included.
std::optional<Exit> handleSpecialWord(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& w = args[0];
  // Here help goes to standard output as the full help text; the -h that parseOptions finds later
  // in the arguments prints only the option summary, and to standard error.
  if (w == "-h" || w == "--help" || w == "help") return Exit{0, helpText(), ""};
  if (w == "-v" || w == "--version" || w == "version") return Exit{0, versionLine(), ""};
  if (w == "cmd" || w == "chat" || w == "code") {
    return Exit{1, "",
                fmt::format("{}: '{}' is deprecated. Run '{}' to enter the AI shell.\n",
                            kCommandName, w, kCommandName)};
  }
  if (w == "_fix") {
    // Status 127 is what shells use for a command that is not found.
    return Exit{127, "",
                fmt::format("{}: '_fix' is deprecated. Run '{}' to enter the AI shell.\n",
                            kCommandName, kCommandName)};
  }
  if (w == "not_found") {
    std::string err;
    // A second argument is reported first, as a shell would report that missing command.
    if (args.size() > 1) err += fmt::format("{}: command not found: {}\n", kCommandName, args[1]);
    err += fmt::format("{}: 'not_found' is deprecated. Run '{}' to enter the AI shell.\n",
                       kCommandName, kCommandName);
    return Exit{127, "", err};
  }
  return std::nullopt;
}

std::string optionSummary(const std::string& argv0) {
  // One entry per option, in name order; a non-empty default is shown quoted.
  std::string out = fmt::format("Usage of {}:\n", argv0);
  out += fmt::format("  -config string\n    \tPath to agent config file (optional) (default {})\n",
                     quote(defaultConfigPath()));
  out += "  -log string\n    \tPath to debug log file\n";
  return out;
}

ParseResult parseOptions(const std::string& argv0, const std::vector<std::string>& args) {
  ParseResult result;
  result.options.configPath = defaultConfigPath();
  auto fail = [&](const std::string& message) {
    result.exit = Exit{2, "", message + "\n" + optionSummary(argv0)};
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-", or any argument that does not start with a dash, ends the options; the arguments
    // after it are not part of the result.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    // This rejects forms such as "---x" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // "-config=/tmp/c.json" gives the name "config" and the value "/tmp/c.json"; "-config=" gives
    // an empty value, which is accepted.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string* target = nullptr;
    if (name == "config") {
      target = &result.options.configPath;
    } else if (name == "log") {
      target = &result.options.logPath;
    } else if (name == "h" || name == "help") {
      // Help ends parsing at once with status 0, and flags after it are not checked.
      result.exit = Exit{0, "", optionSummary(argv0)};
      return result;
    } else if (name == "v" || name == "version") {
      result.exit = Exit{0, versionLine(), ""};
      return result;
    } else {
      return fail("flag provided but not defined: -" + name);
    }
    // The next argument is taken even if it starts with a dash, so "-config -log" sets the config
    // path to "-log". When a flag is repeated, the last value wins.
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    *target = *value;
  }
  return result;
}

}  // namespace tovi::cli
