// One entry of the audit trail: who ran which tool call on which host, what was decided
// and, in a second entry with the same call_id, how it ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/json.h"

namespace tovi::audit {

// The decisions a call can meet.
inline constexpr const char* kApproved = "approved";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kAutoApproved = "auto_approved";
inline constexpr const char* kDenied = "denied";
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kCancelled = "cancelled";

struct Outcome {
  std::optional<int> exitStatus;  // only where a command ran
  long long durationMs = 0;
  size_t outputBytes = 0;
  std::string outputSha256;
};

struct Record {
  std::chrono::system_clock::time_point time;
  std::string host;
  std::string userName;
  unsigned uid = 0;
  int pid = 0;
  std::string session;
  std::string callId;
  std::string tool;
  json::Json params;  // already stripped of file contents (recordedParams)
  std::string risk;
  std::string reason;
  std::string decision;
  std::string rule;                // what auto-approved or denied the call; may be empty
  std::optional<Outcome> outcome;  // set on the result entry only
};

// The line's fields in their fixed order, without prev_sha256.
json::OrderedJson toJson(const Record& record);

// "2026-12-16T03:51:12.345Z".
std::string rfc3339Millis(std::chrono::system_clock::time_point t);

// A call's parameters as recorded: whole, except the contents of write_file and smart_edit,
// which become sizes and digests. oldContent is the file's content before a write_file
// (absent when the file could not be read).
json::Json recordedParams(const std::string& tool, const json::Json& params,
                          const std::optional<std::string>& oldContent);

// A one-line summary for the system log: "execute_command approved (low): df -h".
std::string summary(const Record& record);

}  // namespace tovi::audit
