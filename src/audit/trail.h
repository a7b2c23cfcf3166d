// Reading the audit trail back: the calls of one host, newest first, each with its
// decision line and, once it ran, its result line.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace tovi::audit {

struct TrailEntry {
  json::OrderedJson decision;  // the decision line
  json::OrderedJson result;    // the result line; null when the call did not run (yet)
};

// At most limit calls of host from the file at path and its rotated files, newest first.
// Lines that are not records are skipped.
std::vector<TrailEntry> readTrail(const std::string& path, const std::string& host,
                                  size_t limit = 500);

// This machine's name, as records give it.
std::string thisHost();

}  // namespace tovi::audit
