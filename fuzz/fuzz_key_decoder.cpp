// The bytes a terminal sends: keys, mouse reports, pastes and query answers, arriving in
// reads of any size with pauses between some of them. The first byte sets the read size.
#include <any>

#include "fuzz_support.h"
#include "tui/input.h"

using namespace tovi;

namespace {

void check(const std::vector<tui::Msg>& msgs) {
  for (const auto& m : msgs) {
    if (const auto* key = std::any_cast<tui::KeyMsg>(&m)) {
      (void)key->name();
      (void)key->text();
    } else if (const auto* mouse = std::any_cast<tui::MouseMsg>(&m)) {
      (void)mouse->name();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  uint8_t mode = fuzz::takeByte(input);
  size_t readSize = (mode & 0x3f) + 1;
  // A pause after every read lets the decoder resolve what it holds, as the program does
  // once waitHint() passes in silence.
  bool pauses = mode & 0x40;
  tui::InputDecoder decoder;
  tui::Clock::time_point now{};
  while (!input.empty()) {
    std::string_view chunk = input.substr(0, readSize);
    input.remove_prefix(chunk.size());
    check(decoder.feed(chunk, now));
    now += std::chrono::milliseconds(1);
    if (pauses && decoder.waitHint().count() > 0) {
      now += decoder.waitHint();
      check(decoder.flush());
    }
  }
  check(decoder.flush());
  return 0;
}
