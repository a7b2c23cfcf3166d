#include "tui/commands.h"

#include <utility>

namespace tovi::tui {

namespace {

std::vector<Cmd> nonEmpty(std::vector<Cmd> cmds) {
  std::vector<Cmd> out;
  out.reserve(cmds.size());
  for (auto& c : cmds) {
    if (c) out.push_back(std::move(c));
  }
  return out;
}

Cmd terminalCmd(detail::TerminalOp op) {
  return [op]() -> Msg { return detail::TerminalMsg{op}; };
}

}  // namespace

Cmd batch(std::vector<Cmd> cmds) {
  auto valid = nonEmpty(std::move(cmds));
  if (valid.empty()) return nullptr;
  if (valid.size() == 1) return std::move(valid.front());
  auto shared = std::make_shared<std::vector<Cmd>>(std::move(valid));
  return [shared]() -> Msg { return detail::BatchMsg{*shared}; };
}

Cmd sequence(std::vector<Cmd> cmds) {
  auto valid = nonEmpty(std::move(cmds));
  if (valid.empty()) return nullptr;
  if (valid.size() == 1) return std::move(valid.front());
  auto shared = std::make_shared<std::vector<Cmd>>(std::move(valid));
  return [shared]() -> Msg { return detail::SequenceMsg{*shared}; };
}

Cmd tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn) {
  if (!fn) return nullptr;
  return [d, fn = std::move(fn)]() -> Msg { return detail::TimerMsg{d, fn}; };
}

Cmd quit() {
  return []() -> Msg { return QuitMsg{}; };
}
Cmd enterAltScreen() {
  return terminalCmd(detail::TerminalOp::EnterAltScreen);
}
Cmd exitAltScreen() {
  return terminalCmd(detail::TerminalOp::ExitAltScreen);
}
Cmd clearScreen() {
  return terminalCmd(detail::TerminalOp::ClearScreen);
}
Cmd enableMouseCellMotion() {
  return terminalCmd(detail::TerminalOp::MouseCellMotion);
}
Cmd enableMouseAllMotion() {
  return terminalCmd(detail::TerminalOp::MouseAllMotion);
}
Cmd disableMouse() {
  return terminalCmd(detail::TerminalOp::MouseOff);
}
Cmd hideCursor() {
  return terminalCmd(detail::TerminalOp::HideCursor);
}
Cmd showCursor() {
  return terminalCmd(detail::TerminalOp::ShowCursor);
}
Cmd enableBracketedPaste() {
  return terminalCmd(detail::TerminalOp::BracketedPasteOn);
}
Cmd disableBracketedPaste() {
  return terminalCmd(detail::TerminalOp::BracketedPasteOff);
}

}  // namespace tovi::tui
