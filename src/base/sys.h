// Small helpers around system calls, shared by everything that starts programs, writes
// to descriptors or reports an operating-system error.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tovi::sys {

// The system's text for an errno value, lower-cased at the start like every error text
// here ("no such file or directory").
std::string errnoText(int err);

// A regular file we may execute.
bool isExecutableFile(const std::string& path);

// NUL-terminated pointer array over the strings, for exec-style calls; valid while v is.
std::vector<char*> cStrings(std::vector<std::string>& v);

// The environment a child gets: base (nullopt = ours) with each NAME=value of overrides
// replacing any entry of the same name and placed last.
std::vector<std::string> buildEnvironment(const std::optional<std::vector<std::string>>& base,
                                          const std::vector<std::string>& overrides);

// name itself when it holds a '/', else the first executable name in the directories of
// pathValue (an empty entry meaning the current directory); nullopt when none is.
std::optional<std::string> lookPath(const std::string& name, std::string_view pathValue);

// Writes all of bytes, retrying after interruptions and waiting on a non-blocking
// descriptor that is full. The error holds the system's text.
Error writeAll(int fd, std::string_view bytes);

// Replaces the file at path with content through a temporary file in the same directory,
// written with mode, synced and renamed over it, so that a crash or a full disk leaves
// the previous file whole. No temporary file stays behind on failure.
Error writeFileAtomic(const std::string& path, std::string_view content, mode_t mode);
// The same, with the content written by write to the temporary file's descriptor, for
// content too large to hold twice in memory.
Error writeFileAtomicWith(const std::string& path, mode_t mode,
                          const std::function<Error(int fd)>& write);

// Spawn attributes for a child that starts clean: every signal at its default action and
// none blocked, whatever this process has set up. flags adds POSIX_SPAWN_SETSID or
// POSIX_SPAWN_SETPGROUP (with process group 0: a new group led by the child).
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short flags);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Starts program (a path) with argv and env as the leader of a new session whose
// controlling terminal, standard input, output and error is the terminal at slavePath,
// in dir (empty = ours), inheriting no other descriptors and starting clean
// (SpawnAttributes). "fork/exec <program>: <reason>" when it cannot start.
Result<pid_t> spawnOnTerminal(const std::string& program, std::vector<std::string> argv,
                              std::vector<std::string> env, const std::string& slavePath,
                              const std::string& dir = "");

}  // namespace tovi::sys
