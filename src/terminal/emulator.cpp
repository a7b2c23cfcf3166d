#include "terminal/emulator.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "terminal/hidden_output.h"

namespace tovi::terminal {

namespace {

// Plain text held for the screen beyond this is laid out at once (less what of it scrolls
// away), so the hold stays small however fast a command prints.
constexpr size_t kMaxPending = 256 * 1024;

// The right half of a double-width character holds this value, as libvterm's own screen
// layer marks it.
constexpr uint32_t kWideContinuation = 0xFFFFFFFF;

constexpr std::string_view kReverseOn = "\x1b[7m";
constexpr std::string_view kReverseOff = "\x1b[27m";

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

struct Cell {
  // A base character and its combining marks; chars[0] == 0 is an empty cell.
  std::array<uint32_t, VTERM_MAX_CHARS_PER_CELL> chars{};
  uint8_t width = 1;
  bool protectedCell = false;

  bool empty() const { return chars[0] == 0; }
  bool continuation() const { return chars[0] == kWideContinuation; }
};

// One screen's cells. Rows live in a ring: scrolling the whole screen moves the start
// index and blanks the rows that come in, so a line feed at the bottom costs one row of
// clearing however tall the screen is. A scroll region moves row indices, never cells.
class Grid {
 public:
  Grid(int cols, int rows) { reshape(cols, rows); }

  int cols() const { return cols_; }
  int rows() const { return rows_; }

  Cell* row(int r) { return &cells_[static_cast<size_t>(slot(r)) * cols_]; }
  const Cell* row(int r) const { return &cells_[static_cast<size_t>(slot(r)) * cols_]; }

  // For writes that may leave characters in cells [0, upTo).
  Cell* writableRow(int r, int upTo) {
    int& u = used_[static_cast<size_t>(slot(r))];
    u = std::max(u, std::min(upTo, cols_));
    return row(r);
  }

  // Each row remembers how far characters may reach, and blanking a whole row clears only
  // that far: a short line scrolling in costs its own length, not the screen's width.
  void clearRow(int r) {
    int& u = used_[static_cast<size_t>(slot(r))];
    std::fill(row(r), row(r) + u, Cell{});
    u = 0;
  }

  bool rowBlank(int r) const {
    const Cell* cells = row(r);
    return std::all_of(cells, cells + used(r), [](const Cell& c) { return c.empty(); });
  }

  // Cells from here to the end of the row are empty.
  int used(int r) const { return used_[static_cast<size_t>(slot(r))]; }

  // Content of rows [start, end) moves up by n rows (down when n is negative); the rows
  // left behind are blanked.
  void scrollRows(int start, int end, int n) {
    int height = end - start;
    if (n == 0 || height <= 0) return;
    if (std::abs(n) >= height) {
      for (int r = start; r < end; ++r) clearRow(r);
      return;
    }
    if (start == 0 && end == rows_) {
      top_ = ((top_ + n) % rows_ + rows_) % rows_;
    } else {
      std::vector<int> slots(static_cast<size_t>(height));
      for (int i = 0; i < height; ++i) slots[static_cast<size_t>(i)] = slot(start + i);
      int shift = n > 0 ? n : height + n;
      std::rotate(slots.begin(), slots.begin() + shift, slots.end());
      for (int i = 0; i < height; ++i) order_[index(start + i)] = slots[static_cast<size_t>(i)];
    }
    int from = n > 0 ? end - n : start;
    int to = n > 0 ? end : start - n;
    for (int r = from; r < to; ++r) clearRow(r);
  }

  // Copies the cells of src to dest (same size, may overlap), in an order that reads
  // every source cell before it is overwritten.
  void moveRect(VTermRect dest, VTermRect src) {
    int height = src.end_row - src.start_row;
    int width = src.end_col - src.start_col;
    if (!inside(src) || !inside(dest) || dest.end_row - dest.start_row != height ||
        dest.end_col - dest.start_col != width) {
      return;
    }
    bool upward = dest.start_row < src.start_row;
    for (int i = 0; i < height; ++i) {
      int k = upward ? i : height - 1 - i;
      Cell* from = row(src.start_row + k) + src.start_col;
      Cell* to = writableRow(dest.start_row + k, dest.end_col) + dest.start_col;
      if (from == to) continue;
      // Within one row the ranges overlap: copy in the direction that reads first.
      if (to < from) {
        std::copy(from, from + width, to);
      } else {
        std::copy_backward(from, from + width, to + width);
      }
    }
  }

