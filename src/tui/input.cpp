#include "tui/input.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/text.h"

namespace tovi::tui {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// A control sequence longer than this is garbage, not something a terminal sends.
constexpr size_t kMaxCSI = 256;
constexpr size_t kMaxString = 64 * 1024;

KeyMsg key(KeyType t) {
  KeyMsg k;
  k.type = t;
  return k;
}

KeyMsg runeKey(char32_t r) {
  KeyMsg k;
  k.type = r == U' ' ? KeyType::Space : KeyType::Runes;
  k.runes.push_back(r);
  return k;
}

KeyMsg controlKey(unsigned char c) {
  static constexpr std::array<KeyType, 32> kControls = {
      KeyType::CtrlAt,    KeyType::CtrlA,          KeyType::CtrlB,
      KeyType::CtrlC,     KeyType::CtrlD,          KeyType::CtrlE,
      KeyType::CtrlF,     KeyType::CtrlG,          KeyType::CtrlH,
      KeyType::Tab,       KeyType::CtrlJ,          KeyType::CtrlK,
      KeyType::CtrlL,     KeyType::Enter,          KeyType::CtrlN,
      KeyType::CtrlO,     KeyType::CtrlP,          KeyType::CtrlQ,
      KeyType::CtrlR,     KeyType::CtrlS,          KeyType::CtrlT,
      KeyType::CtrlU,     KeyType::CtrlV,          KeyType::CtrlW,
      KeyType::CtrlX,     KeyType::CtrlY,          KeyType::CtrlZ,
      KeyType::Esc,       KeyType::CtrlBackslash,  KeyType::CtrlCloseBracket,
      KeyType::CtrlCaret, KeyType::CtrlUnderscore,
  };
  if (c == 0x7f) return key(KeyType::Backspace);
  return key(kControls[c]);
}

// The xterm modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4 | meta 8).
void applyModifier(KeyMsg& k, int mod) {
  if (mod < 2) return;
  int bits = mod - 1;
  k.shift = (bits & 1) != 0;
  k.alt = (bits & 2) != 0;
  k.ctrl = (bits & 4) != 0;
}

std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  size_t start = 0;
  for (size_t i = 0; i <= params.size(); ++i) {
    if (i == params.size() || params[i] == ';' || params[i] == ':') {
      int v = 0;
      std::from_chars(params.data() + start, params.data() + i, v);
      out.push_back(v);
      start = i + 1;
    }
  }
  return out;
}

// Keys of the form CSI <n> ~ (and the rxvt forms ending in ^ $ @).
bool tildeKey(int n, KeyType& t) {
  switch (n) {
    case 1:
    case 7:
      t = KeyType::Home;
      return true;
    case 2:
      t = KeyType::Insert;
      return true;
    case 3:
      t = KeyType::Delete;
      return true;
    case 4:
    case 8:
      t = KeyType::End;
      return true;
    case 5:
      t = KeyType::PgUp;
      return true;
    case 6:
      t = KeyType::PgDown;
      return true;
    case 11:
      t = KeyType::F1;
      return true;
    case 12:
      t = KeyType::F2;
      return true;
    case 13:
      t = KeyType::F3;
      return true;
    case 14:
      t = KeyType::F4;
      return true;
    case 15:
      t = KeyType::F5;
      return true;
    case 17:
      t = KeyType::F6;
      return true;
    case 18:
      t = KeyType::F7;
      return true;
    case 19:
      t = KeyType::F8;
      return true;
    case 20:
      t = KeyType::F9;
      return true;
    case 21:
      t = KeyType::F10;
      return true;
    case 23:
      t = KeyType::F11;
      return true;
    case 24:
      t = KeyType::F12;
      return true;
    case 25:
      t = KeyType::F13;
      return true;
    case 26:
      t = KeyType::F14;
      return true;
    case 28:
      t = KeyType::F15;
      return true;
    case 29:
      t = KeyType::F16;
      return true;
    case 31:
      t = KeyType::F17;
      return true;
    case 32:
      t = KeyType::F18;
      return true;
    case 33:
      t = KeyType::F19;
      return true;
    case 34:
      t = KeyType::F20;
      return true;
    default:
      return false;
  }
}

