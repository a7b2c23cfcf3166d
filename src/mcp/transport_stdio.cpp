/*
 * Runs the server as a child process and exchanges newline-delimited messages over its pipes.
 * Connect starts the child and three threads: one reads stdout lines into a bounded inbox that
 * Receive drains, one keeps the last stderr lines for stderrTail, and one waits for the child to
 * exit and records it under mu_. Send writes straight to stdin under writeMu_. A shared eventfd,
 * written by Close and stopThreads, wakes any thread blocked in poll on a pipe, which then reports
 * the file as closed; stopThreads joins the threads and releases the pipes.
 */
#include "mcp/transport_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/sys.h"
#include "base/text.h"
#include "mcp/log.h"

namespace tovi::mcp {

namespace {

// Bytes asked for per read from a pipe; it also sizes the stack buffers in Read and logStderr.
constexpr size_t kReadChunk = 1024;
// Capacity of the inbox that carries messages from the reader thread to Receive.
constexpr size_t kInboxCapacity = 16;

// What pipe reads and writes return once the wake eventfd fires, rather than an errno text.
Error closedError() {
  return Error("file already closed");
}

// Waits until fd is ready for events or wakeFd is signalled; false for the latter.
bool waitReady(int fd, short events, int wakeFd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // A timeout of -1 waits without limit; only readiness of fd, a hang-up or the wake eventfd
    // ends it.
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake fd is checked first, so a close wins even when fd is ready at the same moment.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool pathExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// A write to a pipe whose reader has gone must fail with EPIPE rather than end the
// whole program, whether or not the program ignores SIGPIPE.
class SigpipeGuard {
 public:
  // Notes whether SIGPIPE was already pending before blocking it, so the destructor drains only
  // signals raised while this guard was held.
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      timespec zero{0, 0};
      // A zero timeout makes sigtimedwait consume each pending SIGPIPE and return as soon as none
      // is left, so unblocking below does not deliver it.
      while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
      }
    }
    // Restores the earlier mask; SIGPIPE is unblocked again only if it was unblocked before.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

}  // namespace

const Error& errEOF() {
  // Allocated once and never freed, so the returned reference stays valid through static
  // destruction.
  static const Error* err = new Error("EOF");  // never destroyed
  return *err;
}

// ---- NewlineDelimitedReader / Writer ----

NewlineDelimitedReader::NewlineDelimitedReader(ByteStream& reader) : reader_(reader) {
  buffer_.reserve(4096);
}

Result<std::string> NewlineDelimitedReader::Read() {
  // Where the next search for a line feed starts, so bytes already searched are not searched again
  // after each new chunk.
  size_t scanned = 0;
  for (;;) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string message = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return message;
    }
    scanned = buffer_.size();
    // Checked only after a search fails, so the buffer can pass kMaxMessage by at most one chunk
    // before the partial message is discarded.
    if (buffer_.size() > kMaxMessage) {
      buffer_.clear();
      return Error(fmt::format("message longer than {} bytes", kMaxMessage));
    }
    char chunk[kReadChunk];
    auto n = reader_.Read(chunk, sizeof chunk);
    if (!n.ok()) return n.error();
    // At end of stream a trailing unterminated message is returned once; the buffer is then empty,
    // so the next call returns errEOF().
    if (*n == 0) {
      if (buffer_.empty()) return errEOF();
      std::string last = std::move(buffer_);
      buffer_.clear();
      return last;
    }
    buffer_.append(chunk, *n);
  }
}

Error NewlineDelimitedWriter::Write(std::string_view message) {
  // A failed first write skips the line feed; the two writes are not joined, which is why Send
  // holds writeMu_ across both.
  if (Error e = writer_.Write(message)) return e;
  return writer_.Write("\n");
}

// ---- pipe ends ----

