/*
 * Runs a model against a terminal with two threads. setUp claims the process-wide signal state,
 * creates a wake-up pipe, puts a terminal input into raw mode, applies the screen and mouse modes,
 * and then starts the reader thread. The reader decodes input bytes into messages and pushes them
 * into the shared Inbox. Signal handlers write one-byte commands to the pipe, and the reader turns
 * these into messages. run drains the Inbox until the next timer or frame is due, dispatches each
 * message, fires timers and renders at most once per frame interval. Continuation ids tie command
 * results to the sequences and batches that wait for them.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "tui/input.h"
#include "tui/terminal.h"

namespace tovi::tui {

namespace {

// A message produced by a command, tagged with the continuation id to finish once it has been
// dispatched; 0 means nothing waits on it.
struct CmdResult {
  uint64_t then;
  Msg msg;
};
struct KillMsg {
  int signo;
};
struct InputErrorMsg {
  Error err;
};
struct ResumeMsg {};

// Only the four termination signals get a name; any other number is reported as "signal".
const char* signalName(int signo) {
  switch (signo) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal";
  }
}

// Signal handlers can reach no object, so the terminal state they restore lives here.
// Only one running program owns it at a time (claimed through `active`).
struct SignalState {
  // Claimed with exchange in setUp, so a second program that catches signals fails instead of
  // overwriting this state.
  std::atomic<bool> active{false};
  // Write end of the wake-up pipe; at -1 notify writes nothing.
  std::atomic<int> notifyFd{-1};
  // -1 when input was not put into raw mode, so the handlers leave the terminal settings alone.
  std::atomic<int> ttyFd{-1};
  std::atomic<int> outFd{-1};
  std::atomic<bool> altScreen{false};
  // 0 until the first termination signal arrives; onTerminate uses compare-exchange on it to tell
  // a first request from a repeat.
  std::atomic<int> termSignal{0};
  termios saved{};
  // Indexed by signal number; filled by installHandlers and put back by uninstallHandlers, or
  // before a signal is raised again.
  struct sigaction previous[NSIG] {};
};
SignalState gSignals;

constexpr int kTermSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// How long the loop gets to end in order after a termination signal before the terminal
// is restored from the reader thread and the signal takes its default course.
constexpr std::chrono::seconds kTerminationGrace{3};
// Written raw by restoreFromHandler; sizeof minus 1 leaves out the array's terminating NUL.
constexpr char kRestoreModes[] =
    "\x1b[?1002l\x1b[?1003l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?7h\x1b[?25h";

// Uses only write and tcsetattr on fds recorded in gSignals, so it can run inside a handler. The
// alternate screen is left only when altScreen records that it was entered.
void restoreFromHandler() {
  int out = gSignals.outFd.load();
  if (out >= 0) {
    (void)!::write(out, kRestoreModes, sizeof(kRestoreModes) - 1);
    if (gSignals.altScreen.load()) (void)!::write(out, "\x1b[?1049l", 8);
  }
  int tty = gSignals.ttyFd.load();
  if (tty >= 0) tcsetattr(tty, TCSANOW, &gSignals.saved);
}

// One byte per event: 'w' resize, 'c' continue, 't' terminate; tearDown writes 'q'. The pipe is
// non-blocking, so if the pipe is full the byte is lost and the handler does not block.
void notify(char c) {
  int fd = gSignals.notifyFd.load();
  if (fd >= 0) (void)!::write(fd, &c, 1);
}

void onWinch(int) {
  // errno is saved and put back because write can change it under the interrupted code.
  int saved = errno;
  notify('w');
  errno = saved;
}

void onSuspend(int) {
  int saved = errno;
  // The user's shell gets its terminal back as it was before the process stops.
  restoreFromHandler();
  struct sigaction dfl {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  // The default action has to be back in place before the raise, or the raise would only call this
  // handler again.
  sigaction(SIGTSTP, &dfl, nullptr);
  raise(SIGTSTP);  // blocked until this handler returns, then the process stops
  errno = saved;
}

// onSuspend left SIGTSTP at its default, so its handler is put back here for the next stop. The
// 'c' makes the reader post ResumeMsg and a fresh window size.
void onContinue(int) {
  int saved = errno;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onSuspend;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  notify('c');
  errno = saved;
}

void onTerminate(int signo) {
  int saved = errno;
  int expected = 0;
  if (gSignals.termSignal.compare_exchange_strong(expected, signo)) {
    // First request: let the loop end in order and restore the terminal itself.
    notify('t');
    errno = saved;
    return;
  }
  // Asked again while still running: the loop may be stuck, so restore here and go.
  restoreFromHandler();
  // The disposition that was in place before setUp takes over, so the raised signal ends the
  // process as it would have done without this program.
  sigaction(signo, &gSignals.previous[signo], nullptr);
  raise(signo);
  errno = saved;
}

// SA_RESETHAND has already reset this signal to its default, but the disposition saved by
// installHandlers is put back explicitly.
void onCrash(int signo, siginfo_t* info, void*) {
  restoreFromHandler();
  sigaction(signo, &gSignals.previous[signo], nullptr);
  // A fault repeats on return and meets the previous handler; a sent signal must be resent.
  if (info == nullptr || info->si_code <= 0) raise(signo);
}

// sa_mask stays empty for every handler. SA_RESTART makes interrupted system calls resume instead
// of failing with EINTR.
void installHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onWinch;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &gSignals.previous[SIGWINCH]);
  sa.sa_handler = onSuspend;
  sigaction(SIGTSTP, &sa, &gSignals.previous[SIGTSTP]);
  sa.sa_handler = onContinue;
  sigaction(SIGCONT, &sa, &gSignals.previous[SIGCONT]);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = onTerminate;
  for (int s : kTermSignals) sigaction(s, &sa, &gSignals.previous[s]);
  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_sigaction = onCrash;
  crash.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int s : kCrashSignals) sigaction(s, &crash, &gSignals.previous[s]);
}

void uninstallHandlers() {
  sigaction(SIGWINCH, &gSignals.previous[SIGWINCH], nullptr);
  sigaction(SIGTSTP, &gSignals.previous[SIGTSTP], nullptr);
  sigaction(SIGCONT, &gSignals.previous[SIGCONT], nullptr);
  for (int s : kTermSignals) sigaction(s, &gSignals.previous[s], nullptr);
  for (int s : kCrashSignals) sigaction(s, &gSignals.previous[s], nullptr);
}

}  // namespace

// SIGTERM gives "program was killed by SIGTERM (15)" on platforms where its number is 15.
KilledError::KilledError(int signo)
    : ErrorInfo(fmt::format("program was killed by {} ({})", signalName(signo), signo)),
      signo_(signo) {}

// Shared through a shared_ptr, so command workers can still push after the Program is gone. Once
// closed, pushes are dropped.
struct Program::Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Msg> queue;
  bool closed = false;

  void push(Msg msg) {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      queue.push_back(std::move(msg));
    }
    cv.notify_one();
  }

  // Waits until something is queued, or until the deadline if one is given. It returns the whole
  // queue, which is empty after a timeout, and leaves the queue empty.
  std::deque<Msg> take(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mu);
    auto ready = [&] { return !queue.empty(); };
    if (deadline) {
      cv.wait_until(lock, *deadline, ready);
    } else {
      cv.wait(lock, ready);
    }
    return std::exchange(queue, {});
  }

  void close() {
    std::lock_guard lock(mu);
    closed = true;
    queue.clear();
  }
};

Program::Program(Model& model, ProgramOptions options)
    : model_(model),
      opts_(options),
      inbox_(std::make_shared<Inbox>()),
      renderer_([this](std::string_view bytes) { return writeOut(bytes); }) {
  // fps is clamped to 1..120, because run divides one second by it: 60 gives a 16666 µs frame
  // interval.
  if (opts_.fps < 1) opts_.fps = 1;
  if (opts_.fps > 120) opts_.fps = 120;
}

Program::~Program() {
  if (reader_.joinable()) tearDown();
}

// An empty Msg is dropped, never queued.
void Program::send(Msg msg) {
  if (msg.has_value()) inbox_->push(std::move(msg));
}

void Program::quit() {
  inbox_->push(QuitMsg{});
}

Error Program::writeOut(std::string_view bytes) {
  return term::writeAll(opts_.outputFd, bytes.data(), bytes.size());
}

// Any error returns early, and run then calls tearDown, which undoes only what was set up.
// gSignals is filled before the handlers are installed, so no handler sees half-set state. The
// reader thread starts last.
Error Program::setUp() {
  if (opts_.catchSignals) {
    if (gSignals.active.exchange(true)) {
      return Error("another program already owns the terminal");
    }
    ownsSignals_ = true;
  }
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Error(fmt::format("failed to create wake-up pipe: {}", std::strerror(errno)));
  }
  if (term::isTerminal(opts_.inputFd)) {
    auto saved = term::makeRaw(opts_.inputFd);
    if (!saved) return saved.error();
    savedTermios_ = *saved;
    rawMode_ = true;
  }
  if (ownsSignals_) {
    gSignals.saved = savedTermios_;
    gSignals.ttyFd = rawMode_ ? opts_.inputFd : -1;
    gSignals.outFd = opts_.outputFd;
    gSignals.altScreen = false;
    gSignals.termSignal = 0;
    gSignals.notifyFd = wakePipe_[1];
    installHandlers();
  }
  Error err = renderer_.setCursorVisible(false);
  if (!err && opts_.altScreen) {
    err = renderer_.enterAltScreen();
    if (ownsSignals_) gSignals.altScreen = true;
  }
  if (!err && opts_.bracketedPaste) err = renderer_.setBracketedPaste(true);
  if (!err && opts_.mouseAllMotion) err = renderer_.setMouse(MouseMode::AllMotion);
  // When both mouse options are set, only all-motion is applied.
  if (!err && opts_.mouseCellMotion && !opts_.mouseAllMotion) {
    err = renderer_.setMouse(MouseMode::CellMotion);
  }
  if (err) return err;
  reader_ = std::thread([this] { readInput(); });
  return {};
}

// The 'q' stops the reader before the join. The handlers are removed before the terminal is
// restored, and the inbox is closed before the command runner shuts down, so late command results
// are dropped.
void Program::tearDown() {
  if (reader_.joinable()) {
    char q = 'q';
    (void)!::write(wakePipe_[1], &q, 1);
    reader_.join();
  }
  if (ownsSignals_) {
    gSignals.notifyFd = -1;
    uninstallHandlers();
  }
  // The screen comes back before waiting for commands, so quitting feels immediate.
  std::string restore = renderer_.restoreSequence();
  (void)writeOut(restore);
  if (rawMode_) {
    (void)term::restore(opts_.inputFd, savedTermios_);
    rawMode_ = false;
  }
  if (ownsSignals_) {
    gSignals.ttyFd = -1;
    gSignals.outFd = -1;
    gSignals.active = false;
    ownsSignals_ = false;
  }
  inbox_->close();
  runner_.shutdown(opts_.commandGrace);
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  continuations_.clear();
  timers_.clear();
}

// The output fd is asked first, then the input fd. The fallback size is used only when both of its
// values are positive; otherwise no message is sent.
void Program::postWindowSize() {
  auto size = term::windowSize(opts_.outputFd);
  if (!size) size = term::windowSize(opts_.inputFd);
  if (size) {
    inbox_->push(WindowSizeMsg{size->width, size->height});
  } else if (opts_.fallbackWidth > 0 && opts_.fallbackHeight > 0) {
    inbox_->push(WindowSizeMsg{opts_.fallbackWidth, opts_.fallbackHeight});
  }
}

// Runs on the reader thread, and the decoder belongs to that thread alone. Everything it produces
// reaches the loop only through the inbox.
void Program::readInput() {
  InputDecoder decoder;
  bool inputOpen = opts_.inputFd >= 0;
  auto deliver = [this](std::vector<Msg> msgs) {
    for (auto& m : msgs) inbox_->push(std::move(m));
  };
  char buf[4096];
  // Set once a termination request is passed on; max() while there is none.
  Clock::time_point killDeadline = Clock::time_point::max();
  for (;;) {
    if (Clock::now() >= killDeadline) {
      // The loop is stuck and cannot end in order: a termination request still ends the
      // program, with the terminal given back; the shell ends on the hangup of its master.
      int signo = gSignals.termSignal.load();
      restoreFromHandler();
      sigaction(signo, &gSignals.previous[signo], nullptr);
      signal(signo, SIG_DFL);
      raise(signo);
      killDeadline = Clock::time_point::max();
    }
    pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {opts_.inputFd, POLLIN, 0}};
    // A pending decoder asks to be woken after its wait hint so it can flush; -1 makes poll block
    // with no limit.
    int timeout = decoder.pending() ? static_cast<int>(decoder.waitHint().count()) : -1;
    if (killDeadline != Clock::time_point::max()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(killDeadline - Clock::now());
      // One millisecond is added because the cast truncates: 2.4 ms left gives 2, and without the
      // extra millisecond poll would wake just before the deadline and spin.
      int ms = static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1;
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    // Once input has ended, only the wake-up pipe is polled.
    int r = ::poll(fds, inputOpen ? 2 : 1, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      inbox_->push(
          InputErrorMsg{Error(fmt::format("failed to wait for input: {}", std::strerror(errno)))});
      return;
    }
    // The silence that waitHint asked for has passed, so buffered bytes are resolved, for example
    // a lone ESC into the Esc key.
    if (r == 0) {
      if (!decoder.pending()) continue;
      deliver(decoder.flush());
      continue;
    }
    if (fds[0].revents & POLLIN) {
      char cmds[64];
      // Command bytes are handled in arrival order; a 'q' returns at once and drops any bytes
      // after it.
      ssize_t n = ::read(wakePipe_[0], cmds, sizeof cmds);
      for (ssize_t k = 0; k < n; ++k) {
        if (cmds[k] == 'q') return;
        if (cmds[k] == 'w') postWindowSize();
        if (cmds[k] == 'c') {
          inbox_->push(ResumeMsg{});
          postWindowSize();
        }
        if (cmds[k] == 't') {
          inbox_->push(KillMsg{gSignals.termSignal.load()});
          // Only the first 't' starts the grace period; later ones just post another KillMsg.
          if (killDeadline == Clock::time_point::max()) {
            killDeadline = Clock::now() + kTerminationGrace;
          }
        }
      }
    }
    // POLLHUP and POLLERR also lead to the read, so end of input or an error is seen instead of
    // being polled forever.
    if (!inputOpen || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(opts_.inputFd, buf, sizeof buf);
    if (n > 0) {
      deliver(decoder.feed(std::string_view(buf, static_cast<size_t>(n))));
    } else if (n == 0) {
      // End of input (a closed pipe): what is buffered is all there will be.
      deliver(decoder.flush());
      inputOpen = false;
    } else if (errno != EINTR && errno != EAGAIN) {
      inbox_->push(
          InputErrorMsg{Error(fmt::format("failed to read input: {}", std::strerror(errno)))});
      inputOpen = false;
    }
  }
}

// A Program runs only once. init runs before the first window size is pushed. Each turn waits
// until the earliest timer, or until the next frame when the view is dirty.
Error Program::run() {
  if (ran_) return Error("program has already run");
  ran_ = true;
  Error err = setUp();
  if (err) {
    tearDown();
    return err;
  }
  Cmd init = model_.init();
  postWindowSize();
  execute(init, 0);
  const auto frameInterval = std::chrono::microseconds(1000000 / opts_.fps);
  while (!quitting_) {
    std::optional<Clock::time_point> deadline;
    for (auto& t : timers_) {
      if (!deadline || t.due < *deadline) deadline = t.due;
    }
    if (dirty_) {
      auto frame = lastFrame_ + frameInterval;
      if (!deadline || frame < *deadline) deadline = frame;
    }
    for (auto& msg : inbox_->take(deadline)) {
      dispatch(std::move(msg), 0);
      // When quitting starts, the rest of the taken messages are dropped without being dispatched.
      if (quitting_) break;
    }
    if (!quitting_) fireTimers();
    if (!quitting_ && dirty_ && Clock::now() >= lastFrame_ + frameInterval) renderFrame();
  }
  // The last state is shown before the terminal is handed back.
  if (dirty_ && !err_) renderFrame();
  tearDown();
  return err_;
}

// Back from a stop: the terminal was handed back as it was before, so raw mode, the
// screen and every mode are taken again and the whole frame is drawn anew.
void Program::resume() {
  if (rawMode_) {
    if (auto raw = term::makeRaw(opts_.inputFd); !raw) {
      fail(raw.error());
      return;
    }
  }
  Error err;
  // The renderer still counts itself on the alternate screen, so the sequence is written directly
  // rather than through enterAltScreen.
  if (renderer_.altScreen()) err = writeOut("\x1b[?1049h");
  if (!err) err = renderer_.reapplyModes();
  if (!err) err = renderer_.clearScreen();
  if (err) {
    fail(err);
    return;
  }
  dirty_ = true;
}

// Only the first error is kept, and run returns it.
void Program::fail(Error err) {
  if (!err_) err_ = std::move(err);
  quitting_ = true;
}

// lastFrame_ and dirty_ are updated even when the render fails; the failure ends the loop.
void Program::renderFrame() {
  std::string view = model_.view();
  Error err = renderer_.render(view);
  if (err) fail(err);
  lastFrame_ = Clock::now();
  dirty_ = false;
}

uint64_t Program::addContinuation(std::function<void()> fn) {
  uint64_t id = nextContinuation_++;
  continuations_.emplace(id, std::move(fn));
  return id;
}

// The entry is erased before fn runs, so fn can add continuations or finish others without using
// an invalidated iterator. An unknown id or 0 does nothing.
void Program::finish(uint64_t then) {
  if (then == 0) return;
  auto it = continuations_.find(then);
  if (it == continuations_.end()) return;
  auto fn = std::move(it->second);
  continuations_.erase(it);
  fn();
}

// An empty command counts as done at once. Otherwise its result comes back as a CmdResult, and the
// id is finished when that result is dispatched.
void Program::execute(const Cmd& cmd, uint64_t then) {
  if (!cmd) {
    finish(then);
    return;
  }
  // Workers hold only the inbox and an id, never the program.
  auto inbox = inbox_;
  runner_.run(cmd, [inbox, then](Msg msg) { inbox->push(CmdResult{then, std::move(msg)}); });
}

// Each command's continuation starts the next one. For [a, b], a runs with id k1; dispatching a's
// result finishes k1, which runs b with k2; finishing k2 reaches the end and finishes then.
void Program::runSequence(std::shared_ptr<std::vector<Cmd>> cmds, size_t index, uint64_t then) {
  if (index >= cmds->size()) {
    finish(then);
    return;
  }
  const Cmd& cmd = (*cmds)[index];
  execute(cmd, addContinuation([this, cmds, index, then] { runSequence(cmds, index + 1, then); }));
}

// now is read once, so a timer that comes due while others are being dispatched waits for the next
// loop turn. The earliest timer fires first.
void Program::fireTimers() {
  auto now = Clock::now();
  while (!quitting_) {
    auto it = std::min_element(timers_.begin(), timers_.end(),
                               [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (it == timers_.end() || it->due > now) return;
    Timer t = std::move(*it);
    timers_.erase(it);
    dispatch(t.fn(now), t.then);
  }
}

void Program::applyTerminalOp(int op) {
  using detail::TerminalOp;
  Error err;
  switch (static_cast<TerminalOp>(op)) {
    case TerminalOp::EnterAltScreen:
      err = renderer_.enterAltScreen();
      break;
    case TerminalOp::ExitAltScreen:
      err = renderer_.exitAltScreen();
      break;
    case TerminalOp::ClearScreen:
      err = renderer_.clearScreen();
      break;
    case TerminalOp::MouseCellMotion:
      err = renderer_.setMouse(MouseMode::CellMotion);
      break;
    case TerminalOp::MouseAllMotion:
      err = renderer_.setMouse(MouseMode::AllMotion);
      break;
    case TerminalOp::MouseOff:
      err = renderer_.setMouse(MouseMode::Off);
      break;
    case TerminalOp::HideCursor:
      err = renderer_.setCursorVisible(false);
      break;
    case TerminalOp::ShowCursor:
      err = renderer_.setCursorVisible(true);
      break;
    case TerminalOp::BracketedPasteOn:
      err = renderer_.setBracketedPaste(true);
      break;
    case TerminalOp::BracketedPasteOff:
      err = renderer_.setBracketedPaste(false);
      break;
    case TerminalOp::ReapplyModes:
      err = renderer_.reapplyModes();
      break;
    case TerminalOp::Bell:
      err = renderer_.bell(Clock::now());
      break;
  }
  // Keeps the handlers' idea of the alternate screen in step with the renderer, whichever op ran.
  if (ownsSignals_) gSignals.altScreen = renderer_.altScreen();
  dirty_ = true;
  if (err) fail(err);
}

// A CmdResult is unwrapped and dispatched again with its own continuation id. Framework messages
// are handled here and return, and only the rest reach the model.
void Program::dispatch(Msg msg, uint64_t then) {
  if (!msg.has_value()) {
    finish(then);
    return;
  }
  if (auto* r = std::any_cast<CmdResult>(&msg)) {
    dispatch(std::move(r->msg), r->then);
    return;
  }
  if (std::any_cast<QuitMsg>(&msg)) {
    quitting_ = true;
    return;
  }
  if (auto* b = std::any_cast<detail::BatchMsg>(&msg)) {
    if (then == 0 || b->cmds.empty()) {
      for (auto& c : b->cmds) execute(c, 0);
      finish(then);
      return;
    }
    // Inside a sequence a batch counts as done when all its commands have delivered.
    auto remaining = std::make_shared<size_t>(b->cmds.size());
    for (auto& c : b->cmds) {
      execute(c, addContinuation([this, remaining, then] {
                if (--*remaining == 0) finish(then);
              }));
    }
    return;
  }
  if (auto* s = std::any_cast<detail::SequenceMsg>(&msg)) {
    runSequence(std::make_shared<std::vector<Cmd>>(std::move(s->cmds)), 0, then);
    return;
  }
  if (auto* t = std::any_cast<detail::TimerMsg>(&msg)) {
    // The continuation id travels with the timer, so fireTimers finishes it after the timer's
    // message has been dispatched.
    timers_.push_back(Timer{Clock::now() + t->delay, std::move(t->fn), then});
    return;
  }
  if (auto* t = std::any_cast<detail::TerminalMsg>(&msg)) {
    applyTerminalOp(static_cast<int>(t->op));
    finish(then);
    return;
  }
  if (auto* w = std::any_cast<detail::RawWriteMsg>(&msg)) {
    // The terminal is gone when this fails; the loop ends as for any failed write.
    if (Error err = writeOut(w->bytes)) fail(err);
    finish(then);
    return;
  }
  if (auto* t = std::any_cast<detail::TitleMsg>(&msg)) {
    if (Error err = renderer_.setTitle(t->title)) fail(err);
    finish(then);
    return;
  }
  if (auto* k = std::any_cast<KillMsg>(&msg)) {
    // The loop ends with a KilledError, which run returns after the terminal has been restored.
    fail(Error::of<KilledError>(k->signo));
    return;
  }
  if (std::any_cast<ResumeMsg>(&msg)) {
    resume();
    return;
  }
  if (auto* e = std::any_cast<InputErrorMsg>(&msg)) {
    fail(e->err);
    return;
  }
  if (auto* w = std::any_cast<WindowSizeMsg>(&msg)) {
    // The renderer is resized first; the message then falls through so the model sees the new size
    // too.
    Error err = renderer_.resize(w->width, w->height);
    if (err) {
      fail(err);
      return;
    }
  }
  // The model's command runs on its own, outside any sequence, and then is finished right after
  // update.
  Cmd next = model_.update(msg);
  dirty_ = true;
  execute(next, 0);
  finish(then);
}

}  // namespace tovi::tui
