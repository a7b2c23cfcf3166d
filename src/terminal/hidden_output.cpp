#include "terminal/hidden_output.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace tovi::terminal {

namespace {

constexpr size_t kMaxParams = 64;
// A repeat request asks for at most this many characters: enough for any screen.
constexpr int kMaxRepeat = 4096;
// Less than this is not worth cutting a write in three.
constexpr size_t kMinSkip = 4096;

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kBel = 0x07;

// Text that only puts characters on the screen and moves the cursor down or to the start
// of the line: printable characters, UTF-8, tab, carriage return and line feed.
bool plain(unsigned char b) {
  return (b >= 0x20 && b != 0x7F) || b == '\n' || b == '\r' || b == '\t';
}

int number(std::string_view s) {
  int n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

}  // namespace

void HiddenOutput::control(char final) {
  std::string_view params = params_;
  bool priv = !params.empty() && (params[0] < '0' || params[0] > ';');
  if (final == 'b' && !priv) {
    // Every repeat request is taken from libvterm, one too long to read included (it
    // then repeats nothing).
    int count =
        paramsCut_ ? 0 : std::clamp(number(params.substr(0, params.find(';'))), 1, kMaxRepeat);
    Repeat r;
    r.final = at_;
    for (int i = 0; i < count && !glyph_.empty(); ++i) r.text += glyph_;
    repeats_.push_back(std::move(r));
    return;
  }
  if (paramsCut_) {
    // Too long to have been read: assume it changed what matters.
    regionUnknown_ = marginsOn_ = true;
    return;
  }
  if (final == 'r') {
    if (priv) {
      regionUnknown_ = true;  // e.g. a restore of saved modes
      return;
    }
    // A top or bottom of 0 or left out means the screen's edge.
    size_t semi = params.find(';');
    regionTop_ = number(params.substr(0, semi));
    regionBottom_ = semi == std::string_view::npos ? 0 : number(params.substr(semi + 1));
    return;
  }
  if ((final == 'h' || final == 'l') && params.size() > 1 && params[0] == '?') {
    std::string_view list = params.substr(1);
    for (;;) {
      size_t semi = list.find(';');
      int mode = number(list.substr(0, semi));
      if (mode == 7) autowrap_ = final == 'h';
      if (mode == 69 && final == 'h') marginsOn_ = true;
      if (semi == std::string_view::npos) break;
      list.remove_prefix(semi + 1);
    }
  }
}

void HiddenOutput::step(unsigned char b) {
  // CAN and SUB cancel any sequence; ESC starts a new one (ending a string only as ST).
  if ((b == kCan || b == kSub) && state_ != State::Ground) {
    state_ = State::Ground;
    return;
  }
  switch (state_) {
    case State::Ground:
      if (b == kEsc) {
        state_ = State::Escape;
      } else if (last_ == 0xC2 && b >= 0x80 && b < 0xA0) {
        // A C1 control encoded in UTF-8: the 8-bit forms of CSI, OSC and the strings.
        if (b == 0x9B) {
          state_ = State::Csi;
          params_.clear();
          paramsCut_ = false;
        } else if (b == 0x9D || b == 0x90 || b == 0x98 || b == 0x9E || b == 0x9F) {
          state_ = State::String;
          oscString_ = b == 0x9D;
        }
      }
      return;
    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
        paramsCut_ = false;
      } else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
        state_ = State::String;
        oscString_ = b == ']';
      } else if (b >= 0x20 && b < 0x30) {
        state_ = State::Intermediate;
      } else if (b >= 0x30 && b < 0x7F) {
        if (b == 'c') reset();  // RIS
        state_ = State::Ground;
      }
      return;  // ESC again, or a control executed inside the sequence: no change
    case State::Intermediate:
      if (b == kEsc) {
        state_ = State::Escape;
      } else if (b >= 0x30 && b < 0x7F) {
        state_ = State::Ground;
      }
      return;
    case State::Csi:
      if (b == kEsc) {
        state_ = State::Escape;
      } else if (b >= 0x40 && b < 0x7F) {
        state_ = State::Ground;
        control(static_cast<char>(b));
      } else if (b >= 0x20 && b < 0x40) {
        if (params_.size() < kMaxParams) {
          params_.push_back(static_cast<char>(b));
        } else {
          paramsCut_ = true;
        }
      }
      return;
    case State::String:
      if (b == kEsc) {
        state_ = State::StringEscape;
      } else if (b == kBel && oscString_) {
        state_ = State::Ground;
      } else if (b == 0x9C && last_ == 0xC2) {
        state_ = State::Ground;
      }
      return;
    case State::StringEscape:
      state_ = State::Escape;
      if (b == '\\') {
        state_ = State::Ground;
      } else {
        step(b);  // the string was cut short by a new sequence
      }
      return;
  }
}

