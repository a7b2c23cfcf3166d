/*
 * Turns audit records into JSON with a fixed key order. It replaces bulky tool parameters with
 * their size and SHA-256, so the trail does not hold file contents. It also writes short one-line
 * summaries of records.
 */
#include "audit/record.h"

#include <fmt/format.h>

#include <ctime>

#include "audit/sha256.h"

namespace tovi::audit {

namespace {

constexpr size_t kSummaryDetail = 200;

// Non-string values add nothing. For prefix "new" it writes new_bytes and new_sha256.
void addDigest(json::Json& out, const std::string& prefix, const json::Json& value) {
  if (!value.is_string()) return;
  const auto& s = value.get_ref<const std::string&>();
  out[prefix + "_bytes"] = s.size();
  out[prefix + "_sha256"] = sha256Hex(s);
}

std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (s.size() > kSummaryDetail) {
    size_t cut = kSummaryDetail;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut) + "…";
  }
  return s;
}

}  // namespace

std::string rfc3339Millis(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // The millisecond count is split into whole seconds for gmtime_r and a remainder: 1500 ms gives
  // seconds 01 and fraction .500.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

json::OrderedJson toJson(const Record& r) {
  // Keys keep this insertion order on output, and append adds prev_sha256 after them. Outcome
  // fields appear only with an outcome, and exit_status only when it is set.
  json::OrderedJson out;
  out["time"] = rfc3339Millis(r.time);
  out["host"] = r.host;
  out["user"] = {{"name", r.userName}, {"uid", r.uid}};
  out["pid"] = r.pid;
  out["session"] = r.session;
  out["call_id"] = r.callId;
  out["tool"] = r.tool;
  out["params"] = r.params;
  out["risk"] = r.risk;
  out["reason"] = r.reason;
  out["decision"] = r.decision;
  out["rule"] = r.rule;
  if (r.outcome) {
    if (r.outcome->exitStatus) out["exit_status"] = *r.outcome->exitStatus;
    out["duration_ms"] = r.outcome->durationMs;
    out["output_bytes"] = r.outcome->outputBytes;
    out["output_sha256"] = r.outcome->outputSha256;
  }
  return out;
}

json::Json recordedParams(const std::string& tool, const json::Json& params,
                          const std::optional<std::string>& oldContent) {
  if (!params.is_object()) return params;
  // The content stands as new_bytes and new_sha256; a non-string content is dropped with no
  // digest. old_bytes and old_sha256 are added only when oldContent is given.
  if (tool == "write_file") {
    json::Json out = params;
    out.erase("content");
    if (auto it = params.find("content"); it != params.end()) addDigest(out, "new", *it);
    if (oldContent) {
      out["old_bytes"] = oldContent->size();
      out["old_sha256"] = sha256Hex(*oldContent);
    }
    return out;
  }
  if (tool == "smart_edit") {
    json::Json out = params;
    for (const char* key : {"old_string", "new_string"}) {
      out.erase(key);
      if (auto it = params.find(key); it != params.end()) {
        // The key's first three letters give the prefixes old and new.
        addDigest(out, std::string(key).substr(0, 3), *it);
      }
    }
    return out;
  }
  return params;
}

std::string summary(const Record& r) {
  std::string detail;
  if (r.params.is_object()) {
    // The first of these keys that holds a string becomes the detail. Example: tool "shell",
    // decision "allowed", risk "low", rule "git", exit status 0 and command "git status" give:
    // shell allowed (low) by rule "git" exit 0: git status.
    for (const char* key : {"command", "file_path", "path"}) {
      auto it = r.params.find(key);
      if (it != r.params.end() && it->is_string()) {
        detail = it->get<std::string>();
        break;
      }
    }
  }
  std::string out = fmt::format("{} {} ({})", r.tool, r.decision, r.risk);
  if (!r.rule.empty()) out += fmt::format(" by rule \"{}\"", r.rule);
  if (r.outcome && r.outcome->exitStatus) out += fmt::format(" exit {}", *r.outcome->exitStatus);
  if (!detail.empty()) out += ": " + detail;
  return oneLine(std::move(out));
}

}  // namespace tovi::audit
