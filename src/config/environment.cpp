/*
 * Detects the host facts the system prompt reports and renders them as Markdown.
 * GetEnvironmentInfo fills an EnvironmentInfo from compile-time platform macros, environment
 * variables, the working directory, the host name, the os-release file and two short commands. A
 * step that fails leaves its field empty, so detection as a whole never fails. Commands go through
 * EnvironmentSources::runCommand when it is set, otherwise through a real process bounded by
 * kCommandTimeout. FormatEnvironmentPrompt then turns the filled struct into the prompt section
 * and adds hints chosen from the OS text.
 */
#include "config/environment.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/process.h"
#include "base/text.h"

namespace tovi::config {
namespace {

// lsb_release and uname answer at once; a hung one must not stall start-up.
constexpr auto kCommandTimeout = std::chrono::seconds(5);

// A failure to run the program or an unsuccessful exit becomes an error, so callers only ever
// receive the standard output of a successful run.
Result<std::string> runForOutput(const std::vector<std::string>& args) {
  Context ctx = Context::withTimeout(Context::background(), kCommandTimeout);
  ProcessOptions opts;
  opts.args = args;
  auto out = runProcess(ctx, opts);
  if (!out.ok()) return out.error();
  if (!out->success()) return exitError(*out);
  return std::move(out->out);
}

// An injected runner replaces the real process entirely, which lets tests fake the lsb_release and
// uname answers.
Result<std::string> run(const EnvironmentSources& sources, const std::vector<std::string>& args) {
  return sources.runCommand ? sources.runCommand(args) : runForOutput(args);
}

// Strips only double quotes, from both ends. A value made only of quotes returns the empty string
// before substr could see an inverted range.
std::string trimQuotes(std::string_view s) {
  size_t begin = s.find_first_not_of('"');
  if (begin == std::string_view::npos) return "";
  size_t end = s.find_last_not_of('"');
  return std::string(s.substr(begin, end - begin + 1));
}

// Matches key as a prefix of the line. With key NAME=, the line PRETTY_NAME=x does not match, so
// the three keys don't shadow one another.
std::optional<std::string> valueAfter(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  return trimQuotes(line.substr(key.size()));
}

// PRETTY_NAME wins wherever it appears and returns at once. Otherwise the last NAME and VERSION
// seen are joined: NAME="Foo" and VERSION="2" give "Foo 2". Without a NAME the file gives nothing,
// and the caller falls back to its next source.
std::optional<std::string> osReleaseName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  std::string name, version;
  for (const std::string& line : text::splitLines(content.str())) {
    if (auto pretty = valueAfter(line, "PRETTY_NAME=")) return *pretty;
    if (auto v = valueAfter(line, "NAME=")) name = *v;
    if (auto v = valueAfter(line, "VERSION=")) version = *v;
  }
  if (name.empty()) return std::nullopt;
  return version.empty() ? name : name + " " + version;
}

// Chosen at compile time. An unlisted platform gives an empty string, which matches none of the OS
// checks in distributionNotes.
constexpr const char* platformOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "";
#endif
}

constexpr const char* platformArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "";
#endif
}

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The buffer is zeroed and gethostname is told it is one byte shorter than it is, so the last byte
// stays a terminator even when the name is truncated.
std::string hostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string workingDir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? "" : cwd.string();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool containsAny(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return s.find(w) != std::string::npos; });
}

