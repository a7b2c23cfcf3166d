/*
 * Delivers each audit record to the host's log. The constructor decides once whether the
 * configured journal path is a socket; send then passes the record to the journal as separate
 * NAME=value fields, or hands it to sendSyslog. sendSyslog opens one datagram socket on first use,
 * keeps it until destruction, and sends each record as a single line with priority, local time,
 * name and pid.
 */
#include "audit/system_log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/sys.h"

namespace tovi::audit {

namespace {

// LOG_AUTHPRIV | LOG_NOTICE: the facility of who-did-what records, kept by most hosts.
constexpr int kSyslogPriority = 10 * 8 + 5;

// A %e day of one digit is padded with a space, not a zero, as the classic syslog header expects.
std::string syslogTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%b %e %H:%M:%S", &tm);
  return buf;
}

}  // namespace

// The choice is fixed for this object's life. An empty journalSocket, or a path that is missing or
// not a socket, means syslog.
SystemLog::SystemLog(SystemLogOptions options) : options_(std::move(options)) {
  struct stat st {};
  journal_ = !options_.journalSocket.empty() && ::stat(options_.journalSocket.c_str(), &st) == 0 &&
             S_ISSOCK(st.st_mode);
}

SystemLog::~SystemLog() {
  if (fd_ >= 0) ::close(fd_);
}

Error SystemLog::send(const Record& record) {
  if (!journal_) return sendSyslog(record);
  // The iovec entries below point into these strings, so fields must outlive the sd_journal_sendv
  // call.
  std::vector<std::string> fields = {
      "MESSAGE=" + summary(record),
      "SYSLOG_IDENTIFIER=tovi",
      "PRIORITY=5",
      "TOVI_TOOL=" + record.tool,
      "TOVI_DECISION=" + record.decision,
      "TOVI_RISK=" + record.risk,
      "TOVI_SESSION=" + record.session,
      "TOVI_CALL_ID=" + record.callId,
  };
  // Optional fields are left out rather than sent empty.
  if (!record.rule.empty()) fields.push_back("TOVI_RULE=" + record.rule);
  if (record.outcome && record.outcome->exitStatus) {
    fields.push_back(fmt::format("TOVI_EXIT_STATUS={}", *record.outcome->exitStatus));
  }
  std::vector<iovec> iov;
  for (auto& f : fields) iov.push_back({f.data(), f.size()});
  int rc = sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
  // sd_journal_sendv reports failure as a negative errno value.
  if (rc < 0) return Error("cannot write to the system journal: " + sys::errnoText(-rc));
  return {};
}

Error SystemLog::sendSyslog(const Record& record) {
  // With no syslog path the fallback is off: send reports success and nothing is written.
  if (options_.syslogSocket.empty()) return {};
  if (fd_ < 0) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // fd_ stays -1 on failure, so the next record tries to open the socket again.
    if (fd_ < 0) return Error("cannot open syslog socket: " + sys::errnoText(errno));
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, which the memcpy copies with size() + 1.
  if (options_.syslogSocket.size() >= sizeof addr.sun_path) {
    return Error("syslog socket path too long: " + options_.syslogSocket);
  }
  std::memcpy(addr.sun_path, options_.syslogSocket.c_str(), options_.syslogSocket.size() + 1);
  std::string msg = fmt::format("<{}>{} tovi[{}]: {}", kSyslogPriority, syslogTime(), ::getpid(),
                                summary(record));
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. Each record is sent once, with no
  // retry.
  ssize_t n = ::sendto(fd_, msg.data(), msg.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (n < 0) return Error("cannot write to syslog: " + sys::errnoText(errno));
  return {};
}

}  // namespace tovi::audit
