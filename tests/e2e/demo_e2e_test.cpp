// The README's run command on a host that is not supported: scripts/run.sh starts the
// demo sandbox (temporary HOME and configuration, stand-in rpm, scripted model server)
// around the binaries of this build, and a newcomer's first question works end to end.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The direct children of a process, from all of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) out.push_back(child);
  }
  return out;
}

std::string commandName(pid_t pid) {
  std::string name = readFile(fs::path("/proc") / std::to_string(pid) / "comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The argument list of a process, NUL-separated as the kernel keeps it.
std::string commandLine(pid_t pid) {
  return readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
}

// What `df -h /` says the root file system's size is, as the demo answer quotes it.
std::string rootSize() {
  FILE* p = popen("df -h / | tail -n 1", "r");
  if (!p) return {};
  char buf[512] = {};
  std::string line = fgets(buf, sizeof buf, p) ? buf : "";
  (void)pclose(p);
  std::istringstream in(line);
  std::string fs, size;
  in >> fs >> size;
  return size;
}

class DemoSandboxTest : public ToviTest {
 protected:
  // Runs scripts/run.sh as the README says, with this build's binaries and no setup.
  void startRunScript(std::vector<std::string> extraEnv = {}) {
    testing::ScreenOptions o;
    o.args = {"bash", std::string(TOVI_SOURCE_DIR) + "/scripts/run.sh"};
    o.extraEnv = {"TOVI_BIN=" + std::string(TOVI_BINARY),
                  "TOVI_DEMO_MODEL_BIN=" + std::string(TOVI_DEMO_MODEL_BINARY),
                  "TOVI_CONFIG=", "HOME=" + dir.string(), "PS1=e2e$ "};
    o.extraEnv.insert(o.extraEnv.end(), extraEnv.begin(), extraEnv.end());
    o.dir = dir.string();
    o.cols = 120;
    o.rows = 40;
    auto started = testing::ScreenHarness::start(o);
    ASSERT_TRUE(started.ok()) << started.error().message();
    h = std::move(*started);
  }

  // The demo model server started by run.sh; 0 when there is none.
  pid_t modelServer() const {
    for (pid_t child : childrenOf(h->pid())) {
      if (commandName(child) == "tovi-demo-model") return child;
    }
    return 0;
  }
  pid_t waitForModelServer() const {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pid_t pid = modelServer()) return pid;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }
};

TEST_F(DemoSandboxTest, DiskQuestionRunsDfAfterApprovalAndLeavesNothingBehind) {
  startRunScript();
  ASSERT_TRUE(waitIdle());
  // The welcome names the sandbox's scripted provider, so nobody mistakes it for a model.
  EXPECT_TRUE(waitFor("Provider: demo-sandbox | Model: scripted-demo-model"));
  EXPECT_THAT(screen(), HasSubstr("demo sandbox: scripted model, not an AI"));
  pid_t server = waitForModelServer();
  ASSERT_NE(server, 0) << "run.sh started no demo model server";
  // The sandbox directory: where the server was told to write its port.
  std::vector<std::string> args;
  std::istringstream cmdline(commandLine(server));
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  auto portFile = std::find(args.begin(), args.end(), "--port-file");
  ASSERT_TRUE(portFile != args.end() && portFile + 1 != args.end());
  fs::path sandbox = fs::path(*(portFile + 1)).parent_path();
  ASSERT_TRUE(fs::exists(sandbox / "config.json")) << sandbox;
  EXPECT_EQ(fs::status(sandbox / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  run("# how full is my disk?");
  ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
  EXPECT_THAT(screen(), HasSubstr("df -h"));
  EXPECT_THAT(screen(), HasSubstr("Let me look at the mounted file systems."));
  std::this_thread::sleep_for(kDialogArming);
  h->type("y");
  ASSERT_TRUE(waitFor("press Ctrl+E to expand)", 60s));
  // The answer is made from what df printed on this machine.
  EXPECT_THAT(screen(), HasSubstr("Your root file system (/) is"));
  std::string size = rootSize();
  ASSERT_FALSE(size.empty());
  EXPECT_THAT(screen(), HasSubstr(" of " + size + " used"));

  h->key("ctrl+e");
  ASSERT_TRUE(waitFor(">> Final Answer:"));
  EXPECT_THAT(screen(), HasSubstr("Tool: execute_command"));
  EXPECT_THAT(screen(), HasSubstr("- command: df -h"));

  run("/history");
  ASSERT_TRUE(waitFor("Esc Close"));
  EXPECT_TRUE(waitFor("how full is my disk?"));
  h->key("esc");
  ASSERT_TRUE(waitIdle());

  // Anything else gets the fixed text that says what the demo can do.
  run("# what is the weather like?");
  ASSERT_TRUE(waitFor("I am the TOVI demo model", 60s));

  run("/exit");
  auto status = h->waitForExit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // run.sh has waited for its server before it ended, so the process is gone, not a
  // zombie; a reused pid would not carry the sandbox's port file.
  EXPECT_THAT(commandLine(server), Not(HasSubstr(sandbox.string())));
  EXPECT_FALSE(fs::exists(sandbox)) << "the sandbox directory stays behind";
}

TEST_F(DemoSandboxTest, ARealConfigurationReplacesTheScriptedServer) {
  std::string config = (dir / "mine.json").string();
  std::ofstream(config) << R"({"active_provider":"my-provider","providers":{"my-provider":)"
                           R"({"api_key":"k","base_url":"http://127.0.0.1:9/v1","model":"m-7"}}})";
  startRunScript({"TOVI_CONFIG=" + config});
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(waitFor("Provider: my-provider | Model: m-7"));
  EXPECT_EQ(modelServer(), 0) << "the scripted server runs although a configuration was given";
  run("/exit");
  ASSERT_TRUE(h->waitForExit(30s).has_value());
}

}  // namespace
}  // namespace tovi::e2e
