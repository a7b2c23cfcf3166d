// What the interface needs from the shell: write to it, resize its terminal, read its
// output, and the screen emulator that replays a running program. The model knows only
// this port, so it can be driven by a scripted shell in tests.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/result.h"
#include "terminal/emulator.h"
#include "terminal/pty.h"
#include "tui/commands.h"

namespace tovi::ui {

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // False once the shell's terminal is closed or was never opened.
  virtual bool isOpen() const = 0;
  // Hands bytes to the shell without waiting for it to read them; they are written in
  // order. Fails when the shell is gone or too much is still waiting to be written.
  virtual Error write(std::string_view bytes) = 0;
  virtual Error resize(uint16_t rows, uint16_t cols) = 0;
  // Asks for the next chunk of output as a terminal::PtyOutputMsg: a command that delivers
  // it, or, once a poster is set and the port can push, nothing (the message is posted
  // when the output arrives).
  virtual tui::Cmd listen() = 0;
  // The same, for output that must come after commands queued before this one (the
  // writes of a full-screen program's output): a pushing port starts waiting only when
  // the command runs.
  virtual tui::Cmd listenInOrder() { return listen(); }
  // Where a port that pushes its output posts it; from any thread.
  virtual void setPoster(std::function<void(tui::Msg)> post) { (void)post; }
  // The screen emulator that replays a running program's output; null when none.
  virtual terminal::TerminalEmulator* emulator() = 0;
  // The shell's working directory, when it can be learnt.
  virtual std::optional<std::string> workDir() const = 0;
  // The working directory of the shell with that process id when it runs inside this
  // shell (a nested shell); the shell's own otherwise.
  virtual std::optional<std::string> workDirOf(int pid) const {
    (void)pid;
    return workDir();
  }
  // The program the shell's process runs now (a profile may exec another one).
  virtual std::optional<std::string> program() const { return std::nullopt; }
  // How many jobs (stopped or in the background) the shell holds; 0 when it cannot tell.
  virtual int jobCount() const { return 0; }
  // Ends the shell and closes its terminal; safe to call more than once. The error of
  // closing the terminal, if any.
  virtual Error stop() = 0;
};

// The port to a real bash on a pseudo-terminal.
//
// Writes go through a queue drained by a thread of the port's own: a shell that is busy
// echoing a large paste stops reading its input, and the event loop, which is what reads
// that echo, must never wait for it.
class PtyShellPort : public ShellPort {
 public:
  // How many bytes may wait for the shell before further writes are refused.
  static constexpr size_t kWriteQueueLimit = 8 * 1024 * 1024;

  explicit PtyShellPort(std::unique_ptr<terminal::PTY> pty);
  ~PtyShellPort() override;
  // Starts bash; "failed to create PTY: <cause>" when it cannot.
  static Result<std::unique_ptr<ShellPort>> start();

  bool isOpen() const override;
  Error write(std::string_view bytes) override;
  Error resize(uint16_t rows, uint16_t cols) override;
  tui::Cmd listen() override;
  tui::Cmd listenInOrder() override;
  void setPoster(std::function<void(tui::Msg)> post) override { post_ = std::move(post); }
  terminal::TerminalEmulator* emulator() override;
  std::optional<std::string> workDir() const override;
  std::optional<std::string> workDirOf(int pid) const override;
  std::optional<std::string> program() const override;
  int jobCount() const override;
  Error stop() override;

 private:
  void drain();
  void stopWriter();

  std::unique_ptr<terminal::PTY> pty_;
  std::function<void(tui::Msg)> post_;  // output is pushed here once set
  std::mutex writeMu_;
  std::condition_variable writeCv_;
  std::deque<std::string> pending_;
  size_t pendingBytes_ = 0;
  bool writerStop_ = false;
  Error writeError_;  // the first failed write; later writes report it
  std::thread writer_;
};

}  // namespace tovi::ui
