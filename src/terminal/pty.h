// The user's bash, running as a login shell on a pseudo-terminal. The interface talks to
// it only through the master side: it writes typed bytes, and a reader thread drains what
// the shell prints and hands it to the event loop (deliverNext, or one read at a time
// through ListenPTY).
#pragma once

#include <sys/types.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "logger/logger.h"
#include "terminal/emulator.h"

namespace tovi::terminal {

// The module logs nothing until a logger is set.
void SetLogger(const logger::Logger& base);

// One read from the master: the bytes as they came (possibly ending inside a UTF-8
// character or an escape sequence). closed is set when the shell's side is gone (end of
// file, an input/output error, or Close): no further read will deliver anything, so the
// reader stops instead of issuing the next one.
struct PtyOutputMsg {
  std::string text;
  bool closed = false;
};

// The master side, shared by the PTY and the read that is outstanding on it. Close wakes
// a blocked read, and the descriptor itself is released only once no read or write is
// using it, so a late read can never land on a reused descriptor number.
class MasterFile {
 public:
  explicit MasterFile(int fd);
  ~MasterFile();
  MasterFile(const MasterFile&) = delete;
  MasterFile& operator=(const MasterFile&) = delete;

  // The descriptor number, or -1 once closed. Only for logging and ioctls made while the
  // caller knows the file is open.
  int fd() const;
  bool isClosed() const;

  // One blocking read of up to size bytes; 0 at end of file or once closed (closedByUs
  // tells which). The bytes come from a reader thread that keeps draining the master, a
  // bounded amount ahead, so the shell never waits for the event loop to ask again.
  Result<size_t> read(char* buf, size_t size, bool* closedByUs);
  // Hands everything read so far to deliver, once: at once when bytes wait, otherwise
  // from the reader thread as soon as some arrive or the stream ends (then as a closed
  // message). What arrives while the receiver is busy gathers for its next call, so one
  // message carries it all and no thread is woken only to ask again.
  void deliverNext(std::function<void(PtyOutputMsg)> deliver);
  // Writes all of bytes, waiting as long as the shell takes to make room; a close()
  // meanwhile ends the wait. The count written so far and the error when it fails.
  std::pair<size_t, Error> write(std::string_view bytes);
  Error setWindowSize(uint16_t rows, uint16_t cols);
  // The shell's end is the end of the stream, not the master's end of file: a background
  // job may hold the terminal open long after its shell exited. Once the process has
  // ended and nothing is left to read, reads report end of file. Call before the first
  // read.
  void watchProcess(pid_t pid);
  // Idempotent. Returns the result of closing the descriptor, or no error when a read
  // still holds it (it is then closed as that read returns).
  Error close();

 private:
  // The descriptor for one operation, or -1 when closed; release() must follow.
  int acquire();
  void release();
  Result<size_t> readDirect(char* buf, size_t size, bool* closedByUs);
  void readAhead();
  void stopReadAhead();
  void startReadAheadLocked();
  // Everything read ahead (or the end of the stream); under aheadMu_.
  PtyOutputMsg takeLocked();

  // Read ahead: bytes from the master not yet handed out, and how that stream ended.
  std::mutex aheadMu_;
  std::condition_variable aheadCv_;
  std::thread aheadThread_;
  std::string ahead_;
  size_t aheadStart_ = 0;  // bytes of ahead_ already handed out
  bool aheadStarted_ = false;
  bool aheadStop_ = false;
  bool aheadDone_ = false;
  bool aheadClosedByUs_ = false;
  Error aheadError_;
  std::function<void(PtyOutputMsg)> deliver_;  // waiting for bytes

  mutable std::mutex mu_;
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd that Close signals to end a blocked read
  pid_t watched_ = -1;
  int processFd_ = -1;  // a pidfd of the watched process, readable once it has ended
  bool processGone_ = false;
  size_t readAfterEnd_ = 0;
  int users_ = 0;
  bool closing_ = false;
};

// Used from the event-loop thread; only the read of ListenPTY runs elsewhere.
class PTY {
 public:
  // Closes the master (the shell then receives a hangup) and reaps the shell, killing it
  // when it has not ended within a short grace period.
  ~PTY();
  PTY(const PTY&) = delete;
  PTY& operator=(const PTY&) = delete;

  // The master side; pass it to ListenPTY.
  const std::shared_ptr<MasterFile>& File() const { return file_; }
  pid_t pid() const { return pid_; }
  TerminalEmulator* Emulator() { return emulator_.get(); }

  // Writes all bytes to the shell; the count written and the error of the write.
  std::pair<size_t, Error> Write(std::string_view bytes);
  Error Resize(uint16_t rows, uint16_t cols);
  // Closes the master; does not stop the shell. Safe to call more than once.
  Error Close();
  // Sends a hangup to every process left in the shell's session, as a terminal does when
  // its window closes: background jobs must not outlive the session unnoticed. Only once
  // the shell has ended.
  void hangUpSession();

  // Sends sig to the shell; an error once the shell has been reaped.
  Error signal(int sig);
  // Waits up to timeout for the shell to end and reaps it; its wait status, or nullopt
  // when it is still running. Once reaped, returns the same status at once.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  friend Result<std::unique_ptr<PTY>> New();
  PTY() = default;

  std::shared_ptr<MasterFile> file_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  bool reapedElsewhere_ = false;  // someone else's waitpid took it: never signal the pid
  std::unique_ptr<TerminalEmulator> emulator_;
};

// The first of /bin/bash, /usr/bin/bash, /usr/local/bin/bash that exists, else an
// executable bash on PATH.
Result<std::string> findBash();
// The same search over the given candidates and PATH value.
Result<std::string> findBash(const std::vector<std::string>& candidates,
                             const std::string& pathEnv);

// Starts bash -l on a new pseudo-terminal of 80x24, with TERM=xterm-256color.
Result<std::unique_ptr<PTY>> New();

// A command for the event loop: one read of up to 4096 bytes from the master.
// The most one read (one message) carries. A fast terminal reads this much at once: each
// message costs a hand-over between threads, and with 4096-byte reads a command printing
// many short lines waited on those hand-overs rather than on the shell.
inline constexpr size_t kPtyReadSize = 64 * 1024;

std::function<std::any()> ListenPTY(std::shared_ptr<MasterFile> file);

}  // namespace tovi::terminal