// Final letters shared by CSI and SS3 forms: arrows, home/end, F1-F4.
bool letterKey(char f, KeyType& t) {
  switch (f) {
    case 'A':
      t = KeyType::Up;
      return true;
    case 'B':
      t = KeyType::Down;
      return true;
    case 'C':
      t = KeyType::Right;
      return true;
    case 'D':
      t = KeyType::Left;
      return true;
    case 'H':
      t = KeyType::Home;
      return true;
    case 'F':
      t = KeyType::End;
      return true;
    case 'P':
      t = KeyType::F1;
      return true;
    case 'Q':
      t = KeyType::F2;
      return true;
    case 'R':
      t = KeyType::F3;
      return true;
    case 'S':
      t = KeyType::F4;
      return true;
    default:
      return false;
  }
}

MouseButton sgrButton(int b, MouseAction& action) {
  if (b & 32) action = MouseAction::Motion;
  int low = b & 3;
  if (b & 64) {
    static constexpr MouseButton kWheel[] = {MouseButton::WheelUp, MouseButton::WheelDown,
                                             MouseButton::WheelLeft, MouseButton::WheelRight};
    return kWheel[low];
  }
  if (b & 128) {
    static constexpr MouseButton kExtra[] = {MouseButton::Backward, MouseButton::Forward,
                                             MouseButton::Button10, MouseButton::Button11};
    return kExtra[low];
  }
  static constexpr MouseButton kMain[] = {MouseButton::Left, MouseButton::Middle,
                                          MouseButton::Right, MouseButton::None};
  return kMain[low];
}

MouseMsg mouseEvent(int b, int x, int y, bool release) {
  MouseMsg m;
  m.x = x;
  m.y = y;
  m.shift = (b & 4) != 0;
  m.alt = (b & 8) != 0;
  m.ctrl = (b & 16) != 0;
  m.action = release ? MouseAction::Release : MouseAction::Press;
  m.button = sgrButton(b, m.action);
  // Wheel notches are presses; a release never belongs to the wheel.
  if (m.isWheel()) m.action = MouseAction::Press;
  return m;
}

size_t utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The longest prefix of at most max bytes that holds only whole characters; unlike a cut
// at a boundary, it also leaves out a character whose last bytes have not arrived yet.
size_t wholeCharPrefix(std::string_view s, size_t max) {
  size_t cut = text::utf8SafeCut(s, max);
  size_t start = cut;
  while (start > 0 && cut - start < 4 &&
         (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start > 0) {
    size_t lead = start - 1;
    if (lead + utf8Length(static_cast<unsigned char>(s[lead])) > cut) return lead;
  }
  return cut;
}

}  // namespace

std::vector<Msg> InputDecoder::feed(std::string_view bytes, Clock::time_point now) {
  if (inPaste_ && now - pasteStart_ >= kPasteMaxAge) {
    appendPaste(buf_);
    buf_.clear();
    endPaste();
  }
  bool wasPaste = inPaste_;
  buf_.append(bytes);
  auto out = parse(false);
  if (!wasPaste && inPaste_) pasteStart_ = now;
  return out;
}

void InputDecoder::endPaste() {
  emitPaste();
  inPaste_ = false;
  pasteLastCR_ = false;
  pasteTotal_ = 0;
}

std::vector<Msg> InputDecoder::flush() {
  if (inPaste_) {
    // Only a held-back tail can be buffered inside a paste: it was text after all.
    appendPaste(buf_);
    buf_.clear();
    endPaste();
    return std::exchange(out_, {});
  }
  skipping_ = false;
  return parse(true);
}