class StdioTransport::FdStream : public ByteStream {
 public:
  FdStream(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  Result<size_t> Read(char* buf, size_t len) override {
    for (;;) {
      // The wake eventfd is written only by Close and stopThreads, so this is how a blocked read
      // ends on close.
      if (!waitReady(fd_, POLLIN, wakeFd_)) return closedError();
      ssize_t n = ::read(fd_, buf, len);
      // 0 means the child closed its end, which ends the stream for NewlineDelimitedReader and
      // logStderr.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error(fmt::format("read |0: {}", sys::errnoText(errno)));
    }
  }

 private:
  int fd_, wakeFd_;
};

class StdioTransport::FdSink : public ByteSink {
 public:
  FdSink(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  Error Write(std::string_view bytes) override {
    // The guard spans the whole loop, so SIGPIPE stays blocked across every partial write.
    SigpipeGuard guard;
    while (!bytes.empty()) {
      if (!waitReady(fd_, POLLOUT, wakeFd_)) return closedError();
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return Error(fmt::format("write |1: {}", sys::errnoText(errno)));
    }
    return Error();
  }

 private:
  int fd_, wakeFd_;
};

// ---- StdioTransport ----

StdioTransport::StdioTransport(StdioTransportConfig config) : config_(std::move(config)) {}

StdioTransport::~StdioTransport() {
  // Close returns early when the child exited by itself, since the monitor cleared connected_;
  // stopThreads still joins the threads and frees the pipes.
  Error ignored = Close();
  (void)ignored;
  stopThreads();
}

pid_t StdioTransport::pid() const {
  std::lock_guard lock(mu_);
  // -1 once the monitor recorded the exit, because the id may then be reaped and reused.
  return cmd_ && !exited_ ? cmd_->pid() : -1;
}

Error StdioTransport::checkLauncherTarget() const {
  const auto& cmd = config_.Command;
  const auto& args = config_.Args;
  if (cmd == "go" && args.size() >= 2 && args[0] == "run") {
    if (!pathExists(args[1])) return Error(fmt::format("target file not found: {}", args[1]));
    return Error();
  }
  // For these launchers args[0] is checked only if it looks like a script: ending in .py, .js or
  // .mjs, longer than three bytes and not an option, so "python -m mod" or "npx some-package"
  // pass.
  if ((cmd == "python" || cmd == "python3" || cmd == "node" || cmd == "npx") && !args.empty()) {
    const std::string& target = args[0];
    bool script = endsWith(target, ".py") || endsWith(target, ".js") || endsWith(target, ".mjs");
    if (target.size() > 3 && target[0] != '-' && script && !pathExists(target)) {
      return Error(fmt::format("target file not found: {}", target));
    }
  }
  return Error();
}

Error StdioTransport::Connect(const Context&) {
  std::unique_lock lock(mu_);
  if (connected_) return Error("already connected");
  if (cmd_) {
    // A child that ended by itself leaves threads behind; they go before a new start.
    lock.unlock();
    // mu_ is released first: stopThreads takes mu_ and joins the monitor, which takes it too.
    stopThreads();
    lock.lock();
  }

  const char* pathEnv = std::getenv("PATH");
  auto path = sys::lookPath(config_.Command, pathEnv ? pathEnv : "");
  // Fails before anything is created, so a missing command leaves no fds or threads behind.
  if (config_.Command.empty() || !path || !sys::isExecutableFile(*path)) {
    return Error(fmt::format("command not found: {}", config_.Command));
  }
  if (Error e = checkLauncherTarget()) return e;

  ProcessOptions opts;
  opts.args.push_back(config_.Command);
  opts.args.insert(opts.args.end(), config_.Args.begin(), config_.Args.end());
  for (const auto& [name, value] : config_.Env) opts.extraEnv.push_back(name + "=" + value);

  // Close-on-exec keeps the child from inheriting the eventfd; since cmd_ is not set yet, a failed
  // start closes it by hand.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return wrap("failed to get stdin pipe", Error(sys::errnoText(errno)));
  auto started = Process::start(opts, Process::Pipes{});
  if (!started.ok()) {
    ::close(wake);
    return wrap("failed to start command", started.error());
  }
  cmd_ = std::move(started).value();
  wakeFd_ = wake;
  stdin_ = std::make_unique<FdSink>(cmd_->stdinFd(), wakeFd_);
  stdout_ = std::make_unique<FdStream>(cmd_->stdoutFd(), wakeFd_);
  stderr_ = std::make_unique<FdStream>(cmd_->stderrFd(), wakeFd_);
  // The reader and writer hold references to the FdStream and FdSink, which stopThreads therefore
  // resets after them.
  reader_ = std::make_unique<NewlineDelimitedReader>(*stdout_);
  writer_ = std::make_unique<NewlineDelimitedWriter>(*stdin_);
  // A fresh inbox and life_ for each child, so an earlier child's closed inbox or cancelled
  // context is not reused.
  inbox_ = std::make_shared<Channel<Result<std::string>>>(kInboxCapacity);
  life_ = Context::withCancel(Context::background());
  {
    std::lock_guard lock(stderrMu_);
    stderrTail_.clear();
    stderrDone_ = false;
  }
  // Set before the threads start, because the monitor clears connected_ as soon as the child
  // exits.
  connected_ = true;
  exited_ = false;
  closed_ = false;

  readerThread_ = std::thread([this] { readMessages(); });
  stderrThread_ = std::thread([this] { logStderr(); });
  monitorThread_ = std::thread([this] { monitorProcess(); });
  return Error();
}

void StdioTransport::readMessages() {
  for (;;) {
    auto message = reader_->Read();
    bool failed = !message.ok();
    // A read error, errEOF included, is still queued so Receive learns why output ended, then the
    // loop stops; a refused send stops it too.
    if (!inbox_->send(life_, std::move(message)) || failed) break;
  }
  // Closing the inbox is what ended() looks for, and it ends a Receive waiting past the last item.
  inbox_->close();
}

void StdioTransport::logStderr() {
  char chunk[kReadChunk];
  std::string line;
  bool overlong = false;
  auto keep = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines that sanitize to empty text are dropped, so blank lines never push real ones out of
    // the tail.
    std::string text = text::sanitizeUTF8(line);
    if (!text.empty()) {
      moduleLog.Debug("stderr of {}: {}", config_.Command, text);
      std::lock_guard lock(stderrMu_);
      stderrTail_.push_back(std::move(text));
      if (stderrTail_.size() > kStderrLines) stderrTail_.pop_front();
    }
    line.clear();
    overlong = false;
  };
  for (;;) {
    auto n = stderr_->Read(chunk, sizeof chunk);
    if (!n.ok() || *n == 0) break;
    for (size_t i = 0; i < *n; ++i) {
      if (chunk[i] == '\n') {
        keep();
      } else if (line.size() < kStderrLineBytes) {
        line += chunk[i];
      } else if (!overlong) {
        // A line that never ends is cut, so a chatty server costs bounded memory.
        overlong = true;
        // With kStderrLineBytes at 300, the line is cut at 297 bytes on a character boundary and
        // "..." is added, giving at most 300.
        line.resize(text::utf8SafeCut(line, kStderrLineBytes - 3));
        line += "...";
      }
    }
  }
  // A last line without a line feed is still kept.
  if (!line.empty()) keep();
  std::lock_guard lock(stderrMu_);
  // Lets stderrTail stop waiting before its 500 ms run out.
  stderrDone_ = true;
  stderrCv_.notify_all();
}

std::string StdioTransport::stderrTail() const {
  bool exited;
  {
    std::lock_guard lock(mu_);
    // A closed inbox counts as an exit too: the output ended even if the monitor has not recorded
    // it yet.
    exited = exited_ || (inbox_ && inbox_->closed());
  }
  std::unique_lock lock(stderrMu_);
  // A server that died has usually just said why; its last words may still be in the pipe.
  if (exited) stderrCv_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stderrDone_; });
  std::string out;
  for (const auto& l : stderrTail_) out += (out.empty() ? "" : "\n") + l;
  return out;
}

