/*
 * Stamps audit records with host, user, uid, process and session. Write sends each record to the
 * trail file and, when enabled, to the system log. The mutex guards only the session and the
 * system-log send; the other identity fields are set once in the constructor.
 */
#include "audit/auditor.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <random>

#include "base/format.h"

namespace tovi::audit {

namespace {

std::string hostName() {
  std::array<char, 256> buf{};
  // Passing one byte less than the buffer's size leaves its last byte zero, so a truncated name is
  // still terminated.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return "";
  return buf.data();
}

std::string userNameOf(uid_t uid) {
  std::array<char, 4096> buf{};
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return pw.pw_name;
  return "";
}

// Until the interface names its conversation, records of one run share a random id.
std::string runId() {
  std::random_device rd;
  return fmt::format("run-{:08x}{:08x}", rd(), rd());
}

}  // namespace

Auditor::Auditor(AuditorOptions options)
    : file_(options.path.empty() ? defaultPath() : options.path, options.maxBytes),
      host_(hostName()),
      uid_(::getuid()),
      session_(runId()) {
  // Assigned here rather than in the initializer list, because userName_ is declared before uid_
  // and uid_ is only set by this point.
  userName_ = userNameOf(uid_);
  if (options.systemLog) systemLog_ = std::make_unique<SystemLog>(options.systemLogOptions);
}

void Auditor::setSession(std::string session) {
  std::lock_guard lock(mu_);
  session_ = std::move(session);
}

Record Auditor::newRecord() const {
  Record r;
  r.time = std::chrono::system_clock::now();
  r.host = host_;
  r.userName = userName_;
  r.uid = uid_;
  r.pid = static_cast<int>(::getpid());
  std::lock_guard lock(mu_);
  r.session = session_;
  return r;
}

Error Auditor::Write(const Record& record) {
  Error err = file_.append(toJson(record));
  // exchange returns the previous flag, so only the first failure across all threads reaches the
  // callback.
  if (err && !failed_.exchange(true) && onFailure_) {
    onFailure_("Audit log not written (" + err.message() +
               "); every tool call now needs your approval");
  }
  if (systemLog_) {
    std::lock_guard lock(mu_);
    // The trail file is the record that counts; a host without a log socket still works.
    (void)systemLog_->send(record);
  }
  return err;
}

}  // namespace tovi::audit
