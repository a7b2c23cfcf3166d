// Stored sessions and the session index, read back from disk contents.
#include "fuzz_support.h"
#include "session/session.h"

using namespace tovi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  if (auto s = session::unmarshalSession(input)) {
    // A session that was read can be stored and read again unchanged in content.
    auto again = session::unmarshalSession(session::marshalSession(*s));
    if (!again || again->Messages != s->Messages) __builtin_trap();
    (void)session::generateTitle(s->Messages);
  }
  if (auto index = session::unmarshalIndex(input)) {
    auto again = session::unmarshalIndex(session::marshalIndex(*index));
    if (!again || again->Sessions.size() != index->Sessions.size()) __builtin_trap();
  }
  return 0;
}