  bool inside(const VTermRect& r) const {
    return r.start_row >= 0 && r.start_col >= 0 && r.start_row <= r.end_row &&
           r.start_col <= r.end_col && r.end_row <= rows_ && r.end_col <= cols_;
  }

  // The part of r on the screen; false when none is.
  bool clip(VTermRect& r) const {
    r.start_row = std::max(r.start_row, 0);
    r.start_col = std::max(r.start_col, 0);
    r.end_row = std::min(r.end_row, rows_);
    r.end_col = std::min(r.end_col, cols_);
    return r.start_row < r.end_row && r.start_col < r.end_col;
  }

  // A double-width character whose other half was overwritten, erased or shifted away
  // would leave a cell of the wrong width: blank what is left of it, as terminals do.
  void repairRow(int r) {
    Cell* cells = row(r);
    for (int c = 0; c < cols_; ++c) {
      if (cells[c].continuation() && (c == 0 || cells[c - 1].width != 2)) cells[c] = Cell{};
      if (cells[c].width == 2 && (c + 1 >= cols_ || !cells[c + 1].continuation())) {
        cells[c] = Cell{};
      }
    }
  }

  // Same content in a new size: the top-left part that fits is kept.
  void resize(int cols, int rows) {
    Grid next(cols, rows);
    int keepRows = std::min(rows, rows_);
    int keepCols = std::min(cols, cols_);
    for (int r = 0; r < keepRows; ++r) std::copy_n(row(r), keepCols, next.writableRow(r, keepCols));
    *this = std::move(next);
    for (int r = 0; r < keepRows; ++r) repairRow(r);
  }

 private:
  void reshape(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    top_ = 0;
    cells_.assign(static_cast<size_t>(cols) * rows, Cell{});
    order_.resize(static_cast<size_t>(rows));
    used_.assign(static_cast<size_t>(rows), 0);
    for (int r = 0; r < rows; ++r) order_[static_cast<size_t>(r)] = r;
  }
  size_t index(int r) const { return static_cast<size_t>((top_ + r) % rows_); }
  int slot(int r) const { return order_[index(r)]; }

  int cols_ = 0;
  int rows_ = 0;
  int top_ = 0;              // ring position of row 0
  std::vector<int> order_;   // ring position -> storage row
  std::vector<Cell> cells_;  // storage rows of cols_ cells each
  std::vector<int> used_;    // storage row -> cells that may hold characters
};

}  // namespace

// libvterm parses and keeps the terminal state (cursor, modes, scroll region, pen);
// the cells are ours, filled through the state layer's callbacks. libvterm's screen layer
// moves every cell of the screen for each line feed, which made output of many short
// lines several times slower than the user's own terminal.
struct TerminalEmulator::Screen {
  std::unique_ptr<VTerm, VTermDeleter> vt;
  VTermState* state = nullptr;
  Grid primary{1, 1};
  Grid alternate{1, 1};
  bool altActive = false;
  bool cursorVisible = true;

  // What the program asked of the terminal, until taken.
  Requests requests;
  // The start of an operating-system command (a title) whose end has not arrived yet.
  std::string heldString;
  // Plain text is held until the screen is read, and what of it scrolls away unseen by
  // then is never laid out.
  HiddenOutput hidden;
  std::string pending;
  // Set while bracketedPaste() asks libvterm for its paste mode.
  bool probing = false;
  bool probeHit = false;

  Grid& grid() { return altActive ? alternate : primary; }
  const Grid& grid() const { return altActive ? alternate : primary; }

  static Screen* of(void* user) { return static_cast<Screen*>(user); }

  static int onPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    Grid& g = of(user)->grid();
    if (pos.row < 0 || pos.row >= g.rows() || pos.col < 0 || pos.col >= g.cols()) return 0;
    int width = std::clamp(info->width, 1, 2);
    Cell* cells = g.writableRow(pos.row, pos.col + width);
    // Overwriting either half of a double-width character removes all of it.
    if (cells[pos.col].continuation() && pos.col > 0) cells[pos.col - 1] = Cell{};
    int last = std::min(pos.col + width, g.cols()) - 1;
    if (cells[last].width == 2 && last + 1 < g.cols()) cells[last + 1] = Cell{};

    // Field by field: this runs for every character a command prints.
    Cell& cell = cells[pos.col];
    size_t i = 0;
    for (; i < cell.chars.size() && info->chars[i] != 0; ++i) cell.chars[i] = info->chars[i];
    if (i < cell.chars.size()) cell.chars[i] = 0;
    cell.width = 1;
    cell.protectedCell = info->protected_cell;
    if (width == 2 && pos.col + 1 < g.cols()) {
      cell.width = 2;
      cells[pos.col + 1] = Cell{};
      cells[pos.col + 1].chars[0] = kWideContinuation;
    }
    return 1;
  }

