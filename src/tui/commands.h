// Messages and commands of the model/update/view loop.
//
// A Msg is any value; an empty Msg is ignored. A Cmd is a function that the program runs
// on a worker thread, off the event loop; the one Msg it returns is fed back to the
// model's update. Commands must not touch the model: they report only through their Msg.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovi::tui {

using Msg = std::any;
using Cmd = std::function<Msg()>;
using Clock = std::chrono::steady_clock;

// Runs the commands concurrently; empty commands are skipped. Returns an empty Cmd when
// nothing is left, the only command when one is left.
Cmd batch(std::vector<Cmd> cmds);
// Runs the commands one after the other: each one starts only after the message of the
// previous one was handled (a timer in the chain waits until it fired).
Cmd sequence(std::vector<Cmd> cmds);
// A one-shot timer: after d, fn(time of firing) is delivered. The program keeps the timer
// on its loop, so a pending timer holds no thread and is dropped when the program ends.
Cmd tick(Clock::duration d, std::function<Msg(Clock::time_point)> fn);

// Ends the event loop after the message has been handled.
Cmd quit();
Cmd enterAltScreen();
Cmd exitAltScreen();
Cmd clearScreen();
Cmd enableMouseCellMotion();
Cmd enableMouseAllMotion();
Cmd disableMouse();
Cmd hideCursor();
Cmd showCursor();
Cmd enableBracketedPaste();
Cmd disableBracketedPaste();

// Writes the bytes to the terminal as they are, in order with the other terminal
// commands; for the output of a program that has been handed the terminal.
Cmd writeRaw(std::string bytes);
// Rings the terminal's bell (at most about once a second, however often asked).
Cmd ringBell();
// Sets the terminal's window title; control characters in it are dropped. The title the
// terminal had is put back when the program ends, where the terminal keeps a title stack.
Cmd setWindowTitle(std::string title);
// Hands the terminal to a program in the foreground: the main screen, no mouse reports.
Cmd releaseTerminal();
// Clears the screen, its scroll-back and scrolling region for the program to draw on.
Cmd clearForProgram();
// Takes the terminal back from a program that may have left modes on: every mouse
// mode off and the main screen reset, then the alternate screen, cleared, with mouse
// reporting; bracketed paste and cursor visibility as the interface had them.
Cmd restoreTerminal();

struct QuitMsg {};

// Internal messages the program interprets itself; models never see them.
namespace detail {
struct BatchMsg {
  std::vector<Cmd> cmds;
};
struct SequenceMsg {
  std::vector<Cmd> cmds;
};
struct TimerMsg {
  Clock::duration delay;
  std::function<Msg(Clock::time_point)> fn;
};
enum class TerminalOp {
  EnterAltScreen,
  ExitAltScreen,
  ClearScreen,
  MouseCellMotion,
  MouseAllMotion,
  MouseOff,
  HideCursor,
  ShowCursor,
  BracketedPasteOn,
  BracketedPasteOff,
  // Sends every mode the renderer holds again, whatever a program did to the terminal.
  ReapplyModes,
  Bell,
};
struct TerminalMsg {
  TerminalOp op;
};
struct RawWriteMsg {
  std::string bytes;
};
struct TitleMsg {
  std::string title;
};
}  // namespace detail

}  // namespace tovi::tui
