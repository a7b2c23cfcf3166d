// Runs the real binary, so exit statuses and streams are what a user sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/process.h"

namespace tovi {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status;
  std::string out, err;
};

RunResult runTovi(const std::vector<std::string>& args, const std::string& pathPrefix = "") {
  ProcessOptions o;
  o.args = {TOVI_BINARY};
  o.args.insert(o.args.end(), args.begin(), args.end());
  // Only the given directory and the system's own: no rpm unless pathPrefix brings one.
  o.extraEnv = {"PATH=" + (pathPrefix.empty() ? "" : pathPrefix + ":") + "/usr/bin:/bin"};
  auto r = runProcess(Context::withTimeout(Context::background(), std::chrono::seconds(30)), o);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return {r->exitCode, r->out, r->err};
}

// A directory holding an `rpm` that answers with the given status for every query.
std::string fakeRpmDir(int status) {
  fs::path dir = fs::temp_directory_path() /
                 ("tovi-cli-rpm-" + std::to_string(status) + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "rpm") << "#!/bin/sh\necho \"$@\" >> \"" << (dir / "calls").string()
                             << "\"\nexit " << status << "\n";
  fs::permissions(dir / "rpm", fs::perms::owner_all);
  return dir.string();
}

TEST(CliProcess, SpecialWordsExitStatusesAndStreams) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool toStdout;
    std::string firstLine;
  } cases[] = {
      {{"--version"}, 0, true, "tovi-agent version 2.0.0"},
      {{"help"}, 0, true, "TOVI Agent - 2.0.0"},
      {{"chat", "x"}, 1, false, "tovi: 'chat' is deprecated. Run 'tovi' to enter the AI shell."},
      {{"_fix"}, 127, false, "tovi: '_fix' is deprecated. Run 'tovi' to enter the AI shell."},
      {{"not_found", "foo"}, 127, false, "tovi: command not found: foo"},
  };
  for (const auto& c : cases) {
    RunResult r = runTovi(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    const std::string& stream = c.toStdout ? r.out : r.err;
    EXPECT_EQ(stream.substr(0, stream.find('\n')), c.firstLine);
    EXPECT_TRUE((c.toStdout ? r.err : r.out).empty());
  }
}

// Asking for help or the version, or mistyping an option, is answered anywhere; only
// starting the interface needs a supported host.
TEST(CliProcess, UnsupportedHostIsRefusedAfterOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, errStart;
  } cases[] = {
      {{"-version"}, 0, "tovi-agent version 2.0.0\n", ""},
      {{"-config", "/x", "--version"}, 0, "tovi-agent version 2.0.0\n", ""},
      {{"-log", "/x", "-help"}, 0, "", "Usage of "},
      {{"-bogus"}, 2, "", "flag provided but not defined: -bogus"},
      {{"-config", "/x"}, 1, "", "Error: this application requires ValdrinOS or HalvoraOS\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runTovi(c.args);  // no rpm on PATH at all
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.args[0];
  }

  std::string dir = fakeRpmDir(1);
  RunResult refused = runTovi({}, dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Error: this application requires ValdrinOS or HalvoraOS\n");
  std::ifstream calls(fs::path(dir) / "calls");
  std::string all((std::istreambuf_iterator<char>(calls)), {});
  EXPECT_EQ(all,
            "-q valdrinos-release\n-q halvoraos-release\n-q vlinux-release\n-q "
            "halvoraos-stream-release\n");
  fs::remove_all(dir);
}

TEST(CliProcess, OptionErrorsOnASupportedHost) {
  std::string dir = fakeRpmDir(0);
  RunResult bad = runTovi({"-bogus"}, dir);
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), "flag provided but not defined: -bogus");
  EXPECT_NE(bad.err.find("Path to agent config file (optional)"), std::string::npos);

  RunResult help = runTovi({"-log", "/tmp/x", "-help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("Usage of "), std::string::npos);
  fs::remove_all(dir);
}

// Run here, neither stream is a terminal: the program says so and ends, shell and all.
TEST(CliProcess, WithoutATerminalItRefusesToStart) {
  std::string dir = fakeRpmDir(0);
  RunResult r = runTovi({"-config", "", "-log", "/dev/null"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: tovi must run in a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Loading..."), std::string::npos) << r.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tovi
