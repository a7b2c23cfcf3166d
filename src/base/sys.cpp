/*
 * Thin wrappers over the system calls used to start programs and write files. lookPath and
 * buildEnvironment prepare a program path and an environment. cStrings turns string lists into the
 * null-terminated arrays that posix_spawn takes, and SpawnAttributes resets signals;
 * spawnOnTerminal uses both. writeFileAtomic passes writeAll to writeFileAtomicWith, which does
 * the temporary-file, sync and rename steps.
 */
#include "base/sys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace tovi::sys {

// Only the first character is lower-cased. The cast through unsigned char keeps tolower defined
// for bytes above 0x7F.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// stat follows symbolic links, so a link to an executable counts. S_ISREG rejects directories,
// which also carry execute bits.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The pointers go stale once v's strings change or v is resized. The extra reserved slot holds the
// terminating null.
std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> buildEnvironment(const std::optional<std::vector<std::string>>& base,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  if (base) {
    env = *base;
  } else {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  for (const auto& entry : overrides) {
    auto eq = entry.find('=');
    // The key keeps its '=', so the override PATH=/bin removes PATH=/usr/bin but not PATHEXT=x.
    // The erase also covers overrides already appended, so the last override of a name wins.
    std::string key = entry.substr(0, eq == std::string::npos ? entry.size() : eq + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
    env.push_back(entry);
  }
  return env;
}

std::optional<std::string> lookPath(const std::string& name, std::string_view pathValue) {
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  // Looping while start <= size lets a trailing empty entry count. For "a:" it tries a/name and
  // then ./name; an empty pathValue tries only ./name.
  while (start <= pathValue.size()) {
    size_t end = pathValue.find(':', start);
    if (end == std::string_view::npos) end = pathValue.size();
    std::string candidate =
        end > start ? std::string(pathValue.substr(start, end - start)) : std::string(1, '.');
    candidate.push_back('/');
    candidate.append(name);
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Error writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full non-blocking descriptor gets up to one second to drain, then the write is retried.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    // A write that returns zero sets no errno, so EIO's text is reported instead.
    return Error(errnoText(n < 0 ? errno : EIO));
  }
  return {};
}

Error writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  return writeFileAtomicWith(path, mode, [content](int fd) { return writeAll(fd, content); });
}

Error writeFileAtomicWith(const std::string& path, mode_t mode,
                          const std::function<Error(int fd)>& write) {
  // The temporary file sits in path's directory, so the rename below replaces path in one step.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Error(fmt::format("open {}: {}", path, errnoText(errno)));
  Error err;
  // mkstemp creates the file for the owner only; mode is applied before anything is written.
  if (::fchmod(fd, mode) != 0) {
    err = Error(fmt::format("chmod {}: {}", tmp, errnoText(errno)));
  } else if (Error werr = write(fd)) {
    err = wrap(fmt::format("write {}", path), werr);
  } else if (::fsync(fd) != 0) {
    err = Error(fmt::format("sync {}: {}", path, errnoText(errno)));
  }
  // The descriptor is closed on every path. A close failure counts only when nothing failed
  // earlier, so the first error is the one returned.
  if (::close(fd) != 0 && !err) err = Error(fmt::format("close {}: {}", path, errnoText(errno)));
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = Error(fmt::format("rename {}: {}", path, errnoText(errno)));
  }
  if (err) ::unlink(tmp.c_str());
  return err;
}

SpawnAttributes::SpawnAttributes(short flags) {
  // SETSIGDEF and SETSIGMASK are always added to flags below, so these two sets apply whatever
  // flags the caller passes.
  posix_spawnattr_init(&attr_);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr_, &all);
  posix_spawnattr_setsigmask(&attr_, &none);
  if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr_, 0);
  posix_spawnattr_setflags(
      &attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

SpawnAttributes::~SpawnAttributes() {
  posix_spawnattr_destroy(&attr_);
}

Result<pid_t> spawnOnTerminal(const std::string& program, std::vector<std::string> argv,
                              std::vector<std::string> env, const std::string& slavePath,
                              const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened by the new session's leader, the slave becomes its controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, slavePath.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  // Every descriptor from 3 up is closed in the child, leaving it only the terminal.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  SpawnAttributes attr(POSIX_SPAWN_SETSID);
  // cStrings needs mutable strings, which is why argv and env are taken by value. The pointer
  // arrays stay valid until posix_spawn returns.
  auto cargv = cStrings(argv);
  auto cenv = cStrings(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, attr.get(), cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno, so rc is what goes to
  // errnoText.
  if (rc != 0) return Error("fork/exec " + program + ": " + errnoText(rc));
  return pid;
}

}  // namespace tovi::sys
