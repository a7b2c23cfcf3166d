// Sends audit records to the host's own log, identified as "tovi": through the journal's
// native protocol with TOVI_* fields where the journal runs, as syslog datagrams otherwise.
#pragma once

#include <string>

#include "audit/record.h"
#include "base/error.h"

namespace tovi::audit {

struct SystemLogOptions {
  std::string journalSocket = "/run/systemd/journal/socket";
  std::string syslogSocket = "/dev/log";
};

class SystemLog {
 public:
  explicit SystemLog(SystemLogOptions options = {});
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  Error send(const Record& record);
  bool usesJournal() const { return journal_; }

 private:
  Error sendSyslog(const Record& record);

  SystemLogOptions options_;
  bool journal_ = false;
  int fd_ = -1;  // the syslog datagram socket, opened on first use
};

}  // namespace tovi::audit
