// The agent configuration file: decoding, validation, choosing the active provider, and
// writing it back.
#include "config/config.h"
#include "fuzz_support.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::AgentConfig cfg;
  if (cfg.UnmarshalJSON(fuzz::asText(data, size))) return 0;
  (void)config::ValidateConfig(&cfg);
  (void)cfg.GetActiveProvider();
  (void)cfg.GetActiveConfig();
  (void)cfg.GetLogFilePath();
  (void)cfg.GetLogLevel();
  // What was read can be written and read again.
  config::AgentConfig again;
  if (again.UnmarshalJSON(cfg.MarshalJSON())) __builtin_trap();
  return 0;
}
