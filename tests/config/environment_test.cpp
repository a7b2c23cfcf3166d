/*
 * Tests host detection and prompt formatting in tovi::config without touching the real host. Each
 * test builds an EnvironmentSources with a temporary os-release path and a fake command runner, so
 * no real lsb_release or uname runs. FakeCommands answers lsb_release from one optional and every
 * other program from another, and records each argument list so tests can check which commands
 * were run. ScopedEnv pins HOME, USER and USERNAME for GetEnvironmentInfo and restores them
 * afterwards. The FormatEnvironmentPrompt tests compare exact text, ending with the shared
 * guidelines block.
 */
#include "config/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"

namespace tovi::config {
namespace {

using tovi::testing::TempDir;

// A fake runner that answers one program and records what was asked.
struct FakeCommands {
  std::optional<std::string> lsbOutput;  // nullopt: lsb_release is not installed
  std::optional<std::string> unameOutput;
  std::vector<std::vector<std::string>> calls;

  // The lambda captures this, so the FakeCommands must outlive every copy held in sources. Answers
  // set after runner() is called still take effect, which the kernel test relies on.
  CommandRunner runner() {
    return [this](const std::vector<std::string>& args) -> Result<std::string> {
      calls.push_back(args);
      // Any program other than lsb_release is answered from unameOutput. args.at(0) throws on an
      // empty argument list.
      const auto& answer = args.at(0) == "lsb_release" ? lsbOutput : unameOutput;
      // A missing answer becomes an Error, so the code under test sees a failing command rather
      // than empty output.
      if (!answer) return Error("exec: \"" + args[0] + "\": executable file not found in $PATH");
      return *answer;
    };
  }
};

// Precedence shown by the cases: os-release PRETTY_NAME, else NAME joined to VERSION with a space,
// else the value after the colon in the lsb_release -d output, else "Linux". PRETTY_NAME wins even
// when it comes after NAME.
TEST(DetectOSVersion, OsReleaseThenLsbReleaseThenLinux) {
  struct Case {
    std::string label;
    std::optional<std::string> osRelease;  // nullopt: no file
    std::optional<std::string> lsb;
    std::string want;
    bool asksLsb;
  };
  const Case cases[] = {
      {"pretty name after name and version",
       "NAME=\"ValdrinOS\"\nVERSION=\"8.2\"\nID=valdrin\nPRETTY_NAME=\"ValdrinOS 8.2 (Core)\"\n",
       std::nullopt, "ValdrinOS 8.2 (Core)", false},
      {"name and version joined", "NAME=\"HalvoraOS\"\nVERSION=\"3.1 LTS\"\n", std::nullopt,
       "HalvoraOS 3.1 LTS", false},
      {"name only", "ID=x\nNAME=HalvoraOS\n", std::nullopt, "HalvoraOS", false},
      {"later name replaces earlier", "NAME=First\nNAME=\"Second\"\n", std::nullopt, "Second",
       false},
      {"all surrounding quotes trimmed", "PRETTY_NAME=\"\"Debian\"\"\n", std::nullopt, "Debian",
       false},
      {"no name falls back to lsb_release", "VERSION=\"9\"\nID=foo\n",
       "Description:\tRed Hat Enterprise Linux 9.2 (Plow)\n", "Red Hat Enterprise Linux 9.2 (Plow)",
       true},
      {"missing file falls back to lsb_release", std::nullopt,
       "Description:   Ubuntu 22.04.3 LTS  \n", "Ubuntu 22.04.3 LTS", true},
      {"lsb_release output without colon", std::nullopt, "Ubuntu\n", "Linux", true},
      {"neither source", std::nullopt, std::nullopt, "Linux", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    EnvironmentSources sources;
    // With no content, the path names a file that is never written, so detection sees it missing.
    sources.osReleasePath =
        c.osRelease ? dir.write("os-release", *c.osRelease) : dir.path("os-release");
    FakeCommands fake;
    fake.lsbOutput = c.lsb;
    sources.runCommand = fake.runner();
    EXPECT_EQ(detectOSVersion(sources), c.want);
    // A fallback must run exactly one command, lsb_release -d. A usable os-release must run none.
    if (c.asksLsb) {
      ASSERT_EQ(fake.calls.size(), 1u);
      EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"lsb_release", "-d"}));
    } else {
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

// The kernel version comes from uname -r with surrounding whitespace trimmed. A failing command
// yields an empty string rather than an error.
TEST(DetectKernelVersion, TrimsUnameOutputOrIsEmpty) {
  FakeCommands fake;
  EnvironmentSources sources;
  sources.runCommand = fake.runner();
  fake.unameOutput = " 6.1.0-18-amd64\n";
  EXPECT_EQ(detectKernelVersion(sources), "6.1.0-18-amd64");
  EXPECT_EQ(fake.calls.back(), (std::vector<std::string>{"uname", "-r"}));
  // Resetting the answer makes the runner return an Error on the next call.
  fake.unameOutput.reset();
  EXPECT_EQ(detectKernelVersion(sources), "");
}

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, because the pointer getenv returns may not survive a
    // later change to the variable.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means the variable is removed for the test's duration.
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so name must outlive the object. The callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(GetEnvironmentInfo, CollectsHostFactsThroughTheGivenSources) {
  TempDir dir;
  EnvironmentSources sources;
  sources.osReleasePath = dir.write("os-release", "PRETTY_NAME=\"ValdrinOS 8\"\n");
  FakeCommands fake;
  fake.unameOutput = "5.14.0\n";
  sources.runCommand = fake.runner();
  ScopedEnv home("HOME", "/home/ops");
  // USER is removed while USERNAME is set, so the expected User "fallback" comes from USERNAME.
  ScopedEnv user("USER", nullptr);
  ScopedEnv username("USERNAME", "fallback");

  EnvironmentInfo info = GetEnvironmentInfo(sources);
  EXPECT_EQ(info.OS, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.Architecture, "amd64");
#endif
  EXPECT_EQ(info.Shell, "bash");
  EXPECT_EQ(info.OSVersion, "ValdrinOS 8");
  EXPECT_EQ(info.KernelVersion, "5.14.0");
  EXPECT_EQ(info.HomeDir, "/home/ops");
  EXPECT_EQ(info.User, "fallback");
  EXPECT_EQ(info.WorkingDir, std::filesystem::current_path().string());
  EXPECT_FALSE(info.Hostname.empty());
  // Optional hardware facts and tool lists are expected to stay unset in this record.
  EXPECT_FALSE(info.CPUInfo.has_value());
  EXPECT_FALSE(info.MemoryInfo.has_value());
  EXPECT_TRUE(info.InstalledTools.empty());

  // Destructors run in reverse order: realUser first restores the unset state left by user, and
  // then user restores the original. A set USER wins over USERNAME, and an unset HOME gives an
  // empty HomeDir.
  ScopedEnv realUser("USER", "root");
  ScopedEnv noHome("HOME", nullptr);
  info = GetEnvironmentInfo(sources);
  EXPECT_EQ(info.User, "root");
  EXPECT_EQ(info.HomeDir, "");
}

// Every expected prompt ends with this block, including its trailing blank line.
const char* kGuidelines =
    "**Response Guidelines**:\n"
    "- Keep responses concise and practical\n"
    "- Provide commands that work in the current environment\n"
    "- Use absolute paths when referencing the working directory\n"
    "- Explain complex operations briefly but clearly\n"
    "- Focus on solutions that work on this specific OS\n\n";

// The architecture follows the version in parentheses, and user and host are joined as user@host.
// The ValdrinOS notes carry three RHEL lines beyond the two-line prefix checked in the rules test.
TEST(FormatEnvironmentPrompt, FullRecordOnValdrinOS) {
  EnvironmentInfo info;
  info.OS = "linux";
  info.OSVersion = "ValdrinOS 8.2";
  info.Architecture = "amd64";
  info.Shell = "bash";
  info.KernelVersion = "4.18.0";
  info.User = "ops";
  info.Hostname = "db1";
  info.WorkingDir = "/srv";
  EXPECT_EQ(info.FormatEnvironmentPrompt(),
            std::string("## Environment Information\n\n"
                        "You are running in the following environment:\n\n"
                        "- **Operating System**: ValdrinOS 8.2 (amd64)\n"
                        "- **Kernel**: 4.18.0\n"
                        "- **Shell**: bash\n"
                        "- **User**: ops@db1\n"
                        "- **Current Directory**: /srv\n"
                        "\n"
                        "**Important Notes**:\n"
                        "- This is ValdrinOS (based on CentOS/RHEL)\n"
                        "- Use `yum` or `dnf` for package management\n"
                        "- SystemV init or systemd for service management\n"
                        "- Prefer standard Linux/RHEL commands and tools\n"
                        "- When suggesting commands, ensure they are compatible with RHEL/CentOS "
                        "ecosystem\n\n") +
                kGuidelines);
}

// Empty fields drop their lines entirely. There are no architecture parentheses, and a version of
// "Linux" gets no notes block.
TEST(FormatEnvironmentPrompt, SparseRecordLeavesLinesOut) {
  EnvironmentInfo info;
  info.OS = "linux";
  info.OSVersion = "Linux";
  info.Hostname = "db1";  // not shown without a user
  EXPECT_EQ(info.FormatEnvironmentPrompt(),
            std::string("## Environment Information\n\n"
                        "You are running in the following environment:\n\n"
                        "- **Operating System**: Linux\n"
                        "\n") +
                kGuidelines);

  // A user without a hostname appears bare, with no "@".
  info.User = "ops";
  info.Hostname.clear();
  EXPECT_NE(info.FormatEnvironmentPrompt().find("- **User**: ops\n"), std::string::npos);
}

// Notes come from the OS field for darwin and windows, and from the version text for linux. "RED
// HAT" and "VALDRINOS" show that matching ignores case. A version naming both Ubuntu and CentOS
// gets the apt notes.
TEST(FormatEnvironmentPrompt, DistributionNotesFollowTheFirstMatchingRule) {
  const std::string yum =
      "**Important Notes**:\n- Use `yum` or `dnf` for package management\n"
      "- Use `systemctl` for service management\n\n";
  const std::string apt =
      "**Important Notes**:\n- Use `apt` or `apt-get` for package management\n"
      "- Use `systemctl` for service management\n\n";
  const std::string brew =
      "**Important Notes**:\n- Use `brew` for package management (if installed)\n"
      "- Use `launchctl` for service management\n\n";
  const std::string windows =
      "**Important Notes**:\n- Use PowerShell or Command Prompt for commands\n"
      "- Path separators use backslash (\\)\n\n";
  struct Case {
    std::string os, version, notes;
  };
  const Case cases[] = {
      {"linux", "Red Hat Enterprise Linux 9", yum},
      {"linux", "RED HAT 8", yum},
      {"linux", "CentOS Stream 9", yum},
      {"linux", "Debian GNU/Linux 12 (bookworm)", apt},
      {"linux", "Ubuntu on a CentOS kernel", apt},  // earlier rule wins
      {"linux", "VALDRINOS 8",
       "**Important Notes**:\n- This is ValdrinOS (based on CentOS/RHEL)\n"},
      {"darwin", "macOS 14", brew},
      {"windows", "Windows 11", windows},
      {"linux", "HalvoraOS 3", ""},
      {"linux", "Linux", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EnvironmentInfo info;
    info.OS = c.os;
    info.OSVersion = c.version;
    const std::string text = info.FormatEnvironmentPrompt();
    // Only OS and version are set, so the OS line is followed by a blank line and then directly by
    // the notes or the guidelines.
    const std::string head = "- **Operating System**: " + c.version + "\n\n";
    size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string rest = text.substr(at + head.size());
    if (c.notes.empty()) {
      EXPECT_EQ(rest, kGuidelines);
    } else {
      // rfind with position 0 tests only for a prefix, so the longer ValdrinOS notes still match
      // their two-line expectation.
      EXPECT_EQ(rest.rfind(c.notes, 0), 0u) << rest;
      // Searching from one past the notes start checks that no second notes block follows.
      EXPECT_EQ(text.find("**Important Notes**", at + head.size() + 1), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tovi::config
