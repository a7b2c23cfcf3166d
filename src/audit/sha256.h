// SHA-256 digests as lower-case hex, for the audit chain and for file contents that are
// recorded by digest instead of in full.
#pragma once

#include <string>
#include <string_view>

namespace tovi::audit {

std::string sha256Hex(std::string_view data);

}  // namespace tovi::audit
