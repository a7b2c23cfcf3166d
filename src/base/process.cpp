/*
 * Starts child processes with posix_spawn, each in its own process group or session, with optional
 * pipes on its standard streams. Process owns the pid and the parent's pipe ends. kill signals the
 * whole group, wait and tryWait reap once and cache the status, and the destructor kills and reaps
 * a child never waited for. runProcessCapture drives one run: it feeds the input, drains stdout
 * and stderr into size-bounded Capture buffers in a poll loop, and reaps under a mutex shared with
 * the cancellation callback.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/sys.h"

namespace tovi {

namespace {

// Resets to -1, so closing twice is harmless, for instance closeStdin followed by the destructor.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// SIGKILL gets a fixed wording. Other signals use strsignal's text with its first letter lowered,
// so "Terminated" becomes "signal: terminated". Exit code 0 with no signal gives an empty Error.
Error exitError(const ProcessOutput& out) {
  if (out.signal != 0) {
    if (out.signal == SIGKILL) return Error("signal: killed");
    std::string name = strsignal(out.signal);
    if (!name.empty())
      name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return Error("signal: " + name);
  }
  if (out.exitCode != 0) return Error(fmt::format("exit status {}", out.exitCode));
  return Error();
}

Result<std::unique_ptr<Process>> Process::start(const ProcessOptions& opts, Pipes pipes) {
  // The program is resolved against $PATH before any pipe exists, with an unset PATH searched as
  // empty, so a missing program costs no descriptors.
  if (opts.args.empty()) return Error("exec: no command");
  const char* pathEnv = std::getenv("PATH");
  auto path = sys::lookPath(opts.args[0], pathEnv ? pathEnv : "");
  if (!path) {
    return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", opts.args[0]));
  }

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {inPipe, outPipe, errPipe}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  };
  // Every end is O_CLOEXEC, so the child keeps only what the dup2 actions place on 0 to 2. With
  // combineOutput, stderr gets no pipe of its own.
  if ((pipes.in && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
      (pipes.out && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
      (pipes.err && !opts.combineOutput && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    // errno is saved first because the close calls in cleanup can change it.
    int e = errno;
    cleanup();
    return Error(fmt::format("pipe: {}", sys::errnoText(e)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A stream without a pipe is opened on /dev/null, so the child never inherits the parent's own
  // standard streams.
  auto stdioFrom = [&](int fd, int target, int flags) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  };
  stdioFrom(inPipe[0], 0, O_RDONLY);
  stdioFrom(outPipe[1], 1, O_WRONLY);
  // Without a stdout pipe, combined output falls to errPipe, which was never created here, so
  // stderr goes to /dev/null.
  if (opts.combineOutput && outPipe[1] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  } else {
    stdioFrom(errPipe[1], 2, O_WRONLY);
  }
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.dir.c_str());
  if (opts.detached) posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A session leader also leads its process group, so kill() reaches everything it started.
  sys::SpawnAttributes attr(opts.detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> args = opts.args;
  std::vector<std::string> env = sys::buildEnvironment(opts.env, opts.extraEnv);
  auto argv = sys::cStrings(args);
  auto envp = sys::cStrings(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &actions, attr.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    cleanup();
    // ENOENT can come from the chdir action as well as from exec. When the directory is missing,
    // the error names it instead of the program.
    if (rc == ENOENT && !opts.dir.empty() && ::access(opts.dir.c_str(), F_OK) != 0) {
      return Error(fmt::format("chdir {}: {}", opts.dir, sys::errnoText(rc)));
    }
    return Error(fmt::format("fork/exec {}: {}", *path, sys::errnoText(rc)));
  }

  auto proc = std::unique_ptr<Process>(new Process());
  proc->pid_ = pid;
  // The parent must drop the child's ends. A write end left open here would keep the reader from
  // ever seeing end of file.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  proc->in_ = inPipe[1];
  proc->out_ = outPipe[0];
  proc->err_ = errPipe[0];
  return proc;
}

// Pipes are closed first, then a child never reaped is killed and waited for, so no zombie
// outlives the object.
Process::~Process() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  if (!reaped_ && pid_ > 0) {
    kill(SIGKILL);
    wait();
  }
}

void Process::closeStdin() {
  closeFd(in_);
}

void Process::kill(int sig) const {
  if (!reaped_ && pid_ > 0) {
    // The negative pid signals the whole group. If that fails, the child alone is signalled.
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }
}

// A normal exit gives its code with signal 0; death by a signal gives exit code -1 and that
// signal's number.
static void decodeStatus(int status, int& exitCode, int& sig) {
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    sig = 0;
  } else if (WIFSIGNALED(status)) {
    exitCode = -1;
    sig = WTERMSIG(status);
  }
}

int Process::wait(int* signal) {
  if (!reaped_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    decodeStatus(status, exitCode_, signal_);
    reaped_ = true;
  }
  if (signal) *signal = signal_;
  return exitCode_;
}

bool Process::tryWait(int* exitCode, int* signal) {
  if (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // waitpid returns 0 while the child is still running; after reaping, later calls return the
    // cached status.
    if (r != pid_) return false;
    decodeStatus(status, exitCode_, signal_);
    reaped_ = true;
  }
  if (exitCode) *exitCode = exitCode_;
  if (signal) *signal = signal_;
  return true;
}

namespace {

// Bounds one captured stream: the first limit bytes, or the most recent ones.
struct Capture {
  std::string& buf;
  size_t& dropped;
  size_t limit;
  bool keepTail;
  bool& truncated;

  void append(const char* data, size_t n) {
    // A limit of 0 keeps everything. Note that the truncated flag is shared by both streams.
    if (limit == 0) {
      buf.append(data, n);
      return;
    }
    if (!keepTail) {
      // With limit 10, 8 bytes held and 5 arriving, 2 are taken, 3 dropped, and truncated is set.
      size_t take = buf.size() < limit ? std::min(n, limit - buf.size()) : 0;
      buf.append(data, take);
      dropped += n - take;
      if (take < n) truncated = true;
      return;
    }
    buf.append(data, n);
    // Trim only once the buffer is twice the limit, so each byte is moved at most once.
    if (buf.size() >= 2 * limit) trim();
  }

  void trim() {
    if (!keepTail || limit == 0 || buf.size() <= limit) return;
    size_t cut = buf.size() - limit;
    buf.erase(0, cut);
    dropped += cut;
    truncated = true;
  }
};

// Appends what a pipe has; false once it reaches end of file or fails.
bool drainInto(int fd, Capture& cap) {
  // The descriptor is non-blocking, so reads go on until EAGAIN; a read of 0 bytes is end of file.
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      cap.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

}  // namespace

Result<ProcessOutput> runProcess(const Context& ctx, const ProcessOptions& opts) {
  ProcessOutput result;
  if (Error err = runProcessCapture(ctx, opts, result)) return err;
  return result;
}

Error runProcessCapture(const Context& ctx, const ProcessOptions& opts, ProcessOutput& result) {
  // The result is reset so a reused struct never carries the previous run's output.
  result = ProcessOutput{};
  if (ctx.done()) return ctx.err();
  Process::Pipes pipes;
  // A stdin pipe is made only when there is input; otherwise the child reads /dev/null.
  pipes.in = !opts.input.empty();
  auto started = Process::start(opts, pipes);
  if (!started) return started.error();
  auto& proc = **started;

  // ended is set under killMu once the child is reaped, so the callback signals only a live pid.
  std::mutex killMu;
  bool ended = false;
  ScopedCallback killer(ctx, [&] {
    std::lock_guard lock(killMu);
    if (!ended) proc.kill(SIGKILL);
  });

  int outFd = proc.stdoutFd(), errFd = proc.stderrFd(), inFd = proc.stdinFd();
  for (int fd : {outFd, errFd, inFd}) {
    // Non-blocking ends let the drains and the write return EAGAIN instead of stalling the loop.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  Capture outCap{result.out, result.outDropped, opts.outputLimit, opts.keepTail, result.truncated};
  Capture errCap{result.err, result.errDropped, opts.outputLimit, opts.keepTail, result.truncated};
  size_t written = 0;
  bool outOpen = outFd >= 0, errOpen = errFd >= 0;
  int exitCode = 0, sig = 0;
  bool exited = false;
  while (outOpen || errOpen) {
    pollfd fds[3];
    nfds_t n = 0;
    if (outOpen) fds[n++] = {outFd, POLLIN, 0};
    if (errOpen) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // A 20 ms timeout; r == 0 means nothing was ready, which is when the loop checks whether the
    // child has ended.
    int r = ::poll(fds, n, 20);
    if (r < 0 && errno != EINTR) break;
    if (outOpen) outOpen = drainInto(outFd, outCap);
    if (errOpen) errOpen = drainInto(errFd, errCap);
    if (inFd >= 0) {
      ssize_t w = ::write(inFd, opts.input.data() + written, opts.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Stdin is closed after the last byte or on a hard error such as EPIPE, so the child sees
      // end of input.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == opts.input.size()) {
        proc.closeStdin();
        inFd = -1;
      }
    }
    if (r == 0 || (!outOpen && !errOpen)) {
      // A grandchild may keep the pipes open after the child itself has ended; what the
      // child wrote is already in the pipe, so read it and stop.
      std::lock_guard lock(killMu);
      if (proc.tryWait(&exitCode, &sig)) {
        ended = true;
        exited = true;
        if (outOpen) drainInto(outFd, outCap);
        if (errOpen) drainInto(errFd, errCap);
        break;
      }
    }
  }
  // Reaped under the lock, so the cancellation callback never signals a reaped (and
  // possibly reused) process id; polled, since the callback must not wait on a child.
  while (!exited) {
    {
      std::lock_guard lock(killMu);
      if (proc.tryWait(&exitCode, &sig)) {
        ended = true;
        exited = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // append trims only at twice the limit, so a buffer can end up to almost twice the limit, such
  // as 150 bytes for a limit of 100. This final trim keeps the last 100.
  outCap.trim();
  errCap.trim();
  result.exitCode = exitCode;
  result.signal = sig;
  // Cancellation overrides the exit status, though result still holds what was captured.
  if (ctx.done()) return ctx.err();
  return Error();
}

}  // namespace tovi
