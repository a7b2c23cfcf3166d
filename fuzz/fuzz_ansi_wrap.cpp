// The text helpers that take terminal output and model text: escape stripping, width,
// and the three wrappers. The first byte is the wrap width.
#include "base/text.h"
#include "fuzz_support.h"
#include "tui/style.h"
#include "ui/agent_process.h"
#include "ui/block.h"

using namespace tovi;
using namespace tovi::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  // Widths around zero and negative ones matter most; keep them in reach.
  int width = static_cast<int8_t>(fuzz::takeByte(input)) / 2;

  std::string plain = stripANSI(input);
  if (plain.size() > input.size()) __builtin_trap();
  (void)displayWidth(input);
  (void)truncateToWidth(input, width);

  for (const auto& piece : ui::wrapLineWithANSI(input, width)) {
    if (width > 0 && displayWidth(piece) > std::max(width, 2)) __builtin_trap();
  }
  for (const auto& piece : tui::wrapText(input, width)) {
    if (width > 0 && displayWidth(piece) > std::max(width, 2)) __builtin_trap();
  }
  (void)ui::wrapText(input, width);
  return 0;
}
