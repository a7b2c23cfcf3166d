// Shell output with the hook signals in it: the tracker's scan and extraction, then the
// prompt stripping that cleans a finished command's output. The input is cut into
// chunks at the 0xff bytes, the way the shell's output arrives in reads.
#include "fuzz_support.h"
#include "ui/command_tracker.h"
#include "ui/output_text.h"
#include "ui/prompt.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const logger::Logger log = logger::Default().WithModule("ui");
  std::string_view input = fuzz::asText(data, size);
  ui::CommandTracker tracker = ui::NewCommandTracker();
  tracker.setClock([] { return ui::CommandTracker::Clock::time_point{}; });
  tracker.MarkPending();
  bool started = false;
  while (!input.empty()) {
    size_t cut = input.find('\xff');
    std::string_view chunk = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    (void)tracker.ScanOutput(chunk);
    std::string stripped = tracker.StripHookSignals(chunk);
    if (stripped.size() > chunk.size()) __builtin_trap();
    if (!started) {
      ui::ExtractedOutput out = tracker.ExtractCommandOutput(chunk);
      started = out.foundCommandStart;
      (void)ui::stripShellPrompt(out.output, log);
    } else {
      (void)ui::stripShellPrompt(tracker.continuedCommandOutput(chunk), log);
    }
    (void)ui::cleanOutput(chunk);
    (void)ui::splitAtFinalPrompt(chunk);
    (void)ui::detectShellPrompt(chunk);
    (void)tracker.GetInteractiveMode(false);
  }
  return 0;
}
