// What the caller of execute_command on this thread wants around the command: a read-only
// sandbox for commands nobody looked at, and the exit status for the audit trail. The tool
// handler runs on its caller's thread, so a scope opened around Registry::Execute reaches
// it without a parameter the model could set.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovi::tools {

class CommandScope {
 public:
  // sandbox: the bwrap program to run the command under; empty: none.
  explicit CommandScope(std::string sandbox = {});
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // The exit status of the command that ran in the scope; absent when none ran or it
  // was ended by a signal.
  std::optional<int> exitStatus() const { return exitStatus_; }

  // For the command tool: the scope open on this thread, or null.
  static CommandScope* current();
  const std::string& sandbox() const { return sandbox_; }
  void setExitStatus(int status) { exitStatus_ = status; }

 private:
  std::string sandbox_;
  std::optional<int> exitStatus_;
  CommandScope* outer_;
};

// The arguments that run args under bwrap with the whole file system read-only, a private
// /tmp, and /dev and /proc of their own; dir (the command's working directory) stays
// reachable, read-only, even when it lies under /tmp.
std::vector<std::string> sandboxedArgs(const std::string& bwrap, const std::string& dir,
                                       const std::vector<std::string>& args);

struct SandboxProbe {
  std::string program;  // the bwrap that works; empty when none does
  std::string why;      // one line saying why not, when program is empty
};

// Finds bwrap on PATH and runs a trivial command under it once.
SandboxProbe probeSandbox();

}  // namespace tovi::tools
