/*
 * Tests the audit trail: the SHA-256 helper, and the Auditor writing one JSON line per record with
 * a hash chain, where each line's prev_sha256 is the digest of the line before it. Other tests
 * cover file and directory modes, how file-writing parameters are recorded, size-based rotation
 * and a full disk. Every Auditor here is built with fileOnly, so nothing reaches the system log.
 * The full-disk case reruns this binary under unshare in new user and mount namespaces. There, a
 * helper test selected by kHelperVar mounts a small tmpfs; in ordinary runs that helper skips
 * itself.
 */
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit/audit_file.h"
#include "audit/auditor.h"
#include "audit/sha256.h"
#include "base/process.h"
#include "support/temp_dir.h"

namespace tovi::audit {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// FullDisk sets this to "mount" in the child's environment; the helper test skips unless it sees
// exactly that value.
constexpr const char* kHelperVar = "TOVI_AUDIT_HELPER";

// getline stops at end of input, so a trailing newline gives no empty last element: "a\nb\n"
// becomes {"a","b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Puts a newline after every line, so join(lines(t)) equals t for text that ends in a newline;
// used to hand edited chains back to verifyChain.
std::string join(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// systemLog is off so test records are only written to the given file.
AuditorOptions fileOnly(const std::string& path, int64_t maxBytes = kDefaultMaxBytes) {
  AuditorOptions o;
  o.path = path;
  o.maxBytes = maxBytes;
  o.systemLog = false;
  return o;
}

TEST(AuditSha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Each decision a call can meet becomes a decision line and, where it ran, a result line
// with the same call id; the chain holds until a line is taken out or changed.
TEST(AuditTrail, RecordsEveryDecisionInAVerifiableChain) {
  TempDir dir;
  const std::string path = dir.path("state/tovi/audit.jsonl");
  Auditor auditor(fileOnly(path));
  const std::vector<std::string> decisions = {kApproved, kRejected, kAutoApproved,
                                              kDenied,   kTimeout,  kCancelled};
  for (size_t i = 0; i < decisions.size(); ++i) {
    Record r = auditor.newRecord();
    r.callId = "call-" + std::to_string(i);
    r.tool = "execute_command";
    r.params = {{"command", "df -h"}};
    r.risk = "low";
    r.decision = decisions[i];
    ASSERT_FALSE(auditor.Write(r)) << decisions[i];
    // Only the two decisions that let the call run get a second, result line, so six decisions
    // give 6 + 2 = 8 lines.
    if (r.decision == kApproved || r.decision == kAutoApproved) {
      r.outcome = Outcome{0, 12, 5, sha256Hex("out\n")};
      ASSERT_FALSE(auditor.Write(r));
    }
  }

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log is owner read/write only, and the directory the Auditor created (including the missing
  // parent) is owner-only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.path("state/tovi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string text = dir.read("state/tovi/audit.jsonl");
  auto ls = lines(text);
  ASSERT_EQ(ls.size(), decisions.size() + 2);
  auto first = json::parse(ls[0]);
  ASSERT_TRUE(first.ok());
  for (const char* key : {"time", "host", "user", "pid", "session", "call_id", "tool", "params",
                          "risk", "reason", "decision", "rule", "prev_sha256"}) {
    EXPECT_TRUE(first->contains(key)) << key;
  }
  EXPECT_EQ((*first)["user"]["uid"], ::getuid());
  // A fresh file starts the chain with an empty prev_sha256.
  EXPECT_EQ((*first)["prev_sha256"], "");
  // Decision lines carry no outcome fields; exit_status appears only on result lines.
  EXPECT_FALSE(first->contains("exit_status"));
  auto result = json::parse(ls[1]);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)["call_id"], "call-0");
  EXPECT_EQ((*result)["exit_status"], 0);
  EXPECT_EQ((*result)["output_bytes"], 5);
  EXPECT_EQ((*result)["prev_sha256"], sha256Hex(ls[0]));
  std::vector<std::string> seen;
  // Result lines repeat their call's decision, which is why approved and auto_approved each appear
  // twice in a row.
  for (const auto& l : ls) seen.push_back((*json::parse(l))["decision"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{kApproved, kApproved, kRejected, kAutoApproved,
                                            kAutoApproved, kDenied, kTimeout, kCancelled}));

  // verifyFiles returns an empty Error when the whole chain holds.
  EXPECT_FALSE(verifyFiles(path));
  auto removed = ls;
  removed.erase(removed.begin() + 3);
  Error err = verifyChain(join(removed));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("line 4"), std::string::npos) << err.message();
  auto edited = ls;
  // Changing the third line's text changes its digest, so the fourth line's prev_sha256 no longer
  // matches.
  edited[2].replace(edited[2].find("rejected"), 8, "approved");
  EXPECT_TRUE(verifyChain(join(edited)));
}

TEST(AuditTrail, ChainCarriesOnAcrossRestarts) {
  TempDir dir;
  const std::string path = dir.path("audit.jsonl");
  for (int run = 0; run < 2; ++run) {
    Auditor auditor(fileOnly(path));
    Record r = auditor.newRecord();
    r.tool = "read_file";
    r.decision = kAutoApproved;
    ASSERT_FALSE(auditor.Write(r));
  }
  auto ls = lines(dir.read("audit.jsonl"));
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ((*json::parse(ls[1]))["prev_sha256"], sha256Hex(ls[0]));
}

// For write_file the content is replaced by byte counts and digests. Here new_bytes is 9 for
// "secret=1\n" and old_bytes is 4 for the given old text "old\n".
TEST(AuditTrail, FileContentsAreRecordedByDigest) {
  json::Json write = recordedParams(
      "write_file", {{"file_path", "/etc/app.conf"}, {"content", "secret=1\n"}}, "old\n");
  EXPECT_EQ(write, (json::Json{{"file_path", "/etc/app.conf"},
                               {"new_bytes", 9},
                               {"new_sha256", sha256Hex("secret=1\n")},
                               {"old_bytes", 4},
                               {"old_sha256", sha256Hex("old\n")}}));
  // With no old file content given, smart_edit's sizes come from its own strings: "x" gives 1 and
  // "yz" gives 2, and both strings are left out.
  json::Json edit = recordedParams(
      "smart_edit", {{"file_path", "a"}, {"old_string", "x"}, {"new_string", "yz"}}, std::nullopt);
  EXPECT_FALSE(edit.contains("old_string"));
  EXPECT_FALSE(edit.contains("new_string"));
  EXPECT_EQ(edit["old_bytes"], 1);
  EXPECT_EQ(edit["new_bytes"], 2);
  json::Json cmd = {{"command", "ls"}, {"work_dir", "/tmp"}};
  // Parameters of other tools are recorded unchanged.
  EXPECT_EQ(recordedParams("execute_command", cmd, std::nullopt), cmd);
}

TEST(AuditTrail, RotatesAtTheLimitKeepingFiveFilesAndTheChain) {
  TempDir dir;
  const std::string path = dir.path("audit.jsonl");
  Auditor auditor(fileOnly(path, 2048));
  // Sixty records of over 200 bytes each against a 2048-byte limit force several rotations.
  for (int i = 0; i < 60; ++i) {
    Record r = auditor.newRecord();
    r.callId = "call-" + std::to_string(i);
    r.tool = "execute_command";
    r.params = {{"command", std::string(200, 'x')}};
    r.decision = kApproved;
    ASSERT_FALSE(auditor.Write(r));
  }
  for (int n = 0; n < kKeptFiles; ++n) {
    std::string name = n == 0 ? path : path + "." + std::to_string(n);
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_LE(std::filesystem::file_size(name), 2048u) << name;
  }
  // No file numbered kKeptFiles is ever kept, so the oldest data is dropped, yet verifyFiles still
  // accepts the remaining set. The newest record is at the end of the unnumbered file.
  EXPECT_FALSE(std::filesystem::exists(path + "." + std::to_string(kKeptFiles)));
  EXPECT_FALSE(verifyFiles(path));
  auto last = lines(dir.read("audit.jsonl"));
  ASSERT_FALSE(last.empty());
  EXPECT_EQ((*json::parse(last.back()))["call_id"], "call-59");
}

// ---- A full disk, inside a user and mount namespace ------------------------------

std::string selfPath() {
  // The running test binary, so it can be started again inside the namespaces.
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(AuditMountNamespace, FullDisk) {
  Context ctx = Context::withTimeout(Context::background(), 60s);
  ProcessOptions probeOpts;
  // A trial run of unshare with a trivial command; where user or mount namespaces are unavailable,
  // the test skips instead of failing.
  probeOpts.args = {"unshare", "-rm", "true"};
  auto probe = runProcess(ctx, probeOpts);
  if (!probe.ok() || !probe->success()) GTEST_SKIP() << "no user and mount namespaces here";
  ProcessOptions opts;
  // -r maps the current user to root in a new user namespace and -m gives a new mount namespace;
  // the filter runs only the helper test.
  opts.args = {"unshare", "-rm", selfPath(), "--gtest_filter=InAuditMountNamespace.*"};
  opts.extraEnv = {std::string(kHelperVar) + "=mount"};
  opts.combineOutput = true;
  auto r = runProcess(ctx, opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->success()) << r->out;
  // combineOutput puts gtest's summary in out. Requiring exactly one passed test means a helper
  // that skipped itself would not count as success.
  EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
}

TEST(InAuditMountNamespace, FullDiskIsReportedOnceAndLeavesWholeLines) {
  const char* v = std::getenv(kHelperVar);
  if (!v || std::string(v) != "mount") GTEST_SKIP() << "runs in a mount namespace, from FullDisk";
  TempDir dir;
  std::string disk = dir.path("disk");
  std::filesystem::create_directory(disk);
  // Mounting is allowed because the process is root in its own namespace. 200 records of more than
  // 400 bytes far exceed 16k, so writes must start failing.
  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);

  Auditor auditor(fileOnly(disk + "/audit.jsonl"));
  std::vector<std::string> told;
  auditor.setFailureCallback([&](const std::string& text) { told.push_back(text); });
  int failures = 0;
  for (int i = 0; i < 200; ++i) {
    Record r = auditor.newRecord();
    r.tool = "execute_command";
    r.params = {{"command", std::string(400, 'y')}};
    r.decision = kApproved;
    if (auditor.Write(r)) ++failures;
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(auditor.failed());
  // However many writes fail, the failure callback is called once.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("Audit log not written"), std::string::npos) << told[0];
  std::ifstream in(disk + "/audit.jsonl", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(text.empty());
  // The file ends in a newline and its chain verifies, so failed writes left no partial line
  // behind.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_FALSE(verifyChain(text));
}

}  // namespace
}  // namespace tovi::audit
