// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovi::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Takes the first byte of the input as a small parameter (a width, a mode).
inline uint8_t takeByte(std::string_view& input) {
  if (input.empty()) return 0;
  auto b = static_cast<uint8_t>(input.front());
  input.remove_prefix(1);
  return b;
}

}  // namespace tovi::fuzz
