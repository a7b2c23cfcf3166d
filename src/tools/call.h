// One tool call as the model asked for it, and where it stands among its answer's calls.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace tovi::tools {

// A call's parameters: an object mapping names to any JSON value.
using Params = json::Json;

// Where a call stands among the calls of one model answer, so that the user approving
// them knows how many follow and can refuse the rest at once.
struct CallPosition {
  uint64_t Answer = 0;  // distinct per answer of one reasoning loop; 0: unknown
  int Index = 1;        // 1-based
  int Count = 1;
};

struct ToolCall {
  std::string ID;
  std::string Name;
  Params Parameters = Params::object();

  json::OrderedJson toJson() const;
};

}  // namespace tovi::tools
