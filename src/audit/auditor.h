// Writes audit records to the trail file and to the system log, filling in who and where.
// Thread-safe: the main loop and sub-agents record through the same auditor.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audit/audit_file.h"
#include "audit/record.h"
#include "audit/system_log.h"
#include "base/error.h"

namespace tovi::audit {

struct AuditorOptions {
  std::string path;  // empty: defaultPath()
  int64_t maxBytes = kDefaultMaxBytes;
  bool systemLog = true;
  SystemLogOptions systemLogOptions;
};

// Told the first time a record cannot be written, with the failure's text; never again
// afterwards, so a full disk is one line on screen rather than one per call.
using FailureCallback = std::function<void(const std::string& text)>;

class Auditor {
 public:
  explicit Auditor(AuditorOptions options);

  // Set before the first record.
  void setFailureCallback(FailureCallback callback) { onFailure_ = std::move(callback); }
  void setSession(std::string session);

  // A record stamped with the time, host, user, process and session.
  Record newRecord() const;
  // Writes the record to the file first; a failure of the file is returned (and reported
  // once), a failure of the system log only logged.
  Error Write(const Record& record);
  // Whether any record failed to reach the file since the program started.
  bool failed() const { return failed_.load(); }

  const std::string& path() const { return file_.path(); }

 private:
  AuditFile file_;
  std::unique_ptr<SystemLog> systemLog_;
  FailureCallback onFailure_;
  std::string host_;
  std::string userName_;
  unsigned uid_ = 0;
  mutable std::mutex mu_;  // guards session_ and systemLog_
  std::string session_;
  std::atomic<bool> failed_{false};
};

}  // namespace tovi::audit
