#include "terminal/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/sys.h"
#include "terminal/proc.h"

namespace tovi::terminal {

namespace {

constexpr const char* kBashNotFound = "bash not found: this application requires bash to run";
constexpr const char* kMasterPath = "/dev/ptmx";
// How far the reader thread gets ahead of the event loop before the shell has to wait.
constexpr size_t kReadAheadLimit = 256 * 1024;
constexpr uint16_t kInitialRows = 24;
constexpr uint16_t kInitialCols = 80;
// How long the shell gets to end on the hangup of the closed master before it is killed.
constexpr std::chrono::seconds kHangupGrace{2};
// Without a pidfd, how often a read waiting on the master looks whether the shell ended.
constexpr int kProcessPollMs = 200;
// What is still read after the shell ended: its last words, not a job that keeps writing.
constexpr size_t kMaxReadAfterEnd = 1024 * 1024;

logger::ModuleLogger moduleLog{"terminal"};

template <class... Args>
void logDebug(logger::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  moduleLog.Debug(f, std::forward<Args>(args)...);
}
template <class... Args>
void logWarn(logger::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  moduleLog.Warn(f, std::forward<Args>(args)...);
}
template <class... Args>
void logError(logger::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  moduleLog.Error(f, std::forward<Args>(args)...);
}

Error opError(std::string_view op, int err) {
  return Error(fmt::format("{} {}: {}", op, kMasterPath, sys::errnoText(err)));
}

Error closedError(std::string_view op) {
  return Error(fmt::format("{} {}: file already closed", op, kMasterPath));
}

// Whether pid has ended, without reaping it (its owner still waits for it).
bool processEnded(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;  // already reaped
  }
  return info.si_pid == pid;
}

int openProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Spawned {
  std::shared_ptr<MasterFile> file;
  pid_t pid = -1;
};

// Starts argv on a new pseudo-terminal as the leader of a new session. The slave is
// opened only in the child: as a session leader without a controlling terminal, opening
// it makes it the controlling terminal. Nothing of ours but the slave reaches the child.
Result<Spawned> spawnOnPty(std::vector<std::string> argv, std::vector<std::string> env) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Error(fmt::format("open {}: {}", kMasterPath, sys::errnoText(errno)));
  auto file = std::make_shared<MasterFile>(master);
  char slave[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slave, sizeof slave) != 0) {
    int e = errno;
    return Error(fmt::format("open pty slave: {}", sys::errnoText(e)));
  }

  std::string program = argv[0];
  auto pid = sys::spawnOnTerminal(program, std::move(argv), std::move(env), slave);
  if (!pid.ok()) return pid.error();
  return Spawned{std::move(file), *pid};
}

}  // namespace

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

// ---- MasterFile ----

MasterFile::MasterFile(int fd) : fd_(fd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MasterFile::~MasterFile() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    if (wakeFd_ >= 0) ::eventfd_write(wakeFd_, 1);
  }
  stopReadAhead();
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (processFd_ >= 0) ::close(processFd_);
}

void MasterFile::watchProcess(pid_t pid) {
  watched_ = pid;
  processFd_ = openProcessFd(pid);
  if (processFd_ >= 0) ::fcntl(processFd_, F_SETFD, FD_CLOEXEC);
}

int MasterFile::fd() const {
  std::lock_guard lock(mu_);
  return fd_;
}

bool MasterFile::isClosed() const {
  std::lock_guard lock(mu_);
  return closing_;
}

int MasterFile::acquire() {
  std::lock_guard lock(mu_);
  if (closing_ || fd_ < 0) return -1;
  ++users_;
  return fd_;
}

