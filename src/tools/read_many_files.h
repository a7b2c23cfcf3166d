// read_many_files: the text of several files found by glob patterns, concatenated with
// separators, within fixed bounds on count, size and binary content.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/registry.h"

namespace tovi::tools {

struct ReadManyFilesParams {
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
  bool Recursive = false;           // true when the key is absent or null
  bool UseDefaultExcludes = false;  // true when the key is absent or null
  bool RespectGitIgnore = false;    // true when the key is absent or null
};

inline constexpr size_t kMaxFileSize = 1024 * 1024;
inline constexpr size_t kMaxFiles = 100;

Tool ReadManyFilesTool(WorkDirRef workDir = nullptr);

}  // namespace tovi::tools
