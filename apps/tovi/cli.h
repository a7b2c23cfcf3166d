// What the command line decides before the interface starts: the special first words,
// the options, and the texts printed when the program ends early.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovi::cli {

inline constexpr const char* kDisplayName = "TOVI Agent";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kCommandName = "tovi";
inline constexpr const char* kProgramName = "tovi-agent";
inline constexpr const char* kConfigDirName = "tovi_agent";

std::string defaultConfigPath();  // /etc/tovi_agent/config.json
std::string helpText();
std::string versionLine();

// An early end: what to print where, and the exit status.
struct Exit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// The special first word, when args (without the program name) starts with one.
std::optional<Exit> handleSpecialWord(const std::vector<std::string>& args);

struct Options {
  std::string configPath;
  std::string logPath;
};

struct ParseResult {
  Options options;
  std::optional<Exit> exit;  // set when parsing ends the program
};

// Parses -config and -log (one or two dashes, value after '=' or as the next argument),
// stopping at the first argument that is not an option. argv0 names the program in
// the option summary.
ParseResult parseOptions(const std::string& argv0, const std::vector<std::string>& args);
std::string optionSummary(const std::string& argv0);

}  // namespace tovi::cli