// Branches are tried in order and the first match wins. Words in OSVersion are therefore checked
// before the OS field, and no match yields no notes section at all.
std::string distributionNotes(const EnvironmentInfo& info) {
  // Lowercased so the word checks ignore case; for example, "Red Hat" still matches "red hat".
  const std::string os = lower(info.OSVersion);
  std::string lines;
  if (containsAny(os, {"valdrin"})) {
    lines =
        "- This is ValdrinOS (based on CentOS/RHEL)\n"
        "- Use `yum` or `dnf` for package management\n"
        "- SystemV init or systemd for service management\n"
        "- Prefer standard Linux/RHEL commands and tools\n"
        "- When suggesting commands, ensure they are compatible with RHEL/CentOS ecosystem\n\n";
  } else if (containsAny(os, {"ubuntu", "debian"})) {
    lines =
        "- Use `apt` or `apt-get` for package management\n"
        "- Use `systemctl` for service management\n\n";
  } else if (containsAny(os, {"centos", "rhel", "red hat"})) {
    lines =
        "- Use `yum` or `dnf` for package management\n"
        "- Use `systemctl` for service management\n\n";
  } else if (info.OS == "darwin") {
    lines =
        "- Use `brew` for package management (if installed)\n"
        "- Use `launchctl` for service management\n\n";
  } else if (info.OS == "windows") {
    lines =
        "- Use PowerShell or Command Prompt for commands\n"
        "- Path separators use backslash (\\)\n\n";
  } else {
    return "";
  }
  return "**Important Notes**:\n" + lines;
}

}  // namespace

// Example: lsb_release printing "Description:\tFoo 2" yields "Foo 2". The result is never empty,
// because when both sources fail it is "Linux".
std::string detectOSVersion(const EnvironmentSources& sources) {
  if (auto name = osReleaseName(sources.osReleasePath)) return *name;
  auto lsb = run(sources, {"lsb_release", "-d"});
  if (lsb.ok()) {
    size_t colon = lsb->find(':');
    if (colon != std::string::npos)
      return text::trimSpace(std::string_view(*lsb).substr(colon + 1));
  }
  return "Linux";
}

std::string detectKernelVersion(const EnvironmentSources& sources) {
  auto out = run(sources, {"uname", "-r"});
  return out.ok() ? text::trimSpace(*out) : "";
}

EnvironmentInfo GetEnvironmentInfo(const EnvironmentSources& sources) {
  EnvironmentInfo info;
  info.OS = platformOS();
  info.Architecture = platformArchitecture();
  info.Shell = "bash";
  info.OSVersion = detectOSVersion(sources);
  info.KernelVersion = detectKernelVersion(sources);
  info.HomeDir = envOrEmpty("HOME");
  info.WorkingDir = workingDir();
  info.User = envOrEmpty("USER");
  // USERNAME is tried only when USER is unset or empty.
  if (info.User.empty()) info.User = envOrEmpty("USERNAME");
  info.Hostname = hostname();
  return info;
}

// The OS line is always written. Every other line is skipped when its field is empty, and the user
// line gains "@host" only when both user and host are known.
std::string EnvironmentInfo::FormatEnvironmentPrompt() const {
  std::string out = "## Environment Information\n\n";
  out += "You are running in the following environment:\n\n";
  out += "- **Operating System**: " + OSVersion;
  if (!Architecture.empty()) out += " (" + Architecture + ")";
  out += "\n";
  if (!KernelVersion.empty()) out += "- **Kernel**: " + KernelVersion + "\n";
  if (!Shell.empty()) out += "- **Shell**: " + Shell + "\n";
  if (!User.empty()) {
    out += "- **User**: " + User;
    if (!Hostname.empty()) out += "@" + Hostname;
    out += "\n";
  }
  if (!WorkingDir.empty()) out += "- **Current Directory**: " + WorkingDir + "\n";
  out += "\n";
  // distributionNotes adds either nothing or a block that ends in a blank line, so the guidelines
  // heading stays separated either way.
  out += distributionNotes(*this);
  out +=
      "**Response Guidelines**:\n"
      "- Keep responses concise and practical\n"
      "- Provide commands that work in the current environment\n"
      "- Use absolute paths when referencing the working directory\n"
      "- Explain complex operations briefly but clearly\n"
      "- Focus on solutions that work on this specific OS\n\n";
  return out;
}

}  // namespace tovi::config