void MasterFile::release() {
  std::lock_guard lock(mu_);
  if (--users_ == 0 && closing_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void MasterFile::startReadAheadLocked() {
  if (aheadStarted_) return;
  aheadStarted_ = true;
  aheadThread_ = std::thread([this] { readAhead(); });
}

Result<size_t> MasterFile::read(char* buf, size_t size, bool* closedByUs) {
  *closedByUs = false;
  if (isClosed()) {
    *closedByUs = true;
    return size_t{0};
  }
  std::unique_lock lock(aheadMu_);
  startReadAheadLocked();
  aheadCv_.wait(lock, [&] { return ahead_.size() > aheadStart_ || aheadDone_; });
  if (ahead_.size() > aheadStart_) {
    size_t n = std::min(size, ahead_.size() - aheadStart_);
    std::memcpy(buf, ahead_.data() + aheadStart_, n);
    aheadStart_ += n;
    if (aheadStart_ == ahead_.size()) {
      ahead_.clear();
      aheadStart_ = 0;
    }
    aheadCv_.notify_all();
    return n;
  }
  *closedByUs = aheadClosedByUs_;
  if (aheadError_) return aheadError_;
  return size_t{0};
}

PtyOutputMsg MasterFile::takeLocked() {
  PtyOutputMsg msg;
  if (ahead_.size() > aheadStart_) {
    msg.text = aheadStart_ == 0 ? std::move(ahead_) : ahead_.substr(aheadStart_);
    ahead_.clear();
    aheadStart_ = 0;
    aheadCv_.notify_all();
    logDebug("PTY read {} bytes", msg.text.size());
    return msg;
  }
  msg.closed = true;
  if (aheadError_) {
    logError("PTY read error: {}", aheadError_.message());
    msg.text = fmt::format("\r\nError: {}\r\n", aheadError_.message());
  } else if (!aheadClosedByUs_) {
    logDebug("PTY EOF received");
  }
  return msg;
}

void MasterFile::deliverNext(std::function<void(PtyOutputMsg)> deliver) {
  const bool closed = isClosed();
  std::unique_lock lock(aheadMu_);
  if (closed && ahead_.size() == aheadStart_ && !aheadDone_) {
    aheadClosedByUs_ = true;
    aheadDone_ = true;
  }
  if (ahead_.size() > aheadStart_ || aheadDone_) {
    PtyOutputMsg msg = takeLocked();
    lock.unlock();
    deliver(std::move(msg));
    return;
  }
  deliver_ = std::move(deliver);
  startReadAheadLocked();
}

void MasterFile::readAhead() {
  std::string buf;
  for (;;) {
    std::function<void(PtyOutputMsg)> deliver;
    PtyOutputMsg msg;
    {
      std::unique_lock lock(aheadMu_);
      aheadCv_.wait(lock,
                    [&] { return ahead_.size() - aheadStart_ < kReadAheadLimit || aheadStop_; });
      if (aheadStop_) {
        aheadClosedByUs_ = true;
        aheadDone_ = true;
        aheadCv_.notify_all();
        if (deliver_) {
          deliver = std::exchange(deliver_, nullptr);
          msg = takeLocked();
        }
        lock.unlock();
        if (deliver) deliver(std::move(msg));
        return;
      }
    }
    bool byUs = false;
    buf.resize(kPtyReadSize);
    auto n = readDirect(buf.data(), buf.size(), &byUs);
    const bool ended = !n || *n == 0;
    {
      std::lock_guard lock(aheadMu_);
      if (ended) {
        if (!n) aheadError_ = n.error();
        aheadClosedByUs_ = byUs;
        aheadDone_ = true;
      } else if (ahead_.size() == aheadStart_) {
        // Everything before was taken: the bytes just read become the buffer handed out
        // next, without a copy.
        buf.resize(*n);
        ahead_.swap(buf);
        aheadStart_ = 0;
      } else {
        if (aheadStart_ > 0) {
          ahead_.erase(0, aheadStart_);
          aheadStart_ = 0;
        }
        ahead_.append(buf, 0, *n);
      }
      aheadCv_.notify_all();
      if (deliver_) {
        deliver = std::exchange(deliver_, nullptr);
        msg = takeLocked();
      }
    }
    if (deliver) deliver(std::move(msg));
    if (ended) return;
  }
}

void MasterFile::stopReadAhead() {
  {
    std::lock_guard lock(aheadMu_);
    aheadStop_ = true;
    aheadCv_.notify_all();
  }
  // A read in progress ends through the wake descriptor that close() signals.
  if (aheadThread_.joinable() && aheadThread_.get_id() != std::this_thread::get_id()) {
    aheadThread_.join();
  }
}

Result<size_t> MasterFile::readDirect(char* buf, size_t size, bool* closedByUs) {
  *closedByUs = false;
  int fd = acquire();
  if (fd < 0) {
    *closedByUs = true;
    return size_t{0};
  }
  Error err;
  size_t got = 0;
  for (;;) {
    if (processGone_ && readAfterEnd_ >= kMaxReadAfterEnd) break;
    pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {processFd_, POLLIN, 0}};
    // Without an eventfd nothing could wake the read, so it blocks on the master alone.
    nfds_t count = wakeFd_ >= 0 ? 2 : 1;
    if (count == 2 && processFd_ >= 0 && !processGone_) count = 3;
    int timeout = watched_ > 0 && processFd_ < 0 && !processGone_ ? kProcessPollMs : -1;
    // Once the shell has ended, only what is already there is read.
    if (processGone_) timeout = 0;
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      err = opError("read", errno);
      break;
    }
    if (count >= 2 && fds[1].revents != 0) {
      *closedByUs = true;
      break;
    }
    if (fds[0].revents == 0) {
      if (processGone_) break;  // end of file: the shell ended and its output is read
      if (watched_ > 0 && ((count == 3 && fds[2].revents != 0) || processEnded(watched_))) {
        logDebug("The shell (pid {}) ended; reading what it left", watched_);
        processGone_ = true;
      }
      continue;
    }
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      err = opError("read", errno);
    } else {
      got = static_cast<size_t>(n);
      if (processGone_) readAfterEnd_ += got;
    }
    break;
  }
  release();
  if (err) return err;
  return got;
}

