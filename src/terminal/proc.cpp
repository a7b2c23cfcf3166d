/*
 * Reads Linux /proc stat files. readProcStat parses one process's state, parent, process group and
 * session, and allProcStats runs it over every all-digit /proc entry, skipping any whose stat
 * cannot be read or parsed.
 */
#include "terminal/proc.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tovi::terminal {

std::optional<ProcStat> readProcStat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // pid (comm) state ppid pgrp session ...: the name may hold anything, so read after its
  // last ')'.
  size_t close = line.rfind(')');
  // Without a ')' the line is not in stat form, so nothing is returned.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcStat s;
  long ppid = 0, pgrp = 0, session = 0;
  if (!(rest >> s.state >> ppid >> pgrp >> session)) return std::nullopt;
  s.pid = pid;
  s.ppid = static_cast<pid_t>(ppid);
  s.pgrp = static_cast<pid_t>(pgrp);
  s.session = static_cast<pid_t>(session);
  return s;
}

std::vector<ProcStat> allProcStats() {
  std::vector<ProcStat> all;
  std::error_code ec;
  // With ec, a /proc that cannot be opened yields an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    // Only all-digit names are processes; the check also keeps stol from throwing on names like
    // "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto s = readProcStat(static_cast<pid_t>(std::stol(name)))) all.push_back(*s);
  }
  return all;
}

}  // namespace tovi::terminal
