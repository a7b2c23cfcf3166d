/*
 * Counts status signals in the shell's start-up output until two arrived.
 */
#include "ui/shell_startup.h"

#include <algorithm>

namespace tovi::ui {

namespace {

constexpr std::string_view kPrecmdMarker = "\x1b]777;precmd;";

}  // namespace

void ShellStartup::feed(std::string_view chunk) {
  if (ready()) return;
  std::string text = tail_ + std::string(chunk);
  for (size_t pos = text.find(kPrecmdMarker); pos != std::string::npos && !ready();
       pos = text.find(kPrecmdMarker, pos + kPrecmdMarker.size())) {
    ++prompts_;
  }
  // Keeps at most 12 bytes of the 13-byte signal, so a split one matches whole next feed.
  size_t keep = std::min(text.size(), kPrecmdMarker.size() - 1);
  tail_ = text.substr(text.size() - keep);
}

}  // namespace tovi::ui
