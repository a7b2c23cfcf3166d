/*
 * Checks the file logger end to end by writing through it and then reading the log file back. The
 * fixture gives each test a fresh temporary directory holding a log path, and `lines()` splits
 * whatever that file holds into lines. The tests cover the line layout, level filtering, and file
 * permissions and append behaviour. They also cover which file kinds `Logger::New` accepts or
 * refuses, rotation at a size bound, the process-wide default and `ModuleLogger`, and whole lines
 * under concurrent writers.
 */
#include "logger/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tovi::logger {
namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name both go into the directory name, so concurrent runs of the binary
    // and separate tests never share a log file.
    dir_ = fs::temp_directory_path() /
           ("tovi-logger-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "debug.log").string();
  }
  // `remove_all` also clears the rotated ".1" file, symlinks and FIFOs that tests create inside
  // the directory.
  void TearDown() override { fs::remove_all(dir_); }

  // A missing file makes the stream fail at once, so this returns an empty vector rather than
  // throwing.
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(LoggerTest, LineFormatCarriesTimeLevelModuleAndCallSite) {
  auto base = Logger::New(path_, DEBUG, "");
  ASSERT_TRUE(base.ok()) << base.error().message();
  Logger ui = base->WithModule("ui");
  // Captures the line number of the next statement, the call site the logger is expected to
  // record.
  int line = __LINE__ + 1;
  ui.Info("PTY created successfully (shell: {})", "bash");
  base->Warn("no module");
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
  EXPECT_TRUE(std::regex_search(got[0], stamp)) << got[0];
  // The stamp "YYYY-MM-DD HH:MM:SS.mmm " is 10 + 1 + 8 + 4 + 1 = 24 characters, so everything from
  // index 24 on is level, module, call site and message.
  EXPECT_EQ(got[0].substr(24), "[INFO ] [ui] logger_test.cpp:" + std::to_string(line) +
                                   " PTY created successfully (shell: bash)");
  // Without a module no module bracket is written, so the file name starts right after the
  // 8-character level tag, at 24 + 8 = 32.
  EXPECT_EQ(got[1].substr(24, 8), "[WARN ] ");
  EXPECT_EQ(got[1].substr(32, 15), "logger_test.cpp");
}

TEST_F(LoggerTest, LevelFilteringUnknownLevelsAndVerbatimPercent) {
  auto l = Logger::New(path_, INFO, "m");
  ASSERT_TRUE(l.ok());
  l->Debug("dropped");
  l->Warn("100% sure, {not a field}");
  // Level 7 has no name, so it is written as "UNKNOWN" instead of being dropped.
  l->write(7, SourceLocation{}, "odd level");
  l->Info("line ends in newline\n");
  auto got = lines();
  // Four lines: the Debug call is filtered at INFO, and the message ending in a newline adds an
  // empty fourth line.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find("[WARN ] [m] "), std::string::npos);
  EXPECT_NE(got[0].find(" 100% sure, {not a field}"), std::string::npos);
  EXPECT_EQ(got[1].substr(24), "[UNKNOWN] [m] odd level");
  EXPECT_EQ(got[3], "") << "a trailing newline gives an empty line";
  EXPECT_EQ(levelName(3), "ERROR");
  EXPECT_EQ(levelName(-1), "UNKNOWN");
}

