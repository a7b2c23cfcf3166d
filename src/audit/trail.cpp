/*
 * Reads the file and then its rotated copies, each from its last line back, so a result line,
 * written after its decision, is met first. The open map pairs it with its decision when that is
 * reached later.
 */
#include "audit/trail.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "audit/audit_file.h"

namespace tovi::audit {

std::string thisHost() {
  std::array<char, 256> buf{};
  // Passing size - 1 keeps the last zeroed byte as a terminator even if the name is cut short.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

std::vector<TrailEntry> readTrail(const std::string& path, const std::string& host, size_t limit) {
  std::vector<TrailEntry> out;
  // call_id -> index in out of a call whose result line was seen before its decision
  std::map<std::string, size_t> open;
  for (int n = 0; n < kKeptFiles && out.size() < limit; ++n) {
    // n = 0 is path itself, then path.1 and onward. Files that cannot be opened are skipped.
    std::ifstream in(n == 0 ? path : fmt::format("{}.{}", path, n), std::ios::binary);
    if (!in) continue;
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(std::move(l));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      auto doc = json::parseOrdered(*it);
      if (!doc.ok() || !doc->is_object() || doc->value("host", std::string()) != host) continue;
      std::string id = doc->value("call_id", std::string());
      // Only result lines carry duration_ms.
      bool isResult = doc->contains("duration_ms");
      auto found = open.find(id);
      if (isResult) {
        // This ends the current file. The loop condition then ends the outer loop as well.
        if (out.size() >= limit) break;
        out.push_back({json::OrderedJson(), std::move(*doc)});
        if (!id.empty()) open[id] = out.size() - 1;
      } else if (found != open.end() && out[found->second].decision.is_null()) {
        out[found->second].decision = std::move(*doc);
        open.erase(found);
      } else {
        if (out.size() >= limit) break;
        out.push_back({std::move(*doc), json::OrderedJson()});
      }
    }
  }
  // A result whose decision was rotated away stands for itself.
  for (auto& e : out) {
    if (e.decision.is_null()) e.decision = e.result;
  }
  return out;
}

}  // namespace tovi::audit
