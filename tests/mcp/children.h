// The processes whose parent is the running test, to show that nothing was left behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace tovi::mcp::testing {

inline std::set<pid_t> children() {
  std::set<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid()) {
      out.insert(pid);
    }
  }
  ::closedir(proc);
  return out;
}

// Waits up to ten seconds for the set of children to become `want` again.
inline std::set<pid_t> childrenSettleTo(const std::set<pid_t>& want) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::set<pid_t> now;
  do {
    now = children();
    if (now == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return now;
}

}  // namespace tovi::mcp::testing
