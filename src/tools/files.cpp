#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/sys.h"

namespace tovi::tools {
namespace {

// A path error that remembers its errno, so callers can tell a missing file apart.
class PathError : public ErrorInfo {
 public:
  PathError(std::string_view op, std::string_view path, int err)
      : ErrorInfo(fmt::format("{} {}: {}", op, path, sys::errnoText(err))), errnum(err) {}
  int errnum;
};

Error pathError(std::string_view op, std::string_view path, int err) {
  return Error::of<PathError>(op, path, err);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

bool isNotExist(const Error& err) {
  auto* e = as<PathError>(err);
  return e && e->errnum == ENOENT;
}

Result<BoundedRead> readFileBounded(const std::string& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  BoundedRead out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    out.data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  }
  char buf[65536];
  for (;;) {
    size_t want = std::min(sizeof buf, limit + 1 - std::min(out.data.size(), limit));
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    out.data.append(buf, static_cast<size_t>(n));
    if (out.data.size() > limit) {
      out.data.resize(limit);
      out.truncated = true;
      struct stat now {};
      if (::fstat(fd.get(), &now) == 0 && S_ISREG(now.st_mode) &&
          static_cast<size_t>(now.st_size) > limit) {
        out.remaining = static_cast<size_t>(now.st_size) - limit;
      }
      break;
    }
  }
  return out;
}

Error writeWholeFile(const std::string& path, const std::string& content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return pathError("open", path, errno);
  if (Error err = sys::writeAll(fd.get(), content)) {
    return Error(fmt::format("write {}: {}", path, err.message()));
  }
  if (::close(fd.release()) != 0) return pathError("close", path, errno);
  return Error();
}

Error makeDirs(const std::string& dir) {
  if (dir.empty()) return Error();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return pathError("mkdir", dir, ENOTDIR);
  }
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirs(dir.substr(0, slash))) return err;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return pathError("mkdir", dir, errno);
  return Error();
}

}  // namespace tovi::tools
