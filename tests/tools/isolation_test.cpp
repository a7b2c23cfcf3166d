// What needs a setting the test process cannot give itself: a controlling terminal (to
// show that commands run without it) and a mount namespace (a full disk, a bind-mounted
// file, a proc file system inside a tree). The test binary runs itself again in that
// setting, with a filter naming the checks and a variable that lets them run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "base/sys.h"
#include "tools/builtin.h"
#include "tools/find_files.h"
#include "tools/read_many_files.h"
#include "tools/smart_edit.h"
#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr const char* kHelperVar = "TOVI_TOOLS_HELPER";

std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

bool inHelper(const std::string& which) {
  const char* v = std::getenv(kHelperVar);
  return v && which == v;
}

Result<std::string> call(const Tool& tool, const Params& p) {
  return tool.Handler(Context::background(), p);
}

// ---- Commands without a terminal -------------------------------------------------

TEST(DetachedCommands, CannotReachTheTerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  std::vector<std::string> env = sys::buildEnvironment(std::nullopt, {"TOVI_TOOLS_HELPER=tty"});
  auto pid = sys::spawnOnTerminal(
      selfPath(), {selfPath(), "--gtest_color=no", "--gtest_filter=DetachedCommandsOnATerminal.*"},
      env, slave);
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  // The helper's report comes through the terminal; read it until the helper ends.
  std::string output;
  int status = 0;
  // Generous: a helper stuck on the terminal is what this test exists to catch.
  auto deadline = Clock::now() + 300s;
  for (;;) {
    if (Clock::now() > deadline) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, &status, 0);
      FAIL() << "the helper did not end:\n" << output;
    }
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) output.append(buf, static_cast<size_t>(n));
    }
    if (::waitpid(*pid, &status, WNOHANG) == *pid) break;
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(DetachedCommandsOnATerminal, PasswordPromptsFailAtOnce) {
  if (!inHelper("tty")) GTEST_SKIP() << "runs on a terminal of its own, from CannotReachTheTerminal";
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  ASSERT_GE(tty, 0) << "the helper has no controlling terminal, so it would prove nothing";
  ::close(tty);

  // What sudo, ssh and mysql -p do: open the terminal and read the answer from it.
  auto start = Clock::now();
  auto r = call(CommandExecTool(),
                {{"command", "echo 'Password:'; read -r secret < /dev/tty && echo got $secret"},
                 {"timeout", 120}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("/dev/tty"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().message().find("got"), std::string::npos) << r.error().message();
  // Far below the timeout: it failed, it did not wait.
  EXPECT_LT(Clock::now() - start, 60s);

  // Its own session, no terminal, empty input.
  auto facts = call(CommandExecTool(),
                    {{"command", "ps -o sid=,tty= -p $$; cat; echo input-ended"}});
  ASSERT_TRUE(facts.ok()) << facts.error().message();
  std::string expected = "?\ninput-ended\n";
  ASSERT_GE(facts->size(), expected.size());
  EXPECT_EQ(facts->substr(facts->size() - expected.size()), expected) << *facts;
  EXPECT_NE(std::stoi(*facts), ::getsid(0)) << *facts;
}

// ---- Inside a mount namespace ----------------------------------------------------

TEST(MountNamespace, FullDiskBindMountsAndPseudoFileSystems) {
  Context ctx = Context::withTimeout(Context::background(), 60s);
  ProcessOptions probeOpts;
  probeOpts.args = {"unshare", "-rm", "true"};
  auto probe = runProcess(ctx, probeOpts);
  if (!probe.ok() || !probe->success()) GTEST_SKIP() << "no user and mount namespaces here";
  ProcessOptions opts;
  opts.args = {"unshare", "-rm", selfPath(), "--gtest_filter=InMountNamespace.*"};
  opts.extraEnv = {"TOVI_TOOLS_HELPER=mount"};
  opts.combineOutput = true;
  auto r = runProcess(ctx, opts);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->success()) << r->out;
  EXPECT_NE(r->out.find("[  PASSED  ] 3 tests"), std::string::npos) << r->out;
}

class InMountNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inHelper("mount")) GTEST_SKIP() << "runs in a mount namespace, from MountNamespace";
  }
  // A small file system, full but for a few pages, holding a 12 KB config.
  void fillSmallDisk() {
    disk = dir.path("disk");
    std::filesystem::create_directory(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    config = "{\n";
    while (config.size() < 12 * 1024) config += "  \"setting\": \"value\",\n";
    config += "  \"last\": true\n}\n";
    std::ofstream(disk + "/app.conf") << config;
    std::ofstream filler(disk + "/filler");
    std::string block(512, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  std::string disk, config;
};

TEST_F(InMountNamespace, FullDiskLeavesTheFileWhole) {
  fillSmallDisk();
  std::string path = disk + "/app.conf";
  std::string bigger = config + std::string(30 * 1024, '#');
  auto w = call(FileWriteTool(), {{"file_path", path}, {"content", bigger}});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "failed to write file: write " + path +
                                     ": no space left on device (the file is unchanged)");
  EXPECT_EQ(read(path), config);

  auto e = call(SmartEditTool(), {{"file_path", path},
                                  {"old_string", "\"last\": true"},
                                  {"new_string", bigger},
                                  {"instruction", "t"}});
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.error().message().find("no space left on device"), std::string::npos);
  EXPECT_EQ(read(path), config);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app.conf", "filler"})) << "no temporary file stays";
}