void StdioTransport::monitorProcess() {
  // Wait without reaping, so that the process id stays valid for a kill until the
  // exit is recorded under the lock.
  siginfo_t info{};
  // Retries only on EINTR; any other failure also falls through and records the exit.
  while (::waitid(P_PID, static_cast<id_t>(cmd_->pid()), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  // Clearing connected_ makes Send fail, while exited_ lets Receive drain messages already read.
  exited_ = true;
  connected_ = false;
  // Reaped under mu_, so Close and stopThreads, which check exited_ under the same lock, never
  // signal a reaped id.
  cmd_->wait();
}

Error StdioTransport::Send(const Context&, const std::string& message) {
  // writeMu_ is held across the write but mu_ only for the check, so Close can take mu_ and wake a
  // blocked write.
  std::lock_guard write(writeMu_);
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error("not connected");
  }
  return writer_->Write(message);
}

Result<std::string> StdioTransport::Receive(const Context& ctx) {
  std::shared_ptr<Channel<Result<std::string>>> inbox;
  {
    std::lock_guard lock(mu_);
    // After the child ended by itself, what it wrote before is still delivered.
    if (closed_ || (!connected_ && !exited_)) return Error("not connected");
    inbox = inbox_;
  }
  if (!inbox) return Error("not connected");
  auto item = inbox->recv(ctx);
  // recv yields nothing when ctx ends or the inbox is closed and empty; the context's error is
  // preferred when it is done.
  if (!item) {
    if (ctx.done()) return ctx.err();
    return Error("not connected");
  }
  if (!item->ok()) return wrap("failed to read message", item->error());
  return std::move(*item).value();
}

bool StdioTransport::ended() const {
  std::lock_guard lock(mu_);
  // The reader closes the inbox at the end of the server's output.
  return inbox_ && inbox_->closed() && inbox_->size() == 0;
}

Error StdioTransport::Close() {
  std::vector<Error> errs;
  {
    std::lock_guard lock(mu_);
    // A second Close, or one after the child exited by itself, does nothing here; the destructor's
    // stopThreads still cleans up.
    if (!connected_) return Error();
    connected_ = false;
    closed_ = true;
    // Wakes a Send blocked on a full pipe and the reading threads.
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      errs.push_back(wrap("failed to wake the pipe readers", Error(sys::errnoText(errno))));
    }
    if (!exited_ && ::kill(cmd_->pid(), SIGKILL) != 0) {
      errs.push_back(wrap("failed to kill process", Error(sys::errnoText(errno))));
    }
    cmd_->kill(SIGKILL);  // the rest of its process group
  }
  // Called after mu_ is released, since joining the monitor needs mu_.
  stopThreads();
  if (errs.empty()) return Error();
  std::string list;
  // Joined with spaces inside brackets, for example "errors closing transport: [a b]".
  for (const auto& e : errs) list += (list.empty() ? "" : " ") + e.message();
  return Error(fmt::format("errors closing transport: [{}]", list));
}

// Joins the threads, reaps the child and closes the pipes. Safe to call again; must not
// be called with mu_ held (the monitor takes it).
void StdioTransport::stopThreads() {
  // Nothing to stop before the first Connect or after an earlier stopThreads, which resets cmd_.
  if (!cmd_) return;
  {
    std::lock_guard lock(mu_);
    if (!exited_) cmd_->kill(SIGKILL);
  }
  uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
  // The reader passes life_ to its inbox send, so cancelling it lets that send give up instead of
  // waiting on a full inbox.
  life_.cancel();
  if (readerThread_.joinable()) readerThread_.join();
  if (stderrThread_.joinable()) stderrThread_.join();
  if (monitorThread_.joinable()) monitorThread_.join();
  // Taken before freeing the writer and sink, so a Send already past its check finishes first.
  std::lock_guard write(writeMu_);
  std::lock_guard lock(mu_);
  if (inbox_) inbox_->close();
  reader_.reset();
  writer_.reset();
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  cmd_.reset();  // closes the pipe ends
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

}  // namespace tovi::mcp
