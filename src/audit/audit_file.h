// The audit trail on disk: JSON lines, each carrying the SHA-256 of the line before it, so
// that a removed or edited line breaks the chain. Several tovi processes of one user may
// share the file: each append takes an exclusive lock, reads the last line and writes one
// whole line with O_APPEND.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tovi::audit {

inline constexpr int64_t kDefaultMaxBytes = 10 * 1024 * 1024;
// The file written to and the rotated ones beside it (audit.jsonl.1 … .4).
inline constexpr int kKeptFiles = 5;

class AuditFile {
 public:
  // maxBytes <= 0: kDefaultMaxBytes.
  AuditFile(std::string path, int64_t maxBytes);

  // Adds prev_sha256 to the record and appends it as one line, synced before returning.
  // The directory is made (0700) when missing; the file is created 0600.
  Error append(json::OrderedJson record);

  const std::string& path() const { return path_; }

 private:
  Error rotate();

  std::string path_;
  int64_t maxBytes_;
  std::mutex mu_;
};

// The path used without an audit_log setting: $XDG_STATE_HOME/tovi/audit.jsonl, or
// ~/.local/state/tovi/audit.jsonl.
std::string defaultPath();

// Checks the chain of a file's lines: every line's prev_sha256 must be the digest of the
// line before it. The first line's link is not checked (it points into a rotated file).
// The failure names the first line that does not fit.
Error verifyChain(std::string_view text);

// The chain across the rotated files and the current one, oldest first.
Error verifyFiles(const std::string& path);

// The last whole line of the file's text, without its newline; empty when there is none.
std::string lastLine(std::string_view text);

}  // namespace tovi::audit
