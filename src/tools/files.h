// Internal: whole-file reads and writes with error texts that name the operation, the
// path and the system's reason ("open /x: no such file or directory").
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tovi::tools {

struct BoundedRead {
  std::string data;
  bool truncated = false;  // the file had more than the limit
  size_t remaining = 0;    // bytes left out, when the file's size is known
  size_t size = 0;         // the file's size when it was opened
};

// At most limit bytes from the start of a regular file. Anything else is refused
// without waiting for it: a FIFO, socket or device fails with
// "not a regular file: PATH (fifo)", a directory with "read PATH: is a directory".
Result<BoundedRead> readFileBounded(const std::string& path, size_t limit);

// The kind of a file that is not regular ("fifo", "socket", "character device", ...);
// empty for a regular file.
std::string specialFileKind(mode_t mode);

// Replaces the content of path without ever leaving it half written: the new content
// goes to a temporary file in the same directory, which is synced, given the original's
// mode and owner and renamed over it. Where a rename cannot be used (a bind-mounted file,
// a directory we may not write, an owner we cannot give, hard links that must stay
// shared) the file is rewritten in place, with its space reserved first so that a full
// disk fails before anything is changed. A new file gets newFileMode less the umask.
// Symbolic links are followed. Parent directories are not created.
Error replaceFile(const std::string& path, std::string_view content, mode_t newFileMode = 0644);

// Creates dir and its missing parents with permission bits 0755.
Error makeDirs(const std::string& dir);

// The errno after a failed stat or open names a missing file.
bool isNotExist(const Error& err);

// How much of the start of a content decides whether it is binary.
inline constexpr size_t kBinaryProbeSize = 8192;

// What kind of binary content this is ("ELF executable", "gzip compressed data",
// "binary data"), judged from its first kBinaryProbeSize bytes: a NUL byte or mostly
// bytes that are not text make it binary. nullopt for text.
std::optional<std::string> binaryKind(std::string_view content);

// The one line that stands for binary content: what, its size and its kind.
std::string binaryNote(std::string_view what, size_t size, const std::string& kind);

}  // namespace tovi::tools