std::chrono::milliseconds InputDecoder::waitHint() const {
  if (inPaste_) return kPasteWait;
  if (buf_.empty()) return std::chrono::milliseconds(0);
  size_t i = 0;
  while (i < buf_.size() && buf_[i] == kEsc) ++i;
  if (i > 0 && i < buf_.size()) {
    char c = buf_[i];
    if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') return kStringWait;
  }
  return kEscWait;
}

std::vector<Msg> InputDecoder::parse(bool flushing) {
  size_t i = 0;
  while (i < buf_.size()) {
    if (skipping_) {
      // The rest of a dropped sequence: parameters and intermediates up to its final byte.
      auto b = static_cast<unsigned char>(buf_[i]);
      if (b >= 0x20 && b <= 0x3F) {
        ++i;
        continue;
      }
      skipping_ = false;
      if (b >= 0x40 && b <= 0x7E) ++i;
      continue;
    }
    if (inPaste_) {
      parsePaste(i);
      if (inPaste_) break;
      continue;
    }
    if (parseOne(i, flushing) == Status::Incomplete) break;
  }
  buf_.erase(0, i);
  return std::exchange(out_, {});
}

InputDecoder::Status InputDecoder::parseOne(size_t& i, bool flushing) {
  auto c = static_cast<unsigned char>(buf_[i]);
  if (c == 0x1b) return parseEscape(i, flushing);
  if (c < 0x20 || c == 0x7f) {
    out_.emplace_back(controlKey(c));
    ++i;
    return Status::Done;
  }
  size_t len = utf8Length(c);
  if (len > 1 && i + len > buf_.size() && !flushing) {
    // Wait for the rest of a character only while the bytes so far could still form one.
    bool plausible = true;
    for (size_t k = i + 1; k < buf_.size(); ++k) {
      if ((static_cast<unsigned char>(buf_[k]) & 0xC0) != 0x80) plausible = false;
    }
    if (plausible) return Status::Incomplete;
  }
  out_.emplace_back(runeKey(text::decodeRune(buf_, i)));
  return Status::Done;
}

InputDecoder::Status InputDecoder::parseEscape(size_t& i, bool flushing) {
  size_t n = buf_.size();
  if (i + 1 >= n) {
    if (!flushing) return Status::Incomplete;
    out_.emplace_back(key(KeyType::Esc));
    ++i;
    return Status::Done;
  }
  char c = buf_[i + 1];
  if (c == '[') return parseCSI(i, flushing);
  if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') return parseString(i, flushing);
  if (c == 'O') {
    if (i + 2 >= n) {
      if (!flushing) return Status::Incomplete;
      KeyMsg k = runeKey(U'O');
      k.alt = true;
      out_.emplace_back(k);
      i += 2;
      return Status::Done;
    }
    char f = buf_[i + 2];
    KeyType t;
    if (letterKey(f, t)) {
      out_.emplace_back(key(t));
    } else if (f >= 'a' && f <= 'd') {  // rxvt ctrl+arrows
      letterKey(static_cast<char>(f - 'a' + 'A'), t);
      KeyMsg k = key(t);
      k.ctrl = true;
      out_.emplace_back(k);
    } else if (f == 'M') {
      out_.emplace_back(key(KeyType::Enter));
    }
    i += 3;
    return Status::Done;
  }
  // ESC before any other key is how terminals report Alt with it.
  size_t j = i + 1;
  size_t before = out_.size();
  if (parseOne(j, flushing) == Status::Incomplete) return Status::Incomplete;
  if (out_.size() > before) {
    if (auto* k = std::any_cast<KeyMsg>(&out_[before])) k->alt = true;
  }
  i = j;
  return Status::Done;
}

void InputDecoder::reply(size_t from, size_t to) {
  out_.emplace_back(TerminalReplyMsg{buf_.substr(from, to - from)});
}

