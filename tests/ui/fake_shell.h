// A scripted shell for driving the model without bash: it records what the model writes
// and resizes; the test delivers the shell's output itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "terminal/emulator.h"
#include "tui/commands.h"
#include "ui/shell_port.h"

namespace tovi::ui::testing {

struct FakeShellState {
  std::string written;
  std::vector<std::pair<uint16_t, uint16_t>> sizes;  // rows, cols
  std::string workDir = "/home/me";
  int jobs = 0;
  bool stopped = false;
};

class FakeShell : public ShellPort {
 public:
  explicit FakeShell(std::shared_ptr<FakeShellState> state) : state_(std::move(state)) {}

  bool isOpen() const override { return !state_->stopped; }
  Error write(std::string_view bytes) override {
    state_->written.append(bytes);
    return {};
  }
  Error resize(uint16_t rows, uint16_t cols) override {
    state_->sizes.emplace_back(rows, cols);
    return {};
  }
  // A read that delivers nothing; the test sends the output it wants instead.
  tui::Cmd listen() override {
    return [] { return tui::Msg(); };
  }
  terminal::TerminalEmulator* emulator() override { return &emulator_; }
  std::optional<std::string> workDir() const override { return state_->workDir; }
  int jobCount() const override { return state_->jobs; }
  Error stop() override {
    state_->stopped = true;
    return {};
  }

 private:
  std::shared_ptr<FakeShellState> state_;
  terminal::TerminalEmulator emulator_{80, 24};
};

}  // namespace tovi::ui::testing
