/*
 * Keeps the hash-chained audit trail on disk. append locks the file across processes and links
 * each new record to the digest of the last line on disk. When the file would pass its size limit,
 * append rotates it and carries the rotated file's last line into the new file, so the chain runs
 * on unbroken. readLastLine finds that line by reading backwards from the end. verifyFiles joins
 * the rotated files oldest first so verifyChain can check every link in one pass.
 */
#include "audit/audit_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audit/sha256.h"
#include "base/fd.h"
#include "base/sys.h"

namespace tovi::audit {

namespace {

// Chunk size for reading the log backwards; a last line longer than this is read over several
// chunks.
constexpr size_t kTailChunk = 64 * 1024;

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
Error sysError(const std::string& what, const std::string& path) {
  return Error(fmt::format("{} {}: {}", what, path, sys::errnoText(errno)));
}

// Creates each missing directory of path, owner-only; existing ones are left as they are.
Error makeDirs(const std::filesystem::path& dir) {
  // Recursion ends at the empty parent of a relative path. An existing path that is not a
  // directory is refused rather than replaced.
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error(fmt::format("audit log directory {} is not a directory", dir.string()));
  }
  if (Error err = makeDirs(dir.parent_path()); err) return err;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return sysError("cannot create audit log directory", dir.string());
  }
  return {};
}

using sys::Fd;

// The last line of an open file, read backwards in chunks until its start is found.
Result<std::string> readLastLine(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(sys::errnoText(errno));
  off_t end = st.st_size;
  std::string tail;
  while (end > 0) {
    // The last chunk read may be shorter: a 100 KiB file is read as 64 KiB from offset 36 KiB,
    // then its first 36 KiB.
    size_t n = static_cast<size_t>(std::min<off_t>(end, static_cast<off_t>(kTailChunk)));
    std::string chunk(n, '\0');
    ssize_t got = ::pread(fd, chunk.data(), n, end - static_cast<off_t>(n));
    if (got != static_cast<ssize_t>(n)) return Error("short read of the audit log");
    tail.insert(0, chunk);
    end -= static_cast<off_t>(n);
    // One newline ends the last line; a second one before it starts it.
    size_t body = tail.size() - (tail.back() == '\n' ? 1 : 0);
    // Example: for "x\ny\n" body is 3 and the newline at index 1 is found, so reading stops; a
    // file holding a single line is read down to offset 0.
    if (body > 0 && tail.find_last_of('\n', body - 1) != std::string::npos) break;
  }
  return lastLine(tail);
}

// Index 0 is the live file itself, so the indices 0 to kKeptFiles-1 name every kept file.
std::string rotatedName(const std::string& path, int n) {
  return n == 0 ? path : fmt::format("{}.{}", path, n);
}

}  // namespace

std::string defaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/tovi/audit.jsonl";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/tovi/audit.jsonl";
}

std::string lastLine(std::string_view text) {
  // Example: "a\nb\n" gives "b", and "\n" gives an empty string.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty()) return "";
  size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

AuditFile::AuditFile(std::string path, int64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes > 0 ? maxBytes : kDefaultMaxBytes) {}

// Shifts each file one place up, oldest first, so no rename overwrites a file not yet moved. With
// five kept files, .4 is removed, then .3 becomes .4, and so on down to the live file becoming .1.
// Names that do not exist are skipped.
Error AuditFile::rotate() {
  std::error_code ec;
  std::filesystem::remove(rotatedName(path_, kKeptFiles - 1), ec);
  for (int n = kKeptFiles - 2; n >= 0; --n) {
    std::filesystem::rename(rotatedName(path_, n), rotatedName(path_, n + 1), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Error(fmt::format("cannot rotate audit log {}: {}", path_, ec.message()));
    }
  }
  return {};
}

Error AuditFile::append(json::OrderedJson record) {
  std::lock_guard lock(mu_);
  if (Error err = makeDirs(std::filesystem::path(path_).parent_path()); err) return err;
  // Another process may rotate between our open and our lock; then the name points to a
  // new file and the open one is reopened.
  std::string carried;  // the last line of the file just rotated away
  // The Fd closes at the end of each pass, which releases the lock on a file that was found
  // rotated or was just rotated away.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return sysError("cannot open audit log", path_);
    if (::flock(fd.get(), LOCK_EX) != 0) return sysError("cannot lock audit log", path_);
    struct stat open {
    }, named{};
    if (::fstat(fd.get(), &open) != 0) return sysError("cannot read audit log", path_);
    // A different inode means the name now points to another file than the one opened; writing
    // would put the line into a rotated file.
    if (::stat(path_.c_str(), &named) != 0 || named.st_ino != open.st_ino ||
        named.st_dev != open.st_dev) {
      continue;
    }
    // A second, read-only descriptor is needed because fd was opened write-only.
    Fd reader(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (reader.get() < 0) return sysError("cannot read audit log", path_);
    auto prev = readLastLine(reader.get());
    if (!prev.ok()) return wrap("cannot read audit log " + path_, prev.error());
    // An empty file made by this call's own rotation links to the line carried from the file it
    // replaced, so the chain continues across files.
    if (prev->empty()) *prev = carried;
    record["prev_sha256"] = prev->empty() ? std::string() : sha256Hex(*prev);
    std::string line = json::dump(record) + "\n";
    // Example: with the default of 10485760 bytes, a 10485700-byte file and a 100-byte line rotate
    // first. An empty file always takes the line, however long.
    if (open.st_size > 0 && open.st_size + static_cast<int64_t>(line.size()) > maxBytes_) {
      if (Error err = rotate(); err) return err;
      carried = *prev;
      continue;
    }
    if (Error err = sys::writeAll(fd.get(), line); err) {
      // A partial line would break every later link; cut it off again.
      (void)::ftruncate(fd.get(), open.st_size);
      return wrap("cannot write audit log " + path_, err);
    }
    if (::fdatasync(fd.get()) != 0) {
      // The error is built before ftruncate so that its errno is the sync's.
      Error err = sysError("cannot write audit log", path_);
      (void)::ftruncate(fd.get(), open.st_size);
      return err;
    }
    return {};
  }
  return Error("audit log " + path_ + " keeps changing under us");
}

// Lines are split on '\n'. A final newline leaves no empty record, but an empty line inside the
// text fails as not JSON. The previous line's raw text is hashed, as append hashes it.
Error verifyChain(std::string_view text) {
  std::string prev;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    auto doc = json::parse(line);
    if (!doc.ok() || !doc->is_object()) {
      return Error(fmt::format("line {}: not a JSON record", lineNo));
    }
    auto link = doc->find("prev_sha256");
    if (link == doc->end() || !link->is_string()) {
      return Error(fmt::format("line {}: no prev_sha256", lineNo));
    }
    if (lineNo > 1 && link->get<std::string>() != sha256Hex(prev)) {
      return Error(fmt::format("line {}: prev_sha256 does not match the line before", lineNo));
    }
    prev = std::string(line);
  }
  return {};
}

Error verifyFiles(const std::string& path) {
  std::string all;
  // Runs oldest first, ending with the live file at index 0; missing files are skipped. Each
  // appended line ends in a newline, so the joined text keeps records apart. Line numbers in a
  // failure count across all the joined files.
  for (int n = kKeptFiles - 1; n >= 0; --n) {
    std::ifstream in(rotatedName(path, n), std::ios::binary);
    if (!in) continue;
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return verifyChain(all);
}

}  // namespace tovi::audit
