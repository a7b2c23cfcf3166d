// Recognises programs that take over the whole screen (editors, pagers, monitors) from
// the first bytes a command prints.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ui/block.h"
#include "ui/interactive_mode.h"

namespace tovi::ui {

class InteractiveCommandDetector {
 public:
  static constexpr size_t kDefaultScanLimit = 4096;
  // Below this many bytes of output, the heuristic without an alternate screen applies.
  static constexpr size_t kHeuristicWindow = 512;

  explicit InteractiveCommandDetector(size_t scanLimit = kDefaultScanLimit)
      : scanLimit_(scanLimit) {}

  // True once a full-screen program is detected; only the first scanLimit bytes of a
  // command's output are looked at.
  bool ScanOutput(std::string_view bytes);
  bool detectAlternateScreen(std::string_view bytes);
  void ResetScan();
  bool IsScanComplete() const { return scanComplete_; }
  InteractiveMode GetDetectedMode() const { return detectedMode_; }

 private:
  std::string scanBuffer_;
  size_t scanLimit_;
  size_t scannedBytes_ = 0;
  InteractiveMode detectedMode_ = InteractiveMode::None;
  bool scanComplete_ = false;
};

// The program that has the real terminal while full-screen mode lasts.
struct FullScreenSession {
  std::string Command;
  std::chrono::system_clock::time_point StartTime;
  bool IsActive = true;
  int ExitCode = -1;
  bool ProgramExiting = false;
  std::shared_ptr<ui::Block> Block;
};

// Sent 50 ms after full-screen mode starts: the program may draw now.
struct FullScreenReadyMsg {};
// The time for a resized full-screen program to answer its resize is over: the keys held
// meanwhile go to it.
struct FullScreenKeysDueMsg {};

// The text without what was drawn on the alternate screen: a program that came and went
// within it leaves only what it printed on the normal screen, as on a terminal.
std::string withoutAlternateScreen(std::string_view s);

// Whether the text turns the alternate screen on, or off.
bool containsAltScreenOn(std::string_view s);
bool containsAltScreenOff(std::string_view s);

}  // namespace tovi::ui
