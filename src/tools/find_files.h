// find_files: files under a directory that match a glob pattern with "**", newest first.
#pragma once

#include <chrono>
#include <string>

#include "tools/registry.h"

namespace tovi::tools {

struct GlobToolParams {
  std::string Pattern;
  std::string DirPath;  // empty: "."
  bool CaseSensitive = false;
  bool RespectGitIgnore = false;  // true when the key is absent or null
};

struct FileEntry {
  std::string Path;
  std::chrono::system_clock::time_point ModTime;
};

Tool GlobTool(WorkDirRef workDir = nullptr);

}  // namespace tovi::tools
