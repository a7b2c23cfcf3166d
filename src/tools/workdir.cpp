/*
 * Guards the shared directory with a mutex and joins relative tool paths onto it.
 */
#include "tools/workdir.h"

namespace tovi::tools {

void WorkDir::set(std::string dir) {
  std::lock_guard lock(mu_);
  dir_ = std::move(dir);
}

std::string WorkDir::Get() const {
  std::lock_guard lock(mu_);
  return dir_;
}

std::string resolvePath(const std::string& dir, const std::string& path) {
  if (dir.empty() || (!path.empty() && path[0] == '/')) return path;
  if (path.empty() || path == ".") return dir;
  // A single leading "./" is stripped: "./src" under "/home/u" gives "/home/u/src".
  std::string rel = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  return dir.back() == '/' ? dir + rel : dir + "/" + rel;
}

}  // namespace tovi::tools
