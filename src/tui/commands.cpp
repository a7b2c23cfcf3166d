/*
 * Builds the loop's command values: each function returns a Cmd that, when run, only produces a
 * message describing the work, which the program then carries out. batch and sequence drop empty
 * commands and wrap the rest in a message. Terminal operations become TerminalMsg values, raw
 * bytes RawWriteMsg, titles TitleMsg. The terminal handovers are sequences of these.
 */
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

// Clear the scroll-back, reset the scrolling region, cursor home, clear the screen.
constexpr std::string_view kClearForProgram = "\x1b[3J\x1b[r\x1b[H\x1b[2J";
// Every mouse reporting mode a program may have left on.
constexpr std::string_view kMouseResets = "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1015l";
// The same four resets as kClearForProgram, with the cursor moved home first.
constexpr std::string_view kMainScreenReset = "\x1b[H\x1b[3J\x1b[r\x1b[2J";

Cmd terminalCmd(detail::TerminalOp op) {
  return [op]() -> Msg { return detail::TerminalMsg{op}; };
}

}  // namespace

Cmd batch(std::vector<Cmd> cmds) {
  auto valid = nonEmpty(std::move(cmds));
  // An empty Cmd is what CommandRunner::run ignores, so an all-empty batch does nothing.
  if (valid.empty()) return nullptr;
  if (valid.size() == 1) return std::move(valid.front());
  // The vector sits behind a shared pointer, so copying the Cmd does not copy the commands; each
  // run puts a copy of the vector into its message.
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
  // An empty fn yields an empty Cmd, so no timer is set.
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

Cmd writeRaw(std::string bytes) {
  // No command for empty bytes; clearForProgram and restoreTerminal always pass non-empty text.
  if (bytes.empty()) return nullptr;
  return [bytes = std::move(bytes)]() -> Msg { return detail::RawWriteMsg{bytes}; };
}

Cmd ringBell() {
  return terminalCmd(detail::TerminalOp::Bell);
}

Cmd setWindowTitle(std::string title) {
  std::string clean;
  for (char c : title) {
    auto b = static_cast<unsigned char>(c);
    // Bytes below 0x20 and 0x7f are dropped while bytes from 0x80 stay, so UTF-8 titles pass:
    // "a\tb" becomes "ab".
    if (b >= 0x20 && b != 0x7f) clean.push_back(c);
  }
  return [clean = std::move(clean)]() -> Msg { return detail::TitleMsg{clean}; };
}

Cmd releaseTerminal() {
  return sequence({exitAltScreen(), disableMouse()});
}

Cmd clearForProgram() {
  return writeRaw(std::string(kClearForProgram));
}

Cmd restoreTerminal() {
  // Mouse modes go off and the main screen is reset before the alternate screen is entered, and
  // ReapplyModes runs last so the renderer's modes are sent after everything else.
  return sequence({writeRaw(std::string(kMouseResets) + std::string(kMainScreenReset)),
                   enterAltScreen(), clearScreen(), enableMouseCellMotion(),
                   terminalCmd(detail::TerminalOp::ReapplyModes)});
}

}  // namespace tovi::tui