InputDecoder::Status InputDecoder::parseCSI(size_t& i, bool flushing) {
  size_t n = buf_.size();
  const size_t start = i;
  size_t j = i + 2;
  auto in = [&](size_t k, unsigned lo, unsigned hi) {
    auto b = static_cast<unsigned char>(buf_[k]);
    return b >= lo && b <= hi;
  };
  while (j < n && in(j, 0x30, 0x3F)) ++j;
  size_t paramsEnd = j;
  while (j < n && in(j, 0x20, 0x2F)) ++j;
  if (j - i > kMaxCSI) {
    // Too long to be anything a terminal sends for a key: drop it whole, including the
    // part that has not arrived yet.
    i = j;
    skipping_ = true;
    return Status::Done;
  }
  if (j >= n) {
    if (!flushing) return Status::Incomplete;
    if (j == i + 2) {  // ESC [ on its own was alt+[
      KeyMsg k = runeKey(U'[');
      k.alt = true;
      out_.emplace_back(k);
    }
    i = n;
    return Status::Done;
  }
  if (!in(j, 0x40, 0x7E)) {
    // Broken sequence (a parameter after an intermediate): drop it up to its final byte.
    // A byte outside the sequence ranges ends it and is kept.
    i = j;
    skipping_ = in(j, 0x20, 0x3F);
    return Status::Done;
  }
  std::string_view params(buf_.data() + i + 2, paramsEnd - (i + 2));
  bool noIntermediates = paramsEnd == j;
  char f = buf_[j];
  size_t end = j + 1;

  if (f == 'M' && params.empty() && noIntermediates) {  // X10 mouse: three raw bytes follow
    if (end + 3 > n) {
      if (!flushing) return Status::Incomplete;
      i = n;
      return Status::Done;
    }
    int b = static_cast<unsigned char>(buf_[end]) - 32;
    int x = static_cast<unsigned char>(buf_[end + 1]) - 33;
    int y = static_cast<unsigned char>(buf_[end + 2]) - 33;
    bool release = (b & 3) == 3 && !(b & 64) && !(b & 32);
    out_.emplace_back(mouseEvent(b, x, y, release));
    i = end + 3;
    return Status::Done;
  }
  if (f == '[' && params.empty()) {  // Linux console F1-F5: ESC [ [ A..E
    if (end >= n) {
      if (!flushing) return Status::Incomplete;
      i = n;
      return Status::Done;
    }
    char k = buf_[end];
    if (k >= 'A' && k <= 'E') {
      out_.emplace_back(key(static_cast<KeyType>(static_cast<int>(KeyType::F1) + (k - 'A'))));
    }
    i = end + 1;
    return Status::Done;
  }
  i = end;
  if (!params.empty() && params[0] == '<') {
    if (f == 'M' || f == 'm') {
      auto v = numbers(params.substr(1));
      if (v.size() == 3) out_.emplace_back(mouseEvent(v[0], v[1] - 1, v[2] - 1, f == 'm'));
    }
    return Status::Done;
  }
  // Private-marker answers (device attributes, mode reports) are never keys.
  if (!params.empty() && (params[0] == '?' || params[0] == '>' || params[0] == '=')) {
    reply(start, end);
    return Status::Done;
  }
  if (!noIntermediates) {  // mode reports (CSI 4;1$y)
    reply(start, end);
    return Status::Done;
  }
  auto v = numbers(params);
  KeyType t;
  if (f == '~' || f == '^' || f == '$' || f == '@') {
    int code = v.empty() ? 0 : v[0];
    if (f == '~' && code == 200 && v.size() == 1) {
      inPaste_ = true;
      return Status::Done;
    }
    if (!tildeKey(code, t)) return Status::Done;
    KeyMsg k = key(t);
    if (f == '~' && v.size() >= 2) applyModifier(k, v[1]);
    if (f == '^' || f == '@') k.ctrl = true;
    if (f == '$' || f == '@') k.shift = true;
    out_.emplace_back(k);
    return Status::Done;
  }
  if (f == 'Z') {
    KeyMsg k = key(KeyType::Tab);
    k.shift = true;
    out_.emplace_back(k);
    return Status::Done;
  }
  if (f >= 'a' && f <= 'd' && params.empty()) {  // rxvt shift+arrows
    letterKey(static_cast<char>(f - 'a' + 'A'), t);
    KeyMsg k = key(t);
    k.shift = true;
    out_.emplace_back(k);
    return Status::Done;
  }
  if (letterKey(f, t)) {
    // A cursor position report (CSI row;col R) looks like F3 with a modifier; only the
    // row-1 form is ambiguous, and a real report from row 1 is harmless as an F3 press.
    if (f == 'R' && v.size() == 2 && v[0] != 1) {
      reply(start, end);
      return Status::Done;
    }
    if ((f == 'P' || f == 'Q' || f == 'R' || f == 'S') && v.size() == 1 && !params.empty()) {
      return Status::Done;
    }
    KeyMsg k = key(t);
    if (v.size() >= 2) applyModifier(k, v[1]);
    out_.emplace_back(k);
    return Status::Done;
  }
  // Status and window reports (CSI 0 n, CSI 8;24;80 t) answer queries; anything else
  // (focus reports, unknown keys) is dropped.
  if (f == 'n' || f == 't') reply(start, end);
  return Status::Done;
}