TEST_F(LoggerTest, FileIsPrivateAppendedAndNeverFollowsLinks) {
  ASSERT_TRUE(Logger::New(path_, DEBUG, "").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Masking with 0777 keeps only permission bits: owner read and write, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Each temporary logger is destroyed at the end of its statement, and the second open must
  // append rather than truncate.
  Logger::New(path_, DEBUG, "")->Info("first");
  Logger::New(path_, DEBUG, "")->Info("second");
  EXPECT_EQ(lines().size(), 2u) << "a second run appends";

  std::string target = (dir_ / "target").string();
  std::string link = (dir_ / "link.log").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  auto viaLink = Logger::New(link, DEBUG, "");
  EXPECT_FALSE(viaLink.ok());
  // The failed open must not create the link's target either.
  EXPECT_FALSE(fs::exists(target));

  std::string fifo = (dir_ / "fifo.log").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto viaFifo = Logger::New(fifo, DEBUG, "");  // must not block waiting for a reader
  EXPECT_FALSE(viaFifo.ok());

  if (::geteuid() == 0) {  // only root can give a file away to stand in for another user
    std::string foreign = (dir_ / "foreign.log").string();
    std::ofstream(foreign) << "planted\n";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto planted = Logger::New(foreign, DEBUG, "");
    ASSERT_FALSE(planted.ok());
    // Errors from opening take the form "open <path>: <reason>".
    EXPECT_EQ(planted.error().message(), "open " + foreign + ": file is owned by another user");
  }
}

// /dev/null silences the log; FIFOs and links stay refused (above).
TEST_F(LoggerTest, CharacterDeviceIsAccepted) {
  // /dev/null is a character device, which is accepted, unlike a FIFO.
  auto silent = Logger::New("/dev/null", DEBUG, "");
  ASSERT_TRUE(silent.ok()) << silent.error().message();
  silent->Info("nowhere");
}

// Past the bound the file moves to ".1" (one previous file, replaced each time) and a
// new private file starts; every line stays whole and in the same format.
TEST_F(LoggerTest, RotatesAtTheBoundKeepingOnePreviousFile) {
  // The fourth argument is the size bound in bytes.
  auto log = Logger::New(path_, DEBUG, "m", 1000);
  ASSERT_TRUE(log.ok());
  // Each line is about 60 bytes, so 60 lines make roughly 3.6 KB and cross the bound several
  // times; the absence of ".2" shows older files are replaced.
  for (int i = 0; i < 60; ++i) log->Info("line {}", i);
  std::string previous = path_ + ".1";
  ASSERT_TRUE(fs::exists(previous));
  EXPECT_LE(fs::file_size(path_), 1000u);
  EXPECT_LE(fs::file_size(previous), 1000u);
  EXPECT_FALSE(fs::exists(path_ + ".2"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(previous.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto current = lines();
  ASSERT_FALSE(current.empty());
  EXPECT_NE(current.back().find("[INFO ] [m] "), std::string::npos);
  EXPECT_NE(current.back().find("line 59"), std::string::npos);
}

TEST_F(LoggerTest, InitDefaultFileLoggerWrapsTheSystemError) {
  // Opening a directory as the log file fails, and the wrapper adds its own prefix to the system
  // error.
  Error err = InitDefaultFileLogger(dir_.string(), DEBUG);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "failed to create file logger: open " + dir_.string() + ": is a directory");
}

TEST_F(LoggerTest, DefaultDiscardsUntilSetAndModulesFollowSetLogger) {
  ModuleLogger unset("terminal");
  unset.Info("nowhere");  // the default discards until one is set
  ModuleLogger fromDefault("llm");
  EXPECT_EQ(fromDefault.get()->module(), "llm");
  // The discarding default still reports the module name and an INFO level.
  EXPECT_EQ(fromDefault.get()->level(), INFO);

  auto base = Logger::New(path_, DEBUG, "ui");
  ASSERT_TRUE(base.ok());
  // The module name stays "terminal" even though the base logger was made for "ui"; the DEBUG
  // level and the file come from the base.
  unset.set(*base);
  unset.Debug("hello {}", 1);
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("[DEBUG] [terminal] logger_test.cpp:"), std::string::npos) << got[0];
}

TEST_F(LoggerTest, ModuleLoggerByNameFollowsTheDefaultSetLater) {
  ModuleLogger log("tools");  // declared before the log file exists
  auto base = Logger::New(path_, DEBUG, "");
  ASSERT_TRUE(base.ok());
  // The process-wide default is saved and restored, so later tests still start from the discarding
  // default.
  Logger before = Default();
  setDefault(*base);
  log.Info("ran {}", "ls");
  setDefault(before);
  auto got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("[INFO ] [tools] logger_test.cpp:"), std::string::npos) << got[0];
  EXPECT_NE(got[0].find("ran ls"), std::string::npos);
}

TEST_F(LoggerTest, LinesFromManyThreadsNeverInterleave) {
  auto l = Logger::New(path_, DEBUG, "t");
  ASSERT_TRUE(l.ok());
  std::vector<std::thread> threads;
  // A 500-byte payload makes each line long enough that unsynchronised writes could split it.
  std::string payload(500, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l->Info("{} {}", t, payload);
    });
  }
  for (auto& th : threads) th.join();
  auto got = lines();
  // Four threads times 200 lines each gives 800.
  ASSERT_EQ(got.size(), 800u);
  // A line that ends in the full payload had no bytes of another line written inside it.
  for (const auto& line : got) EXPECT_EQ(line.substr(line.size() - 500), payload);
}

}  // namespace
}  // namespace tovi::logger