std::pair<size_t, Error> MasterFile::write(std::string_view bytes) {
  int fd = acquire();
  if (fd < 0) return {0, closedError("write")};
  size_t done = 0;
  Error err;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EAGAIN) {
      // The shell is not reading; wait for room, or for close() to give up on it.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
      nfds_t count = wakeFd_ >= 0 ? 2 : 1;
      if (::poll(fds, count, -1) < 0 && errno != EINTR) {
        err = opError("write", errno);
        break;
      }
      if (count == 2 && fds[1].revents != 0) {
        err = closedError("write");
        break;
      }
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      err = opError("write", errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  release();
  return {done, err};
}

Error MasterFile::setWindowSize(uint16_t rows, uint16_t cols) {
  int fd = acquire();
  if (fd < 0) return Error("file already closed");
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  Error err;
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) err = Error(sys::errnoText(errno));
  release();
  return err;
}

Error MasterFile::close() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return Error();
    closing_ = true;
    if (wakeFd_ >= 0) ::eventfd_write(wakeFd_, 1);
  }
  stopReadAhead();
  std::lock_guard lock(mu_);
  if (users_ > 0 || fd_ < 0) return Error();
  int rc = ::close(fd_);
  int e = errno;
  fd_ = -1;
  return rc == 0 ? Error() : opError("close", e);
}

// ---- PTY ----

