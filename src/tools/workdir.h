// The directory the agent's tools start from: the shell's current directory when the
// request began. One object is shared by every tool of an agent, sub-agents included.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace tovi::tools {

class WorkDir {
 public:
  // Set by the agent before a request runs; read by the tools while it runs.
  void set(std::string dir);
  // Empty: the program's own current directory.
  std::string Get() const;

 private:
  mutable std::mutex mu_;
  std::string dir_;
};

// path itself when it is absolute or dir is empty, otherwise dir/path.
std::string resolvePath(const std::string& dir, const std::string& path);

}  // namespace tovi::tools

namespace tovi::tools {

// How tools hold the shared directory; null means the program's own current directory.
using WorkDirRef = std::shared_ptr<const WorkDir>;

inline std::string currentDir(const WorkDirRef& wd) {
  return wd ? wd->Get() : std::string();
}

}  // namespace tovi::tools
