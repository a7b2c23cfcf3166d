/*
 * Checks that an Auditor with system logging on falls back to a syslog datagram when the journal
 * socket path does not exist. The test binds its own Unix datagram socket in a temporary directory
 * and names it as the syslog socket. It writes one record, reads the datagram, and checks its
 * priority prefix, its tag with this process's pid, and the one-line summary of the call.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audit/auditor.h"
#include "support/temp_dir.h"

namespace tovi::audit {
namespace {

using testing::TempDir;

// Without a journal the record goes to syslog as a datagram tagged "tovi".
TEST(AuditSystemLog, SyslogSocketReceivesARecord) {
  TempDir dir;
  const std::string sock = dir.path("log.sock");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zeroed and at most size-1 bytes are copied, so sun_path stays NUL-terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a 10-second receive timeout, a message that never arrives makes recv fail instead of
  // hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  AuditorOptions o;
  o.path = dir.path("audit.jsonl");
  // No socket exists at this path, which sends the Auditor to the syslog socket.
  o.systemLogOptions.journalSocket = dir.path("no-journal");
  o.systemLogOptions.syslogSocket = sock;
  Auditor auditor(o);
  Record r = auditor.newRecord();
  r.tool = "execute_command";
  r.params = {{"command", "systemctl status nginx"}};
  r.risk = "low";
  r.decision = kAutoApproved;
  r.rule = "systemctl status *";
  ASSERT_FALSE(auditor.Write(r));

  char buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::string got(buf, static_cast<size_t>(n));
  EXPECT_EQ(got.rfind("<85>", 0), 0u) << got;
  EXPECT_NE(got.find(" tovi[" + std::to_string(::getpid()) + "]: "), std::string::npos) << got;
  // The summary has this shape: the tool, the decision, the risk in parentheses, the rule in
  // quotes, then the command.
  EXPECT_NE(got.find("execute_command auto_approved (low) by rule \"systemctl status *\": "
                     "systemctl status nginx"),
            std::string::npos)
      << got;
}

}  // namespace
}  // namespace tovi::audit