Result<std::string> findBash(const std::vector<std::string>& candidates,
                             const std::string& pathEnv) {
  for (const auto& path : candidates) {
    if (exists(path)) return path;
  }
  // Only absolute directories: an empty or relative PATH entry would run whatever bash
  // happens to sit in the current directory.
  size_t start = 0;
  while (start <= pathEnv.size()) {
    size_t end = pathEnv.find(':', start);
    if (end == std::string::npos) end = pathEnv.size();
    std::string dir = pathEnv.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/bash";
      if (sys::isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return Error(kBashNotFound);
}

Result<std::string> findBash() {
  const char* path = std::getenv("PATH");
  return findBash({"/bin/bash", "/usr/bin/bash", "/usr/local/bin/bash"}, path ? path : "");
}

Result<std::unique_ptr<PTY>> New() {
  auto bash = findBash();
  if (!bash) {
    logError("Failed to find bash: {}", bash.error().message());
    return Error(kBashNotFound);
  }
  logDebug("Creating PTY with bash: {}", *bash);

  auto spawned = spawnOnPty({*bash, "-l"},
                            // Replaced, not appended twice: a duplicate TERM would leave it
                            // to each program which of the two it reads.
                            sys::buildEnvironment(std::nullopt, {"TERM=xterm-256color"}));
  if (!spawned) {
    logError("Failed to start PTY: {}", spawned.error().message());
    return wrap("failed to start PTY", spawned.error());
  }
  auto pty = std::unique_ptr<PTY>(new PTY());
  pty->file_ = std::move(spawned->file);
  pty->pid_ = spawned->pid;

  pty->file_->watchProcess(pty->pid_);
  int fd = pty->file_->fd();
  // Non-blocking so that a write waiting for the shell can be abandoned when the master
  // closes; reads wait in poll() first and treat EAGAIN as a spurious wake-up.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  logDebug("PTY started successfully, fd={}", fd);
  logDebug("PTY using default terminal settings (shell will configure as needed)");

  if (Error err = pty->file_->setWindowSize(kInitialRows, kInitialCols)) {
    logWarn("Failed to set PTY size: {}", err.message());
  } else {
    logDebug("PTY window size set: {}x{}", kInitialCols, kInitialRows);
  }

  pty->emulator_ = std::make_unique<TerminalEmulator>(kInitialCols, kInitialRows);
  logDebug("Terminal emulator created: {}x{}", kInitialCols, kInitialRows);
  return pty;
}

PTY::~PTY() {
  if (file_) (void)file_->close();  // nobody is left to tell
  if (pid_ <= 0 || reapedElsewhere_) return;
  if (!status_ && !wait(kHangupGrace)) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  hangUpSession();
}

void PTY::hangUpSession() {
  if (pid_ <= 0) return;
  // The session keeps the shell's id as long as any member lives, so the id cannot have
  // been reused for another session.
  int count = 0;
  for (const ProcStat& p : allProcStats()) {
    if (p.session != pid_ || p.pid == pid_) continue;
    ::kill(p.pid, SIGHUP);
    // A stopped job would never see the hangup.
    if (p.state == 'T' || p.state == 't') ::kill(p.pid, SIGCONT);
    ++count;
  }
  if (count > 0) logDebug("Hung up {} process(es) left in the shell's session", count);
}

std::pair<size_t, Error> PTY::Write(std::string_view bytes) {
  return file_->write(bytes);
}

Error PTY::Resize(uint16_t rows, uint16_t cols) {
  if (Error err = file_->setWindowSize(rows, cols)) {
    logError("Failed to resize PTY: {}", err.message());
    return err;
  }
  if (emulator_) emulator_->Resize(cols, rows);
  logDebug("PTY resized: {}x{}", cols, rows);
  return Error();
}

Error PTY::Close() {
  logDebug("Closing PTY");
  if (!file_) return Error();
  return file_->close();
}

Error PTY::signal(int sig) {
  if (status_ || reapedElsewhere_) return Error("process already finished");
  if (::kill(pid_, sig) != 0) return Error(sys::errnoText(errno));
  return Error();
}

std::optional<int> PTY::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && !reapedElsewhere_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
    } else if (r < 0 && errno == ECHILD) {
      reapedElsewhere_ = true;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return status_;
}

std::function<std::any()> ListenPTY(std::shared_ptr<MasterFile> file) {
  return [file = std::move(file)]() -> std::any {
    std::string buf(kPtyReadSize, '\0');
    bool closedByUs = false;
    auto n = file->read(buf.data(), buf.size(), &closedByUs);
    PtyOutputMsg msg;
    if (!n) {
      logError("PTY read error: {}", n.error().message());
      msg.text = fmt::format("\r\nError: {}\r\n", n.error().message());
      msg.closed = true;
    } else if (*n == 0) {
      if (!closedByUs) logDebug("PTY EOF received");
      msg.closed = true;
    } else {
      logDebug("PTY read {} bytes", *n);
      buf.resize(*n);
      msg.text = std::move(buf);
    }
    return msg;
  };
}

}  // namespace tovi::terminal
