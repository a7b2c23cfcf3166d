// The basic host tools: read_file, write_file and execute_command.
#pragma once

#include <cstddef>

#include "tools/registry.h"

namespace tovi::tools {

struct FileReadParams {
  std::string FilePath;
};

struct FileWriteParams {
  std::string FilePath;
  std::string Content;
};

struct CommandExecParams {
  std::string Command;
  std::string WorkDir;  // empty: the program's current directory
  int Timeout = 0;      // seconds; below 1 means the default, above the maximum the maximum
};

// read_file returns at most this much of a file; the rest is replaced by a note.
inline constexpr size_t kReadFileLimit = 1024 * 1024;
// execute_command keeps at most this much of a command's most recent output.
inline constexpr size_t kCommandOutputLimit = 1024 * 1024;
inline constexpr int kDefaultCommandTimeout = 30;
inline constexpr int kMaxCommandTimeout = 300;

// The seconds a command may run: below 1 means the default, above the maximum the maximum.
int commandTimeout(int requested);

// Relative paths, and commands without a work_dir, start from workDir (null: our own
// current directory).
Tool FileReadTool(WorkDirRef workDir = nullptr);
Tool FileWriteTool(WorkDirRef workDir = nullptr);
Tool CommandExecTool(WorkDirRef workDir = nullptr);

// read_file, write_file and execute_command, in that order.
void RegisterBuiltinTools(Registry& registry, WorkDirRef workDir = nullptr);

}  // namespace tovi::tools