size_t HiddenOutput::plainTail(std::string_view bytes) {
  size_t runStart = state_ == State::Ground ? 0 : bytes.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (state_ == State::Ground && plain(b) && !(last_ == 0xC2 && b >= 0x80 && b < 0xA0)) {
      if (runStart == bytes.size()) runStart = i;
    } else {
      if (runStart < i) noteGlyph(bytes.substr(runStart, i - runStart));
      runStart = bytes.size();
      at_ = i;
      step(b);
    }
    last_ = b;
  }
  if (runStart < bytes.size()) noteGlyph(bytes.substr(runStart));
  return runStart;
}

void HiddenOutput::noteGlyph(std::string_view run) {
  // From the end: the last whole character that takes a column.
  for (size_t end = run.size(); end > 0;) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(run[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::string_view ch = run.substr(start, end - start);
    end = start;
    auto lead = static_cast<unsigned char>(ch[0]);
    if (lead < 0x80) {
      if (lead >= 0x20 && lead < 0x7F) {
        glyph_.assign(ch);
        return;
      }
      continue;
    }
    size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (want != ch.size()) continue;  // cut off by the end of the write, or not UTF-8
    size_t i = 0;
    if (text::runeWidth(text::decodeRune(ch, i)) > 0) {
      glyph_.assign(ch);
      return;
    }
  }
}

// Walks back from the end counting the rows the text moves down by: a line feed is one,
// and a line of printable ASCII longer than the screen is wide wraps at least
// (length - 1) / cols times. Plain text never moves the cursor up, so once the text after
// a "\r\n" has moved the cursor to the bottom row and then a whole screen further,
// everything before it has scrolled off: what came before that "\r\n" is hidden, and the
// carriage return written in its place puts the cursor in the same column.
HiddenOutput::Span HiddenOutput::hidden(std::string_view text, int cols, int rows,
                                        int cursorRow) const {
  bool region = regionUnknown_ || regionTop_ > 1 || (regionBottom_ != 0 && regionBottom_ < rows);
  if (region || marginsOn_ || cols < 1 || rows < 1 || text.size() < kMinSkip) return {};
  size_t needed = static_cast<size_t>(rows - 1 - std::clamp(cursorRow, 0, rows - 1)) +
                  static_cast<size_t>(rows);
  size_t moves = 0;
  size_t lineLength = 0;
  bool lineAscii = true;
  for (size_t j = text.size(); j-- > 0;) {
    auto b = static_cast<unsigned char>(text[j]);
    if (b != '\n') {
      if (b == '\r' && j + 1 < text.size() && text[j + 1] == '\n') continue;
      ++lineLength;
      if (b < 0x20 || b >= 0x7F) lineAscii = false;
      continue;
    }
    if (autowrap_ && lineAscii && lineLength > 0) {
      moves += (lineLength - 1) / static_cast<size_t>(cols);
    }
    if (moves >= needed && j > 0 && text[j - 1] == '\r') {
      if (j + 1 < kMinSkip) return {};
      return {0, j + 1};
    }
    ++moves;
    lineLength = 0;
    lineAscii = true;
  }
  return {};
}

}  // namespace tovi::terminal
