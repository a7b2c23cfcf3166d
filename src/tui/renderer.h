// Draws frames of ANSI text onto a terminal through a byte sink.
//
// A frame shows the last `height` lines of the view, each cut at the window width
// without breaking escape sequences or wide characters. Only lines that differ from the
// previous frame are rewritten, an unchanged frame writes nothing, and an empty view
// writes nothing at all, so that a program drawing directly on the terminal meanwhile is
// left alone. Pacing (at most about 60 frames a second) is the caller's job.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tovi::tui {

enum class MouseMode { Off, CellMotion, AllMotion };

// Ends a row of the view that continues on the next one: a long line the view wrapped.
// When such a row fills the window exactly and both rows are plain ASCII, the two are
// drawn as one run that the terminal wraps itself, so that a copy from the terminal
// joins them (a key or a token comes out whole). Elsewhere the mark is dropped; it never
// reaches the terminal.
inline constexpr std::string_view kSoftWrap = "\x1b]7779\x07";

class Renderer {
 public:
  using Sink = std::function<Error(std::string_view)>;

  explicit Renderer(Sink sink) : sink_(std::move(sink)) {}

  // A changed size redraws everything on the next frame.
  Error resize(int width, int height);
  Error render(std::string_view view);
  // The next frame is drawn in full.
  void repaint();

  Error enterAltScreen();
  Error exitAltScreen();
  Error clearScreen();
  Error setMouse(MouseMode mode);
  Error setBracketedPaste(bool on);
  Error setCursorVisible(bool visible);
  // Writes every mode held here again, for when a program changed them behind our back.
  Error reapplyModes();
  // Rings the terminal's bell, at most once per kBellInterval: a program printing bells
  // in a loop must not turn into a continuous noise.
  static constexpr std::chrono::milliseconds kBellInterval{1000};
  Error bell(std::chrono::steady_clock::time_point now);
  // Sets the window title. The first change saves the terminal's own title on its title
  // stack, and restoreSequence() puts it back.
  Error setTitle(std::string_view title);

  bool altScreen() const { return altScreen_; }
  int linesRendered() const { return linesRendered_; }
  // Bytes that undo every mode this renderer switched on, ending on a fresh line below
  // an inline frame.
  std::string restoreSequence() const;

  // The lines a view becomes on a screen of this size (exposed for tests).
  static std::vector<std::string> frameLines(std::string_view view, int width, int height);

 private:
  struct Row {
    std::string text;
    // The terminal wraps this row into the next one (see kSoftWrap).
    bool joined = false;
    bool operator==(const Row&) const = default;
  };
  static std::vector<Row> frameRows(std::string_view view, int width, int height);

  Error write(std::string_view bytes) { return bytes.empty() ? Error() : sink_(bytes); }

  Sink sink_;
  int width_ = 0;
  int height_ = 0;
  std::string lastView_;
  std::vector<Row> lastRows_;
  int linesRendered_ = 0;
  bool fullRepaint_ = false;
  bool altScreen_ = false;
  bool cursorHidden_ = false;
  bool bracketedPaste_ = false;
  bool titleSaved_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastBell_;
  MouseMode mouse_ = MouseMode::Off;
};

}  // namespace tovi::tui
