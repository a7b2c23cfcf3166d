// What /proc says of a process: enough to find a shell's children, its session's members
// and a process's ancestry.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace tovi::terminal {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
};

// The process's stat line; empty when it is gone or unreadable.
std::optional<ProcStat> readProcStat(pid_t pid);
// Every process that can be read now.
std::vector<ProcStat> allProcStats();

}  // namespace tovi::terminal
