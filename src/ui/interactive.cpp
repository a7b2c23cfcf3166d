/*
 * Recognises programs that take over the screen from the bytes they print. Each direction of the
 * alternate-screen switch has three sequences, and `withoutAlternateScreen` and the two `contains`
 * helpers search for all of them. The detector collects a command's output in `scanBuffer_` chunk
 * by chunk until `scanLimit_` bytes have been seen, then settles on an answer and keeps it.
 * `ResetScan` must run before the next command's output is scanned.
 */
#include "ui/interactive.h"

#include <algorithm>

namespace tovi::ui {

namespace {

constexpr std::string_view kAltOn[] = {"\x1b[?1049h", "\x1b[?47h", "\x1b[?1047h"};
constexpr std::string_view kAltOff[] = {"\x1b[?1049l", "\x1b[?47l", "\x1b[?1047l"};

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

}  // namespace

std::string withoutAlternateScreen(std::string_view s) {
  // The earliest of the sequences at or after from, and its length; npos when none.
  auto earliest = [&](const auto& seqs, size_t from, size_t& len) {
    size_t best = std::string_view::npos;
    for (std::string_view seq : seqs) {
      size_t at = s.find(seq, from);
      // `npos` is the largest `size_t`, so a sequence that is not found never wins, and `len` is
      // set only by a sequence that is found.
      if (at < best) {
        best = at;
        len = seq.size();
      }
    }
    return best;
  };
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t len = 0;
    size_t on = earliest(kAltOn, pos, len);
    // Example: "a" ON "b" OFF "c" gives "ac". When an ON has no later OFF, everything from that ON
    // on is left out.
    out.append(s.substr(pos, on == std::string_view::npos ? std::string_view::npos : on - pos));
    if (on == std::string_view::npos) break;
    // `len` still holds the ON sequence's length here, so the OFF search starts just past the ON.
    // The call then overwrites `len` with the OFF sequence's length.
    size_t off = earliest(kAltOff, on + len, len);
    if (off == std::string_view::npos) break;
    pos = off + len;
  }
  return out;
}

bool containsAltScreenOn(std::string_view s) {
  return std::any_of(std::begin(kAltOn), std::end(kAltOn),
                     [&](auto seq) { return contains(s, seq); });
}

bool containsAltScreenOff(std::string_view s) {
  return std::any_of(std::begin(kAltOff), std::end(kAltOff),
                     [&](auto seq) { return contains(s, seq); });
}

bool InteractiveCommandDetector::ScanOutput(std::string_view bytes) {
  // After the decision, every later chunk gets the same answer without being scanned.
  if (scanComplete_) return detectedMode_ == InteractiveMode::FullScreen;
  if (scannedBytes_ < scanLimit_) {
    // The take is clamped so `scannedBytes_` never passes the limit: with a limit of 4096, 4000
    // bytes already seen and a 200-byte chunk, only 96 bytes are looked at.
    size_t take = std::min(bytes.size(), scanLimit_ - scannedBytes_);
    scannedBytes_ += take;
    if (detectAlternateScreen(bytes.substr(0, take))) {
      detectedMode_ = InteractiveMode::FullScreen;
      scanComplete_ = true;
      return true;
    }
    if (scannedBytes_ < scanLimit_) return false;
  }
  scanComplete_ = true;
  return false;
}

bool InteractiveCommandDetector::detectAlternateScreen(std::string_view bytes) {
  // The bytes accumulate across chunks, so a sequence split between two chunks is still found.
  scanBuffer_.append(bytes);
  if (containsAltScreenOn(scanBuffer_)) return true;
  // Once more than `kHeuristicWindow` bytes have arrived, only an explicit alternate-screen switch
  // counts.
  if (scanBuffer_.size() <= kHeuristicWindow) {
    bool appCursor = contains(scanBuffer_, "\x1b[?1h");
    bool clears = contains(scanBuffer_, "\x1b[H\x1b[2J") || contains(scanBuffer_, "\x1b[2J\x1b[H");
    bool hidesCursor = contains(scanBuffer_, "\x1b[?25l");
    return appCursor && (clears || hidesCursor);
  }
  return false;
}

void InteractiveCommandDetector::ResetScan() {
  scanBuffer_.clear();
  scannedBytes_ = 0;
  detectedMode_ = InteractiveMode::None;
  scanComplete_ = false;
}

}  // namespace tovi::ui
