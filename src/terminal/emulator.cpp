#include "terminal/emulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstdint>

#include "base/text.h"

namespace tovi::terminal {

namespace {

// libvterm marks the right half of a double-width character with this value.
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

constexpr std::string_view kReverseOn = "\x1b[7m";
constexpr std::string_view kReverseOff = "\x1b[27m";

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

void discardOutput(const char*, size_t, void*) {}

}  // namespace

struct TerminalEmulator::Screen {
  std::unique_ptr<VTerm, VTermDeleter> vt;
  VTermScreen* screen = nullptr;
  bool cursorVisible = true;

  static int onTermProp(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Screen*>(user)->cursorVisible = val->boolean;
    return 1;
  }

  void create(int cols, int rows) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    vt.reset(vterm_new(rows, cols));
    vterm_set_utf8(vt.get(), 1);
    vterm_output_set_callback(vt.get(), discardOutput, nullptr);
    screen = vterm_obtain_screen(vt.get());
    static const VTermScreenCallbacks callbacks = [] {
      VTermScreenCallbacks c{};
      c.settermprop = onTermProp;
      return c;
    }();
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    cursorVisible = true;
  }

  std::pair<int, int> size() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt.get(), &rows, &cols);
    return {cols, rows};
  }

  VTermScreenCell cell(int row, int col) const {
    VTermScreenCell c{};
    VTermPos pos;
    pos.row = row;
    pos.col = col;
    vterm_screen_get_cell(screen, pos, &c);
    return c;
  }

  // Appends the cell's text (a blank when it holds no character); false for the right
  // half of a wide character, which the left half already printed.
  bool appendCell(std::string& out, int row, int col) const {
    VTermScreenCell c = cell(row, col);
    if (c.chars[0] == kWideContinuation) return false;
    if (c.chars[0] == 0) {
      out.push_back(' ');
      return true;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
      text::appendRune(out, static_cast<char32_t>(c.chars[i]));
    }
    return true;
  }
};

TerminalEmulator::TerminalEmulator(int cols, int rows) : screen_(std::make_unique<Screen>()) {
  screen_->create(cols, rows);
}
TerminalEmulator::~TerminalEmulator() = default;
TerminalEmulator::TerminalEmulator(TerminalEmulator&&) noexcept = default;
TerminalEmulator& TerminalEmulator::operator=(TerminalEmulator&&) noexcept = default;

TerminalEmulator NewTerminalEmulator(int cols, int rows) {
  return TerminalEmulator(cols, rows);
}

Error TerminalEmulator::Write(std::string_view bytes) {
  // libvterm consumes everything it is given and has no failure to report.
  vterm_input_write(screen_->vt.get(), bytes.data(), bytes.size());
  return Error();
}

void TerminalEmulator::Resize(int cols, int rows) {
  vterm_set_size(screen_->vt.get(), std::max(rows, 1), std::max(cols, 1));
}

std::pair<int, int> TerminalEmulator::Size() const {
  return screen_->size();
}

void TerminalEmulator::Reset() {
  auto [cols, rows] = screen_->size();
  screen_->create(cols, rows);
}

std::pair<int, int> TerminalEmulator::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(screen_->vt.get()), &pos);
  return {pos.col, pos.row};
}

bool TerminalEmulator::cursorVisible() const {
  return screen_->cursorVisible;
}

std::string TerminalEmulator::renderLine(int row, int cols) const {
  auto [width, height] = screen_->size();
  std::string out;
  if (row < 0 || row >= height) return out;
  cols = std::min(cols, width);
  for (int col = 0; col < cols; ++col) screen_->appendCell(out, row, col);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string TerminalEmulator::GetVisibleContent() const {
  auto [cols, rows] = screen_->size();
  std::string out;
  for (int row = 0; row < rows; ++row) {
    if (row > 0) out.push_back('\n');
    out += renderLine(row, cols);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TerminalEmulator::RenderWithCursor() const {
  auto [cols, rows] = screen_->size();
  auto [cursorCol, cursorRow] = cursor();
  bool visible = screen_->cursorVisible;

  int lastText = -1;
  for (int row = 0; row < rows; ++row) {
    if (!text::trimSpace(renderLine(row, cols)).empty()) lastText = row;
  }
  int lastRow = rows - 1;
  if (lastText >= 0) lastRow = std::min(std::max(lastText, cursorRow), rows - 1);

  std::string out;
  for (int row = 0; row <= lastRow; ++row) {
    if (row > 0) out.push_back('\n');
    for (int col = 0; col < cols; ++col) {
      VTermScreenCell c = screen_->cell(row, col);
      if (c.chars[0] == kWideContinuation) continue;
      // A cursor on either half of a wide character marks the whole character.
      bool atCursor = visible && row == cursorRow &&
                      (col == cursorCol || (c.width == 2 && col + 1 == cursorCol));
      if (atCursor) out += kReverseOn;
      screen_->appendCell(out, row, col);
      if (atCursor) out += kReverseOff;
    }
  }
  return out;
}

}  // namespace tovi::terminal
