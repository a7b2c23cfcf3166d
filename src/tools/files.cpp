#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "base/fd.h"
#include "base/sys.h"
#include "base/text.h"
#include "tools/log.h"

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

Error notRegular(std::string_view path, mode_t mode) {
  return Error(fmt::format("not a regular file: {} ({})", path, specialFileKind(mode)));
}

using sys::Fd;

std::string dirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string lastElement(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's file-creation mask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t currentUmask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

// Failures that mean "no temporary file here", as opposed to a full or broken disk.
bool tempRefused(int err) {
  return err == EACCES || err == EPERM || err == ENAMETOOLONG;
}

// Failures of rename that mean "this file cannot be replaced by another one".
bool renameRefused(int err) {
  return err == EBUSY || err == EXDEV || err == EPERM || err == EACCES;
}

Error writeAt(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return Error(sys::errnoText(n < 0 ? errno : EIO));
  }
  return Error();
}

// Rewrites target where it stands. The space is reserved before the first byte changes,
// so a full disk refuses the write while the old content is still whole.
Error writeInPlace(const std::string& path, const std::string& target, std::string_view content,
                   bool create, mode_t newFileMode) {
  // Non-blocking, so that a FIFO put in the file's place meanwhile fails instead of
  // waiting for a reader.
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0);
  Fd fd(::open(target.c_str(), flags, newFileMode));
  if (fd.get() < 0) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  if (!content.empty() &&
      ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0) {
    int e = errno;
    // File systems without reservations are written all the same.
    if (e != EOPNOTSUPP && e != ENOSYS && e != EINVAL) {
      return Error(fmt::format("write {}: {} (the file is unchanged)", path, sys::errnoText(e)));
    }
  }
  if (Error err = writeAt(fd.get(), content)) {
    return Error(fmt::format("write {}: {}", path, err.message()));
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) {
    return pathError("truncate", path, errno);
  }
  if (::fsync(fd.get()) != 0) return pathError("sync", path, errno);
  if (::close(fd.release()) != 0) return pathError("close", path, errno);
  return Error();
}

enum class TempOutcome { Replaced, UseInPlace, Failed };

// Writes a temporary file beside target and renames it over target.
TempOutcome replaceThroughTemp(const std::string& path, const std::string& target,
                               std::string_view content, const struct stat* old,
                               mode_t newFileMode, Error& err) {
  std::string tmp = dirName(target) + "/." + lastElement(target) + ".tovi-XXXXXX";
  int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (raw < 0) {
    int e = errno;
    if (old && tempRefused(e)) return TempOutcome::UseInPlace;
    err = pathError("open", path, e);
    return TempOutcome::Failed;
  }
  Fd fd(raw);
  auto fail = [&](Error e) {
    ::unlink(tmp.c_str());
    err = std::move(e);
    return TempOutcome::Failed;
  };
  auto unchanged = [&](std::string_view op, const std::string& reason) {
    return Error(fmt::format("{} {}: {}{}", op, path, reason, old ? " (the file is unchanged)" : ""));
  };
  if (Error werr = sys::writeAll(fd.get(), content)) return fail(unchanged("write", werr.message()));
  if (::fsync(fd.get()) != 0) return fail(unchanged("sync", sys::errnoText(errno)));
  if (old) {
    struct stat now {};
    if (::fstat(fd.get(), &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
      // Replacing the file would hand it to us; writing in place keeps its owner.
      ::unlink(tmp.c_str());
      return TempOutcome::UseInPlace;
    }
  }
  mode_t mode = old ? (old->st_mode & 07777) : (newFileMode & ~currentUmask() & 07777);
  if (::fchmod(fd.get(), mode) != 0) return fail(unchanged("chmod", sys::errnoText(errno)));
  if (::close(fd.release()) != 0) return fail(unchanged("close", sys::errnoText(errno)));
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    if (old && renameRefused(e)) return TempOutcome::UseInPlace;
    err = unchanged("rename", sys::errnoText(e));
    return TempOutcome::Failed;
  }
  // Makes the new name durable too; a directory that cannot be synced changes nothing.
  Fd dir(::open(dirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return TempOutcome::Replaced;
}

// Whether the bytes from i on start a valid UTF-8 character; advances i either way.
bool validRune(std::string_view s, size_t& i) {
  size_t start = i;
  char32_t r = text::decodeRune(s, i);
  return !(r == 0xFFFD && i - start == 1);
}

std::string magicKind(std::string_view c) {
  struct Magic {
    std::string_view prefix;
    const char* kind;
  };
  static constexpr Magic kMagic[] = {
      {"\x7f" "ELF", "ELF executable or library"},
      {"\x1f\x8b", "gzip compressed data"},
      {"PK\x03\x04", "Zip archive"},
      {"\x89PNG", "PNG image"},
      {"\xff\xd8\xff", "JPEG image"},
      {"GIF8", "GIF image"},
      {"%PDF", "PDF document"},
      {"BZh", "bzip2 compressed data"},
      {std::string_view("\xfd" "7zXZ\0", 6), "XZ compressed data"},
      {"\x28\xb5\x2f\xfd", "Zstandard compressed data"},
      {"7z\xbc\xaf\x27\x1c", "7-zip archive"},
      {std::string_view("SQLite format 3\0", 16), "SQLite database"},
      {"!<arch>\n", "ar archive"},
      {"\xed\xab\xee\xdb", "RPM package"},
      {"\xca\xfe\xba\xbe", "Java class or Mach-O binary"},
      {"MZ", "DOS/Windows executable"},
  };
  for (const auto& m : kMagic) {
    if (c.substr(0, m.prefix.size()) == m.prefix) return m.kind;
  }
  if (c.size() > 262 && c.substr(257, 5) == "ustar") return "tar archive";
  std::string_view probe = c.substr(0, kBinaryProbeSize);
  if (!probe.empty() && probe.find_first_not_of('\0') == std::string_view::npos) {
    return "zero bytes";
  }
  return "binary data";
}

}  // namespace

bool isNotExist(const Error& err) {
  auto* e = as<PathError>(err);
  return e && e->errnum == ENOENT;
}

std::string specialFileKind(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  return "special file";
}

Result<BoundedRead> readFileBounded(const std::string& path, size_t limit) {
  // Examined before opening: opening a device can have effects of its own (a tape
  // rewinds), and opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return pathError("open", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  // Non-blocking as well, in case the file was swapped for something else meanwhile;
  // pseudo files such as /proc/kmsg honour it too.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return pathError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return pathError("read", path, errno);
  if (S_ISDIR(st.st_mode)) return pathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);
  BoundedRead out;
  out.size = static_cast<size_t>(st.st_size);
  if (st.st_size > 0) out.data.reserve(std::min(static_cast<size_t>(st.st_size), limit));
  char buf[65536];
  for (;;) {
    size_t want = std::min(sizeof buf, limit + 1 - std::min(out.data.size(), limit));
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    out.data.append(buf, static_cast<size_t>(n));
    if (out.data.size() > limit) {
      out.data.resize(limit);
      out.truncated = true;
      struct stat now {};
      if (::fstat(fd.get(), &now) == 0 && static_cast<size_t>(now.st_size) > limit) {
        out.remaining = static_cast<size_t>(now.st_size) - limit;
      }
      break;
    }
  }
  // Pseudo files report a size of 0 and still have content.
  out.size = std::max(out.size, out.data.size() + out.remaining);
  return out;
}

