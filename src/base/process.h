// Child processes started from an argument list (never through a shell unless the
// caller names one), with working directory, environment and pipes; killed when
// their context ends.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tovi {

struct ProcessOptions {
  std::vector<std::string> args;  // args[0] is the program, looked up in PATH
  std::string dir;                // working directory; empty = inherit
  // Full environment as NAME=value entries; nullopt = inherit ours.
  std::optional<std::vector<std::string>> env;
  // Entries appended to the (inherited or given) environment, overriding same names.
  std::vector<std::string> extraEnv;
  bool combineOutput = false;  // stderr into the stdout pipe, in write order
  std::string input;           // written to stdin, then stdin is closed
  size_t outputLimit = 0;      // 0 = unlimited; otherwise keep at most this many bytes per stream
  // With a limit: keep the most recent bytes instead of the first ones.
  bool keepTail = false;
  // The child leads a session of its own, without a controlling terminal, and inherits
  // no descriptors but its standard ones: nothing it runs can read from or write to our
  // terminal, or be stopped by it, whatever it tries.
  bool detached = false;
};

struct ProcessOutput {
  int exitCode = 0;  // -1 when ended by a signal
  int signal = 0;    // the signal that ended it, 0 otherwise
  std::string out;   // stdout (and stderr when combined)
  std::string err;   // stderr when not combined
  bool truncated = false;
  size_t outDropped = 0;  // bytes of each stream left out by the limit
  size_t errDropped = 0;
  bool success() const { return exitCode == 0 && signal == 0; }
};

// "exit status 3", "signal: killed"; empty for success.
Error exitError(const ProcessOutput& out);

// Runs to completion. Fails when the program cannot be started (the text names it:
// exec: "rpm": executable file not found in $PATH) or when ctx ends first (the child is
// killed, the error is ctx.err()). A non-zero exit is not a failure here: check
// success() or exitError().
Result<ProcessOutput> runProcess(const Context& ctx, const ProcessOptions& opts);

// As runProcess, but out keeps what was captured even when ctx ends first (then the
// error is ctx.err()); for callers that report a killed command's output.
Error runProcessCapture(const Context& ctx, const ProcessOptions& opts, ProcessOutput& out);

// A started child with its pipe ends, for long-lived children that speak over stdio.
class Process {
 public:
  struct Pipes {
    bool in = true, out = true, err = true;
  };
  static Result<std::unique_ptr<Process>> start(const ProcessOptions& opts, Pipes pipes);
  ~Process();  // kills and reaps a child that is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  int stdinFd() const { return in_; }
  int stdoutFd() const { return out_; }
  int stderrFd() const { return err_; }
  void closeStdin();

  // Sends sig to the child's process group.
  void kill(int sig) const;
  // Waits for the child to end; returns its exit code (-1 for a signal) and sets signal.
  int wait(int* signal = nullptr);
  // Non-blocking: true and the status when the child has ended.
  bool tryWait(int* exitCode, int* signal = nullptr);

 private:
  Process() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  int exitCode_ = 0, signal_ = 0;
};

}  // namespace tovi
