// Turns the bytes a terminal sends into key and mouse messages.
//
// Sequences may arrive split across reads: an incomplete sequence stays buffered until
// the rest arrives, or until the caller reports that the terminal stayed silent for
// waitHint() (then a lone ESC becomes "esc"). Answers to terminal queries (colour
// reports, cursor position, device attributes, mode and window reports) become
// TerminalReplyMsg values, so they can never appear as typed text; focus reports and
// unknown sequences are dropped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tui/commands.h"
#include "tui/messages.h"

namespace tovi::tui {

class InputDecoder {
 public:
  // A bracketed paste larger than this is delivered in several paste messages, so that a
  // runaway paste cannot grow memory without bound.
  static constexpr size_t kMaxPasteChunk = 1 << 20;
  // Silence after which a lone ESC is the Esc key.
  static constexpr std::chrono::milliseconds kEscWait{50};
  // Query answers are strings that can be long; give them more time before dropping.
  static constexpr std::chrono::milliseconds kStringWait{500};
  // A paste whose end marker never comes is closed after this silence, so a broken
  // terminal cannot swallow every later key.
  static constexpr std::chrono::milliseconds kPasteWait{2000};
  // Keys typed after a lost end marker keep a paste from falling silent; it is closed
  // anyway once it is this old or this large, and the keys after that are keys again.
  static constexpr std::chrono::seconds kPasteMaxAge{10};
  static constexpr size_t kMaxPasteTotal = 64 * 1024 * 1024;

  // Decodes what can be decoded; returns KeyMsg, MouseMsg and TerminalReplyMsg values. now is the time the
  // bytes arrived.
  std::vector<Msg> feed(std::string_view bytes, Clock::time_point now = Clock::now());
  // Resolves whatever is still buffered after the silence that waitHint() asked for.
  std::vector<Msg> flush();
  // How long to wait for more bytes before calling flush(); zero when nothing is pending.
  std::chrono::milliseconds waitHint() const;
  bool pending() const { return !buf_.empty() || inPaste_; }

 private:
  enum class Status { Done, Incomplete };
  std::vector<Msg> parse(bool flushing);
  Status parseOne(size_t& i, bool flushing);
  Status parseEscape(size_t& i, bool flushing);
  Status parseCSI(size_t& i, bool flushing);
  Status parseString(size_t& i, bool flushing);
  void parsePaste(size_t& i);
  void reply(size_t from, size_t to);
  void appendPaste(std::string_view bytes);
  void emitPaste();
  void endPaste();

  std::string buf_;
  std::vector<Msg> out_;
  bool inPaste_ = false;
  bool pasteLastCR_ = false;
  std::string paste_;
  Clock::time_point pasteStart_{};
  size_t pasteTotal_ = 0;
  // Inside a malformed or over-long control sequence whose rest is still to be dropped.
  bool skipping_ = false;
};

}  // namespace tovi::tui
