/*
 * Runs a program on a pseudo-terminal and feeds everything it writes into an in-memory libvterm
 * screen, so tests can type keys and read back rows, the cursor and raw output. start() opens and
 * sizes the terminal, sizes the vterm to match, spawns the program and starts a reader thread.
 * State is shared between that thread and the caller, with mu guarding the screen and cv waking
 * waiters on each output. Replies that vterm produces for the program's terminal queries go back
 * through the same writeMu that typed bytes use. Destruction kills the program, wakes the reader
 * through an eventfd, joins it and frees the terminal.
 */
#include "support/screen_harness.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/sys.h"
#include "base/text.h"

namespace tovi::testing {

namespace {

// The cap on raw is 16 MiB (16 << 20); older bytes are trimmed from the front.
constexpr size_t kRawLimit = 16u << 20;
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

// TERM is added only when opts.env lacks one, so an env holding "TERM=dumb" keeps it. extraEnv
// entries are passed after it as further overrides.
std::vector<std::string> buildEnv(const ScreenOptions& opts) {
  bool hasTerm = false;
  if (opts.env) {
    for (const auto& e : *opts.env) hasTerm = hasTerm || e.rfind("TERM=", 0) == 0;
  }
  // Our own TERM describes the terminal the tests run in, not this screen.
  std::vector<std::string> overrides;
  if (!hasTerm) overrides.push_back("TERM=xterm-256color");
  overrides.insert(overrides.end(), opts.extraEnv.begin(), opts.extraEnv.end());
  return sys::buildEnvironment(opts.env, overrides);
}

// Looked up on the program's own PATH, not ours.
std::string lookPath(const std::string& name, const std::vector<std::string>& env) {
  // The loop does not break, so the last PATH= entry wins. A name not found there is passed on
  // unchanged.
  std::string path;
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
  }
  return sys::lookPath(name, path).value_or(name);
}

// Returns true when sys::writeAll reports no error.
bool writeAll(int fd, std::string_view bytes) {
  return !sys::writeAll(fd, bytes);
}

const std::map<std::string, std::string, std::less<>>& namedKeys() {
  // Built once, on the first call, as a function-local static.
  static const auto keys = [] {
    std::map<std::string, std::string, std::less<>> k = {
        {"enter", "\r"},
        {"tab", "\t"},
        {"shift+tab", "\x1b[Z"},
        {"backspace", "\x7f"},
        {"esc", "\x1b"},
        {"space", " "},
        {" ", " "},
        {"up", "\x1b[A"},
        {"down", "\x1b[B"},
        {"right", "\x1b[C"},
        {"left", "\x1b[D"},
        {"home", "\x1b[H"},
        {"end", "\x1b[F"},
        {"pgup", "\x1b[5~"},
        {"pgdown", "\x1b[6~"},
        {"insert", "\x1b[2~"},
        {"delete", "\x1b[3~"},
        {"f1", "\x1bOP"},
        {"f2", "\x1bOQ"},
        {"f3", "\x1bOR"},
        {"f4", "\x1bOS"},
        {"f5", "\x1b[15~"},
        {"f6", "\x1b[17~"},
        {"f7", "\x1b[18~"},
        {"f8", "\x1b[19~"},
        {"f9", "\x1b[20~"},
        {"f10", "\x1b[21~"},
        {"f11", "\x1b[23~"},
        {"f12", "\x1b[24~"},
        {"ctrl+up", "\x1b[1;5A"},
        {"ctrl+down", "\x1b[1;5B"},
        {"ctrl+right", "\x1b[1;5C"},
        {"ctrl+left", "\x1b[1;5D"},
        {"ctrl+home", "\x1b[1;5H"},
        {"ctrl+end", "\x1b[1;5F"},
    };
    // ctrl+letter sends the letter's position in the alphabet as one byte: ctrl+a is 1, ctrl+c is
    // 3, ctrl+z is 26.
    for (char c = 'a'; c <= 'z'; ++c) k[std::string("ctrl+") + c] = std::string(1, c - 'a' + 1);
    return k;
  }();
  return keys;
}

}  // namespace

// The reader thread holds a raw pointer to this object, so the destructor must join it before any
// member goes away.
struct ScreenHarness::State {
  int master = -1;
  int wakeFd = -1;
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  bool answerQueries = true;

  mutable std::mutex mu;  // guards everything below and the screen
  std::condition_variable cv;
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  std::string raw;
  std::string answers;      // terminal replies waiting to be written back
  bool readerDone = false;  // end of file, an error, or stopped
  bool inPoll = false;      // waiting for output with everything read so far on the screen
  std::chrono::steady_clock::time_point lastOutput{};

  std::mutex writeMu;  // typed bytes and replies must not interleave
  std::thread reader;

  // vterm calls this from vterm_input_write, which readLoop only calls with mu held, so answers is
  // appended under the lock. With answerQueries off, the replies are dropped.
  static void onOutput(const char* s, size_t len, void* user) {
    auto* st = static_cast<State*>(user);
    if (st->answerQueries) st->answers.append(s, len);
  }