InputDecoder::Status InputDecoder::parseString(size_t& i, bool flushing) {
  size_t n = buf_.size();
  for (size_t j = i + 2; j < n; ++j) {
    if (buf_[j] == '\x07') {
      reply(i, j + 1);
      i = j + 1;
      return Status::Done;
    }
    if (buf_[j] == kEsc) {
      if (j + 1 >= n) break;
      // ESC \ ends the string; any other ESC means the string was cut short.
      if (buf_[j + 1] == '\\') {
        reply(i, j + 2);
        i = j + 2;
      } else {
        i = j;
      }
      return Status::Done;
    }
  }
  if (flushing || n - i > kMaxString) {
    i = n;
    return Status::Done;
  }
  return Status::Incomplete;
}

void InputDecoder::parsePaste(size_t& i) {
  size_t pos = buf_.find(kPasteEnd, i);
  if (pos != std::string::npos) {
    appendPaste(std::string_view(buf_).substr(i, pos - i));
    endPaste();
    i = pos + kPasteEnd.size();
    return;
  }
  // Hold back a tail that may be the start of the end marker.
  size_t keep = 0;
  for (size_t k = std::min(kPasteEnd.size() - 1, buf_.size() - i); k > 0; --k) {
    if (std::string_view(buf_).substr(buf_.size() - k) == kPasteEnd.substr(0, k)) {
      keep = k;
      break;
    }
  }
  appendPaste(std::string_view(buf_).substr(i, buf_.size() - keep - i));
  i = buf_.size() - keep;
  if (pasteTotal_ >= kMaxPasteTotal) endPaste();
}

void InputDecoder::appendPaste(std::string_view bytes) {
  pasteTotal_ += bytes.size();
  // Terminals send pasted line breaks as CR; the text's own CR LF pairs become one break.
  for (char c : bytes) {
    if (c == '\r') {
      paste_ += '\n';
      pasteLastCR_ = true;
      continue;
    }
    if (c == '\n' && pasteLastCR_) {
      pasteLastCR_ = false;
      continue;
    }
    pasteLastCR_ = false;
    paste_ += c;
  }
  if (paste_.size() >= kMaxPasteChunk) {
    size_t cut = wholeCharPrefix(paste_, kMaxPasteChunk);
    std::string rest = paste_.substr(cut);
    paste_.resize(cut);
    emitPaste();
    paste_ = std::move(rest);
  }
}

void InputDecoder::emitPaste() {
  if (paste_.empty()) return;
  KeyMsg k;
  k.type = KeyType::Runes;
  k.paste = true;
  for (char32_t r : text::toRunes(paste_)) k.runes.push_back(r);
  paste_.clear();
  out_.emplace_back(std::move(k));
}

}  // namespace tovi::tui
