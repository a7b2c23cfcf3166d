#include "ui/shell_port.h"

#include <csignal>
#include <filesystem>

namespace tovi::ui {

Result<std::unique_ptr<ShellPort>> PtyShellPort::Start() {
  auto pty = terminal::New();
  if (!pty.ok()) return wrap("failed to create PTY", pty.error());
  return std::unique_ptr<ShellPort>(new PtyShellPort(std::move(*pty)));
}

bool PtyShellPort::isOpen() const {
  return pty_ && pty_->File() && !pty_->File()->isClosed();
}

Error PtyShellPort::write(std::string_view bytes) {
  return pty_->Write(bytes).second;
}

Error PtyShellPort::resize(uint16_t rows, uint16_t cols) {
  return pty_->Resize(rows, cols);
}

tui::Cmd PtyShellPort::listen() {
  return terminal::ListenPTY(pty_->File());
}

terminal::TerminalEmulator* PtyShellPort::emulator() {
  return pty_->Emulator();
}

std::optional<std::string> PtyShellPort::workDir() const {
  if (pty_->Pid() <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pty_->Pid()) + "/cwd", ec);
  if (ec) return std::nullopt;
  return target.string();
}

Error PtyShellPort::stop() {
  // A shell that already ended cannot be signalled; that is the expected way out after
  // "exit", so only closing can fail in a way worth reporting.
  (void)pty_->Signal(SIGTERM);
  return pty_->Close();
}

}  // namespace tovi::ui
