// What the interface needs from the shell: write to it, resize its terminal, read its
// output, and the screen emulator that replays a running program. The model knows only
// this port, so it can be driven by a scripted shell in tests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  virtual Error write(std::string_view bytes) = 0;
  virtual Error resize(uint16_t rows, uint16_t cols) = 0;
  // A command that delivers the next chunk of output as a terminal::PtyOutputMsg.
  virtual tui::Cmd listen() = 0;
  // The screen emulator that replays a running program's output; null when none.
  virtual terminal::TerminalEmulator* emulator() = 0;
  // The shell's working directory, when it can be learnt.
  virtual std::optional<std::string> workDir() const = 0;
  // Ends the shell and closes its terminal; safe to call more than once. The error of
  // closing the terminal, if any.
  virtual Error stop() = 0;
};

// The port to a real bash on a pseudo-terminal.
class PtyShellPort : public ShellPort {
 public:
  explicit PtyShellPort(std::unique_ptr<terminal::PTY> pty) : pty_(std::move(pty)) {}
  // Starts bash; "failed to create PTY: <cause>" when it cannot.
  static Result<std::unique_ptr<ShellPort>> Start();

  bool isOpen() const override;
  Error write(std::string_view bytes) override;
  Error resize(uint16_t rows, uint16_t cols) override;
  tui::Cmd listen() override;
  terminal::TerminalEmulator* emulator() override;
  std::optional<std::string> workDir() const override;
  Error stop() override;

 private:
  std::unique_ptr<terminal::PTY> pty_;
};

}  // namespace tovi::ui