Error replaceFile(const std::string& path, std::string_view content, mode_t newFileMode) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    // A dangling link is written through, creating the file it names.
    if (!real) return writeInPlace(path, path, content, true, newFileMode);
    target = real;
    std::free(real);
  }
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return pathError("open", path, errno);
  if (exists && S_ISDIR(st.st_mode)) return pathError("open", path, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return notRegular(path, st.st_mode);

  // Hard links must keep sharing the content, which only a write in place does.
  if (exists && st.st_nlink > 1) return writeInPlace(path, target, content, false, newFileMode);
  Error err;
  switch (replaceThroughTemp(path, target, content, exists ? &st : nullptr, newFileMode, err)) {
    case TempOutcome::Replaced:
      return Error();
    case TempOutcome::Failed:
      return err;
    case TempOutcome::UseInPlace:
      logDebug("rewriting {} in place: it cannot be replaced by a new file", path);
      return writeInPlace(path, target, content, false, newFileMode);
  }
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

std::optional<std::string> binaryKind(std::string_view content) {
  std::string_view probe = content.substr(0, kBinaryProbeSize);
  bool binary = probe.find('\0') != std::string_view::npos;
  if (!binary && !probe.empty()) {
    size_t odd = 0;
    for (size_t i = 0; i < probe.size();) {
      auto c = static_cast<unsigned char>(probe[i]);
      if (c < 0x80) {
        bool control = (c < 0x20 && std::strchr("\t\n\r\f\v\b\x1b", c) == nullptr) || c == 0x7f;
        if (control) ++odd;
        ++i;
        continue;
      }
      // A character cut by the end of the probe is not held against the content.
      size_t start = i;
      if (!validRune(probe, i) && start + 4 < probe.size()) ++odd;
    }
    // Text in a legacy 8-bit encoding has a few odd bytes; compressed or machine data
    // has them everywhere.
    binary = odd * 10 > probe.size() * 3;
  }
  if (!binary) return std::nullopt;
  return magicKind(content);
}

std::string binaryNote(std::string_view what, size_t size, const std::string& kind) {
  return fmt::format("[{} not shown: {} bytes, {}]", what, size, kind);
}

}  // namespace tovi::tools