TEST_F(InMountNamespace, BindMountedFilesAreRewrittenInPlace) {
  fillSmallDisk();
  // A file bind-mounted over another cannot be renamed over: it is written in place,
  // and only after its space is reserved.
  std::string shown = dir.write("shown.conf", "placeholder\n");
  ASSERT_EQ(::mount((disk + "/app.conf").c_str(), shown.c_str(), nullptr, MS_BIND, nullptr), 0);
  auto w = call(FileWriteTool(), {{"file_path", shown}, {"content", config + std::string(30 * 1024, '#')}});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "failed to write file: write " + shown +
                                     ": no space left on device (the file is unchanged)");
  EXPECT_EQ(read(disk + "/app.conf"), config);

  auto ok = call(FileWriteTool(), {{"file_path", shown}, {"content", "small\n"}});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(read(disk + "/app.conf"), "small\n");
  EXPECT_EQ(read(shown), "small\n");
}

TEST_F(InMountNamespace, WalksPassOverFifosAndMountedProc) {
  dir.write("tree/data/a.txt", "alpha\n");
  std::string fifo = dir.path("tree/data/pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string proc = dir.path("tree/proc-like");
  std::filesystem::create_directory(proc);
  ASSERT_EQ(::mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0)
      << std::strerror(errno);

  auto found = call(GlobTool(), {{"pattern", "**/*"}, {"dir_path", dir.path("tree")}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, "Found 1 file(s) matching \"**/*\" within " + dir.path("tree") +
                        ", sorted by modification time (newest first):\n" +
                        dir.path("tree/data/a.txt") + "\n");
  auto wd = std::make_shared<WorkDir>();
  wd->set(dir.path("tree"));
  auto many = call(ReadManyFilesTool(wd), {{"include", {"**/*"}}});
  ASSERT_TRUE(many.ok()) << many.error().message();
  EXPECT_NE(many->find("Successfully read and concatenated content from 1 file(s)."),
            std::string::npos)
      << *many;

  // Asked for by name, the mounted proc is searched like any tree.
  std::string self = proc + "/" + std::to_string(::getpid());
  found = call(GlobTool(), {{"pattern", "**/cmdline"}, {"dir_path", self}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_NE(found->find(self + "/cmdline\n"), std::string::npos) << *found;
}

}  // namespace
}  // namespace tovi::tools
