// Facts about the host that the system prompt tells the model: distribution, kernel,
// shell, user, host and current directory, plus distribution-specific hints.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tovi::config {

struct CPUInfo {
  std::string Model;
  int Cores = 0;
  int Threads = 0;
};

struct MemoryInfo {
  int64_t TotalMB = 0;
  int64_t FreeMB = 0;
};

struct EnvironmentInfo {
  std::string OS;            // "linux" on the supported platform
  std::string OSVersion;     // distribution name and version
  std::string Architecture;  // "amd64" on x86-64
  std::string Shell;         // always "bash": the shell the interface runs
  std::string HomeDir;
  std::string WorkingDir;
  std::string User;
  std::string Hostname;
  std::string KernelVersion;
  // Reserved: nothing fills these yet.
  std::optional<config::CPUInfo> CPUInfo;
  std::optional<config::MemoryInfo> MemoryInfo;
  std::map<std::string, std::string> InstalledTools;

  // The Markdown section that the system prompt carries; always ends with a blank line.
  std::string FormatEnvironmentPrompt() const;
};

// Runs a program (args[0], looked up in PATH) and returns its standard output, or an
// error when it cannot start or exits unsuccessfully.
using CommandRunner = std::function<Result<std::string>(const std::vector<std::string>& args)>;

// Where detection looks, so tests can describe a host other than the one they run on.
struct EnvironmentSources {
  std::string osReleasePath = "/etc/os-release";
  CommandRunner runCommand;  // empty: run the real program, bounded by a short timeout
};

// Detection never fails: a fact that cannot be found stays empty.
EnvironmentInfo GetEnvironmentInfo(const EnvironmentSources& sources = {});

// os-release (PRETTY_NAME, else NAME and VERSION), then "lsb_release -d", then "Linux".
std::string detectOSVersion(const EnvironmentSources& sources = {});
// "uname -r", trimmed; empty when it fails.
std::string detectKernelVersion(const EnvironmentSources& sources = {});

}  // namespace tovi::config
