// Internal: whole-file reads and writes with error texts that name the operation, the
// path and the system's reason ("open /x: no such file or directory").
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace tovi::tools {

struct BoundedRead {
  std::string data;
  bool truncated = false;  // the file had more than the limit
  size_t remaining = 0;    // bytes left out, when the file's size is known
};

// At most limit bytes from the start of the file.
Result<BoundedRead> readFileBounded(const std::string& path, size_t limit);

// Creates (permission bits 0644 before the umask) or truncates path and writes content.
// Parent directories are not created.
Error writeWholeFile(const std::string& path, const std::string& content);

// Creates dir and its missing parents with permission bits 0755.
Error makeDirs(const std::string& dir);

// The errno after a failed stat or open names a missing file.
bool isNotExist(const Error& err);

}  // namespace tovi::tools