  void readLoop() {
    std::string buf(64 * 1024, '\0');
    for (;;) {
      {
        std::lock_guard lock(mu);
        // inPoll marks the reader as parked, which drained() relies on.
        inPoll = true;
      }
      cv.notify_all();
      pollfd fds[2] = {{master, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      {
        std::lock_guard lock(mu);
        inPoll = false;
      }
      if (rc < 0 && errno == EINTR) continue;
      // A poll error, or any event on wakeFd, ends the loop.
      if (rc < 0 || fds[1].revents != 0) break;
      ssize_t n = ::read(master, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file, or EIO once the last slave is closed
      std::string reply;
      {
        std::lock_guard lock(mu);
        lastOutput = std::chrono::steady_clock::now();
        raw.append(buf.data(), static_cast<size_t>(n));
        // Example: at 16 MiB plus 10 bytes, the oldest 10 bytes are erased.
        if (raw.size() > kRawLimit) raw.erase(0, raw.size() - kRawLimit);
        vterm_input_write(vt, buf.data(), static_cast<size_t>(n));
        // Replies are taken under mu but written outside it, under writeMu, so they cannot split a
        // sequence that type() is writing.
        reply.swap(answers);
      }
      cv.notify_all();
      if (!reply.empty()) {
        std::lock_guard lock(writeMu);
        writeAll(master, reply);
      }
    }
    {
      std::lock_guard lock(mu);
      readerDone = true;
    }
    cv.notify_all();
  }

  // With mu held: everything the program wrote so far is on the screen.
  bool drained() const {
    // Otherwise it is drained only when the reader is parked in poll and FIONREAD reports no
    // unread bytes on the master.
    if (readerDone) return true;
    int pending = 0;
    return inPoll && ::ioctl(master, FIONREAD, &pending) == 0 && pending == 0;
  }

  // An out-of-range row gives an empty string. Empty cells become spaces and trailing spaces are
  // trimmed. Cells marked kWideContinuation add nothing, so a wide character appears once. Each
  // cell's code points go out as UTF-8.
  std::string row(int r) const {
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    std::string out;
    if (r < 0 || r >= rows) return out;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      VTermPos pos;
      pos.row = r;
      pos.col = c;
      vterm_screen_get_cell(screen, pos, &cell);
      if (cell.chars[0] == kWideContinuation) continue;
      if (cell.chars[0] == 0) {
        out.push_back(' ');
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        text::appendRune(out, static_cast<char32_t>(cell.chars[i]));
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // Rows are joined by '\n' with no trailing newline, and blank rows stay as empty lines.
  std::string text() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    std::string out;
    for (int r = 0; r < rows; ++r) {
      if (r > 0) out.push_back('\n');
      out += row(r);
    }
    return out;
  }

  void tryReap() {
    if (reaped) return;
    int st = 0;
    // With WNOHANG this returns at once for a running child. The status is stored only once, on
    // the call that reaps it.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      reaped = true;
      status = st;
    }
  }

  ~State() {
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      // The first signal goes to the process group, the second to the child itself. The wait
      // retries on EINTR.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (reader.joinable()) {
      ::eventfd_write(wakeFd, 1);
      // The eventfd write wakes the reader's poll so the join returns. The join comes before
      // close(master), so the reader never touches a closed descriptor.
      reader.join();
    }
    if (master >= 0) ::close(master);
    if (wakeFd >= 0) ::close(wakeFd);
    if (vt) vterm_free(vt);
  }
};

ScreenHarness::ScreenHarness(std::unique_ptr<State> state) : s_(std::move(state)) {}
ScreenHarness::~ScreenHarness() = default;

Result<std::unique_ptr<ScreenHarness>> ScreenHarness::start(const ScreenOptions& opts) {
  if (opts.args.empty()) return Error("screen harness: no program");
  auto st = std::make_unique<State>();
  st->answerQueries = opts.answerQueries;
  // O_NOCTTY keeps this process from taking the terminal as its controlling one. If anything below
  // fails, State's destructor closes whatever was opened; pid is still -1, so nothing is killed.
  st->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  st->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  char slave[128];
  if (st->master < 0 || st->wakeFd < 0 || ::grantpt(st->master) != 0 ||
      ::unlockpt(st->master) != 0 || ::ptsname_r(st->master, slave, sizeof slave) != 0) {
    return Error(fmt::format("screen harness: pseudo-terminal: {}", std::strerror(errno)));
  }
  // Sizes below 1 are clamped to 1 for both the terminal and the vterm.
  int cols = std::max(opts.cols, 1), rows = std::max(opts.rows, 1);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(st->master, TIOCSWINSZ, &ws);

  st->vt = vterm_new(rows, cols);
  vterm_set_utf8(st->vt, 1);
  vterm_output_set_callback(st->vt, State::onOutput, st.get());
  st->screen = vterm_obtain_screen(st->vt);
  vterm_screen_enable_altscreen(st->screen, 1);
  vterm_screen_reset(st->screen, 1);

  std::vector<std::string> env = buildEnv(opts);
  std::string program = lookPath(opts.args[0], env);

  auto pid = sys::spawnOnTerminal(program, opts.args, std::move(env), slave, opts.dir);
  if (!pid.ok()) return wrap("screen harness: start", pid.error());
  st->pid = *pid;
  // A raw pointer is used because st is about to move; the State object itself stays at the same
  // address.
  State* raw = st.get();
  st->reader = std::thread([raw] { raw->readLoop(); });
  return std::unique_ptr<ScreenHarness>(new ScreenHarness(std::move(st)));
}

pid_t ScreenHarness::pid() const {
  return s_->pid;
}

bool ScreenHarness::type(std::string_view bytes) {
  std::lock_guard lock(s_->writeMu);
  return writeAll(s_->master, bytes);
}

std::optional<std::string> ScreenHarness::keyBytes(std::string_view name) {
  const auto& keys = namedKeys();
  if (auto it = keys.find(name); it != keys.end()) return it->second;
  // For example, "alt+f" sends ESC followed by "f". "alt+" alone is not a key.
  if (name.size() > 4 && name.substr(0, 4) == "alt+") return "\x1b" + std::string(name.substr(4));
  return std::nullopt;
}

bool ScreenHarness::key(std::string_view name) {
  auto bytes = keyBytes(name);
  return bytes && type(*bytes);
}

// The vterm is resized under mu so screen reads never see it half-changed. The ioctl tells the
// program its new size, and its result is the return value.
bool ScreenHarness::resize(int cols, int rows) {
  cols = std::max(cols, 1);
  rows = std::max(rows, 1);
  {
    std::lock_guard lock(s_->mu);
    vterm_set_size(s_->vt, rows, cols);
  }
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  return ::ioctl(s_->master, TIOCSWINSZ, &ws) == 0;
}

bool ScreenHarness::kill(int sig) {
  // Reaping first keeps the signal from going to a pid that has already been collected.
  s_->tryReap();
  return !s_->reaped && ::kill(s_->pid, sig) == 0;
}

std::string ScreenHarness::screenText() const {
  std::lock_guard lock(s_->mu);
  return s_->text();
}

std::string ScreenHarness::rowText(int row) const {
  std::lock_guard lock(s_->mu);
  return s_->row(row);
}

std::pair<int, int> ScreenHarness::cursor() const {
  std::lock_guard lock(s_->mu);
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(s_->vt), &pos);
  // The pair is ordered column first, then row.
  return {pos.col, pos.row};
}

std::string ScreenHarness::rawOutput() const {
  std::lock_guard lock(s_->mu);
  return s_->raw;
}

namespace {

// A terminal receives a large frame in several reads, so a text can show while the rest of
// its frame is still on the way. A wait ends on a quiet screen: nothing new for a short
// while (or for at most a second of steady output), with the text still there.
constexpr auto kQuiet = std::chrono::milliseconds(30);
constexpr auto kMostSettling = std::chrono::seconds(1);

}  // namespace

// found runs with mu held, so it must read State directly rather than call the locking accessors.
// After found first holds, output is allowed to settle. Settling ends when the reader is done,
// after at most kMostSettling, or once the screen is drained and 30 ms have passed since the last
// output. For example, with the last output 10 ms ago, it waits 20 ms more. If the text is gone
// after settling, the wait starts over until the deadline. Settling itself can run past the
// deadline by up to a second.
template <class Pred>
bool ScreenHarness::waitSettled(Pred found, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(s_->mu);
  for (;;) {
    if (!s_->cv.wait_until(lock, deadline, [&] { return found() || s_->readerDone; })) {
      return false;
    }
    auto settleEnd = std::chrono::steady_clock::now() + kMostSettling;
    for (;;) {
      auto now = std::chrono::steady_clock::now();
      if (s_->readerDone || now >= settleEnd) break;
      if (s_->drained() && now - s_->lastOutput >= kQuiet) break;
      s_->cv.wait_until(lock, std::min(settleEnd, std::max(now, s_->lastOutput + kQuiet)));
    }
    if (found()) return true;
    if (s_->readerDone || std::chrono::steady_clock::now() >= deadline) return false;
  }
}

bool ScreenHarness::waitFor(std::string_view text, std::chrono::milliseconds timeout) {
  return waitSettled([&] { return s_->text().find(text) != std::string::npos; }, timeout);
}

bool ScreenHarness::waitForAny(const std::vector<std::string>& texts,
                               std::chrono::milliseconds timeout) {
  return waitSettled(
      [&] {
        std::string screen = s_->text();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
          return screen.find(t) != std::string::npos;
        });
      },
      timeout);
}

// Polls every 10 ms. Once the child is reaped, it also waits until the screen is drained, so the
// program's last output is visible. It returns the raw wait status, not the exit code.
std::optional<int> ScreenHarness::waitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    s_->tryReap();
    if (s_->reaped) {
      std::lock_guard lock(s_->mu);
      if (s_->drained()) return s_->status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tovi::testing