  static int onScrollRect(VTermRect rect, int downward, int rightward, void* user) {
    Grid& g = of(user)->grid();
    // Margins set past the screen's edge give a rectangle partly off it: only the part on
    // the screen moves.
    if (!g.clip(rect)) return 1;
    if (rightward == 0 && rect.start_col == 0 && rect.end_col == g.cols()) {
      g.scrollRows(rect.start_row, rect.end_row, downward);
      return 1;
    }
    // Character insertion and deletion, or a scroll inside left and right margins: the
    // cells move. Same steps as libvterm's own fallback.
    int height = rect.end_row - rect.start_row;
    int width = rect.end_col - rect.start_col;
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
      erase(g, rect, false);
      return 1;
    }
    VTermRect src = rect, dest = rect;
    if (rightward >= 0) {
      dest.end_col = rect.end_col - rightward;
      src.start_col = rect.start_col + rightward;
    } else {
      dest.start_col = rect.start_col - rightward;
      src.end_col = rect.end_col + rightward;
    }
    if (downward >= 0) {
      dest.end_row = rect.end_row - downward;
      src.start_row = rect.start_row + downward;
    } else {
      dest.start_row = rect.start_row - downward;
      src.end_row = rect.end_row + downward;
    }
    g.moveRect(dest, src);
    VTermRect blank = rect;
    if (downward > 0) blank.start_row = rect.end_row - downward;
    if (downward < 0) blank.end_row = rect.start_row - downward;
    if (rightward > 0) blank.start_col = rect.end_col - rightward;
    if (rightward < 0) blank.end_col = rect.start_col - rightward;
    erase(g, blank, false);
    for (int r = rect.start_row; r < rect.end_row; ++r) g.repairRow(r);
    return 1;
  }

  static void erase(Grid& g, VTermRect rect, bool selective) {
    bool wholeRows = rect.start_col == 0 && rect.end_col == g.cols();
    for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, g.rows()); ++r) {
      Cell* cells = g.row(r);
      for (int c = std::max(rect.start_col, 0); c < std::min(rect.end_col, g.cols()); ++c) {
        if (!(selective && cells[c].protectedCell)) cells[c] = Cell{};
      }
      if (!wholeRows || selective) g.repairRow(r);
    }
  }

  static int onErase(VTermRect rect, int selective, void* user) {
    erase(of(user)->grid(), rect, selective != 0);
    return 1;
  }

  static int onMoveRect(VTermRect dest, VTermRect src, void* user) {
    // Only reached when a scroll is not handled above, which does not happen; kept so a
    // libvterm that moves rectangles directly still gets a correct screen.
    of(user)->grid().moveRect(dest, src);
    return 1;
  }

  static int onTermProp(VTermProp prop, VTermValue* val, void* user) {
    Screen* s = of(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) s->cursorVisible = val->boolean;
    if (prop == VTERM_PROP_ALTSCREEN) s->altActive = val->boolean;
    if (prop == VTERM_PROP_TITLE && val->string != nullptr) {
      s->requests.title = cleanTitle(val->string);
    }
    return 1;
  }

  static int onBell(void* user) {
    of(user)->requests.bell = true;
    return 1;
  }

  static void onOutput(const char* bytes, size_t len, void* user) {
    Screen* s = of(user);
    if (s->probing) {
      s->probeHit = true;
      return;
    }
    std::string& answers = s->requests.answers;
    if (answers.size() + len <= kMaxAnswers) answers.append(bytes, len);
  }

  // The title goes to the real terminal inside a control sequence: a control character
  // in it would end that sequence early and let the program's text act as commands.
  static std::string cleanTitle(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      auto c = static_cast<unsigned char>(raw[i]);
      if (c < 0x20 || c == 0x7f) continue;
      // C1 controls, UTF-8 encoded.
      if (c == 0xC2 && i + 1 < raw.size()) {
        auto next = static_cast<unsigned char>(raw[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {
          ++i;
          continue;
        }
      }
      out.push_back(static_cast<char>(c));
    }
    out.resize(text::utf8SafeCut(out, kMaxTitle));
    return out;
  }

  // The same rule libvterm's screen layer applies: when the primary screen loses rows,
  // rows are dropped from the top only as far as needed to keep the last written row and
  // the cursor on screen; otherwise the bottom rows go.
  static int onResize(int rows, int cols, VTermPos* delta, void* user) {
    Screen* s = of(user);
    Grid& p = s->primary;
    if (!s->altActive && rows < p.rows()) {
      VTermPos cursor{};
      vterm_state_get_cursorpos(s->state, &cursor);
      int keep = rows - 1;
      for (int r = p.rows() - 1; r >= rows; --r) {
        if (!p.rowBlank(r) || r == cursor.row) {
          keep = r;
          break;
        }
      }
      int drop = keep + 1 - rows;
      // The cursor stays on screen, since the program goes on writing where it is; text
      // below it that cannot be kept with it is cut from the bottom instead.
      if (drop > cursor.row) drop = std::max(0, cursor.row + 1 - rows);
      if (drop > 0) {
        p.scrollRows(0, p.rows(), drop);
        delta->row -= drop;
      }
    }
    s->primary.resize(cols, rows);
    s->alternate.resize(cols, rows);
    return 1;
  }

  static int ignore(void*) { return 1; }
  static int ignoreAttr(VTermAttr, VTermValue*, void*) { return 1; }
  static int ignoreLineInfo(int, const VTermLineInfo*, const VTermLineInfo*, void*) { return 1; }

  void create(int cols, int rows) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    vt.reset(vterm_new(rows, cols));
    vterm_set_utf8(vt.get(), 1);
    vterm_output_set_callback(vt.get(), onOutput, this);
    primary = Grid(cols, rows);
    alternate = Grid(cols, rows);
    altActive = false;
    cursorVisible = true;
    requests = Requests{};
    heldString.clear();
    hidden.reset();
    pending.clear();
    state = vterm_obtain_state(vt.get());
    static const VTermStateCallbacks callbacks = [] {
      VTermStateCallbacks c{};
      c.putglyph = onPutGlyph;
      c.scrollrect = onScrollRect;
      c.moverect = onMoveRect;
      c.erase = onErase;
      c.initpen = ignore;
      c.setpenattr = ignoreAttr;
      c.settermprop = onTermProp;
      c.bell = onBell;
      c.resize = onResize;
      c.setlineinfo = ignoreLineInfo;
      return c;
    }();
    vterm_state_set_callbacks(state, &callbacks, this);
    vterm_state_reset(state, 1);
  }

  std::pair<int, int> size() const { return {grid().cols(), grid().rows()}; }

  // Lays out the held plain text, less what scrolls away unseen.
  void flush() {
    if (pending.empty()) return;
    auto [cols, rows] = size();
    VTermPos cursor{};
    vterm_state_get_cursorpos(state, &cursor);
    HiddenOutput::Span skip = hidden.hidden(pending, cols, rows, cursor.row);
    if (skip.empty()) {
      vterm_input_write(vt.get(), pending.data(), pending.size());
    } else {
      vterm_input_write(vt.get(), pending.data(), skip.first);
      vterm_input_write(vt.get(), "\r", 1);
      vterm_input_write(vt.get(), pending.data() + skip.second, pending.size() - skip.second);
    }
    pending.clear();
  }

  // Appends the cell's text (a blank when it holds no character); false for the right
  // half of a wide character, which the left half already printed.
  static bool appendCell(std::string& out, const Cell& c) {
    if (c.continuation()) return false;
    if (c.empty()) {
      out.push_back(' ');
      return true;
    }
    for (uint32_t ch : c.chars) {
      if (ch == 0) break;
      text::appendRune(out, static_cast<char32_t>(ch));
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

namespace {

// Where an operating-system command (ESC ] ... BEL or ESC \) starts that the bytes do not
// finish; npos when there is none.
size_t unfinishedStringStart(std::string_view bytes) {
  size_t start = bytes.rfind("\x1b]");
  if (start == std::string_view::npos) return start;
  std::string_view rest = bytes.substr(start + 2);
  if (rest.find('\a') != std::string_view::npos) return std::string_view::npos;
  // An ESC with a byte after it ends the string (ST, or a new sequence that aborts it).
  size_t esc = rest.find('\x1b');
  if (esc != std::string_view::npos && esc + 1 < rest.size()) return std::string_view::npos;
  return start;
}

}  // namespace

Error TerminalEmulator::Write(std::string_view bytes) {
  // libvterm drops a string that is split across writes, and a title comes in such a
  // string: an unfinished one waits for the rest (it draws nothing meanwhile).
  Screen& s = *screen_;
  std::string joined;
  if (!s.heldString.empty()) {
    joined = std::exchange(s.heldString, {});
    joined.append(bytes);
    bytes = joined;
  }
  if (size_t start = unfinishedStringStart(bytes);
      start != std::string_view::npos && bytes.size() - start <= kMaxHeldString) {
    s.heldString.assign(bytes.substr(start));
    bytes = bytes.substr(0, start);
  }
  size_t tail = s.hidden.plainTail(bytes);
  if (std::vector<HiddenOutput::Repeat> repeats = s.hidden.takeRepeats(); !repeats.empty()) {
    // Each repeat request goes to libvterm with a final byte it ignores, followed by the
    // characters it asked for.
    std::string written;
    written.reserve(bytes.size());
    size_t from = 0;
    for (const auto& r : repeats) {
      written.append(bytes, from, r.final - from);
      written += 'z';
      written += r.text;
      from = r.final + 1;
    }
    written.append(bytes, from);
    s.flush();
    vterm_input_write(s.vt.get(), written.data(), written.size());
    return Error();
  }
  if (tail > 0) {
    s.flush();
    // libvterm consumes everything it is given and has no failure to report.
    vterm_input_write(s.vt.get(), bytes.data(), tail);
  }
  s.pending.append(bytes.substr(tail));
  if (s.pending.size() >= kMaxPending) s.flush();
  return Error();
}

void TerminalEmulator::Resize(int cols, int rows) {
  screen_->flush();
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
  screen_->flush();
  VTermPos pos{};
  vterm_state_get_cursorpos(screen_->state, &pos);
  return {pos.col, pos.row};
}

bool TerminalEmulator::cursorVisible() const {
  return screen_->cursorVisible;
}

std::string TerminalEmulator::renderLine(int row, int cols) const {
  screen_->flush();
  const Grid& g = screen_->grid();
  std::string out;
  if (row < 0 || row >= g.rows()) return out;
  // Cells past the used part are blanks, which are trimmed anyway.
  cols = std::min(cols, g.used(row));
  const Cell* cells = g.row(row);
  for (int col = 0; col < cols; ++col) Screen::appendCell(out, cells[col]);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TerminalEmulator::Requests TerminalEmulator::takeRequests() {
  return std::exchange(screen_->requests, Requests{});
}

bool TerminalEmulator::bracketedPaste() const {
  // libvterm keeps the mode but has no getter for it; starting a paste writes the start
  // marker exactly when the mode is on. The probe's output is not an answer.
  Screen& s = *screen_;
  s.probing = true;
  s.probeHit = false;
  vterm_keyboard_start_paste(s.vt.get());
  s.probing = false;
  return s.probeHit;
}

std::string TerminalEmulator::GetVisibleContent() const {
  screen_->flush();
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
  screen_->flush();
  const Grid& g = screen_->grid();
  int cols = g.cols();
  int rows = g.rows();
  auto [cursorCol, cursorRow] = cursor();
  bool visible = screen_->cursorVisible;

  // A row counts as text when it holds a character other than white space.
  auto hasText = [&](int row) {
    const Cell* cells = g.row(row);
    return std::any_of(cells, cells + g.used(row), [](const Cell& c) {
      uint32_t ch = c.chars[0];
      bool space = ch == ' ' || (ch >= '\t' && ch <= '\r');
      return !c.empty() && !c.continuation() && !space;
    });
  };
  int lastText = -1;
  for (int row = rows - 1; row >= 0; --row) {
    if (hasText(row)) {
      lastText = row;
      break;
    }
  }
  // A screen with nothing on it yet (a silent command) shows only the cursor's row, so
  // the transcript above stays in view.
  int lastRow = std::min(std::max(lastText, cursorRow), rows - 1);

  std::string out;
  out.reserve(static_cast<size_t>(lastRow + 1) * (cols + 1) + kReverseOn.size() +
              kReverseOff.size());
  for (int row = 0; row <= lastRow; ++row) {
    if (row > 0) out.push_back('\n');
    const Cell* cells = g.row(row);
    for (int col = 0; col < cols; ++col) {
      const Cell& c = cells[col];
      if (c.continuation()) continue;
      // A cursor on either half of a wide character marks the whole character.
      bool atCursor = visible && row == cursorRow &&
                      (col == cursorCol || (c.width == 2 && col + 1 == cursorCol));
      if (atCursor) out += kReverseOn;
      Screen::appendCell(out, c);
      if (atCursor) out += kReverseOff;
    }
  }
  return out;
}

}  // namespace tovi::terminal
