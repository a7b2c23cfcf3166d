// The file tools against what a real host holds: special files, binary content,
// replacement that never leaves a file half written, and walks that stay out of the
// kernel's pseudo file systems.
#include "tools/files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tools/builtin.h"
#include "tools/find_files.h"
#include "tools/glob.h"
#include "tools/read_many_files.h"
#include "tools/smart_edit.h"
#include "tools/temp_dir.h"

namespace tovi::tools {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

Result<std::string> call(const Tool& tool, const Params& p, const Context& ctx = Context()) {
  return tool.Handler(ctx, p);
}

Params editParams(const std::string& path, const std::string& oldStr, const std::string& newStr) {
  return {{"file_path", path}, {"old_string", oldStr}, {"new_string", newStr}, {"instruction", "t"}};
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names in dir other than the ones expected: a temporary file left behind shows here.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A bound socket file, made for as long as the object lives.
struct SocketFile {
  explicit SocketFile(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~SocketFile() { ::close(fd); }
  int fd = -1;
};

TEST(SpecialFiles, AreRefusedAtOnceAndTheNextCallWorks) {
  TempDir dir;
  std::string fifo = dir.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::string sock = dir.path("sock");
  SocketFile socketFile(sock);
  struct Case {
    std::string path, kind;
  };
  for (const Case& c : {Case{fifo, "fifo"}, Case{sock, "socket"},
                        Case{"/dev/zero", "character device"}, Case{"/dev/null", "character device"}}) {
    SCOPED_TRACE(c.path);
    std::string refused = "not a regular file: " + c.path + " (" + c.kind + ")";
    // Each of these used to block in open, or read without end.
    EXPECT_EQ(call(FileReadTool(), {{"file_path", c.path}}).error().message(),
              "failed to read file: " + refused);
    EXPECT_EQ(call(SmartEditTool(), editParams(c.path, "a", "b")).error().message(),
              "failed to read file: " + refused);
    EXPECT_EQ(call(FileWriteTool(), {{"file_path", c.path}, {"content", "x"}}).error().message(),
              "failed to write file: " + refused);
  }
  dir.write("after.txt", "still here\n");
  EXPECT_EQ(*call(FileReadTool(), {{"file_path", dir.path("after.txt")}}), "still here\n");

  // Named one by one or met on a walk, special files are passed over.
  testing::ScopedChdir cd(dir.path());
  auto many = call(ReadManyFilesTool(), {{"include", {"pipe", "sock", "*"}}});
  ASSERT_TRUE(many.ok()) << many.error().message();
  EXPECT_NE(many->find("- after.txt\n"), std::string::npos) << *many;
  EXPECT_EQ(many->find("pipe"), std::string::npos) << *many;
  many = call(ReadManyFilesTool(), {{"include", {"**/*"}}});
  ASSERT_TRUE(many.ok()) << many.error().message();
  EXPECT_EQ(many->find("pipe"), std::string::npos) << *many;
  auto found = call(GlobTool(), {{"pattern", "*"}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, "Found 1 file(s) matching \"*\" within ., sorted by modification time (newest "
                    "first):\nafter.txt\n");
}

TEST(BinaryContent, BecomesANoteWithSizeAndKind) {
  TempDir dir;
  struct Case {
    std::string name, content, kind;
  };
  std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(3000, '\0');
  std::string gzip = std::string("\x1f\x8b\x08\x00", 4) + std::string(500, '\xf3');
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>(0x80 + (i * 37) % 0x7f);
  for (const Case& c : {Case{"prog", elf, "ELF executable or library"},
                        Case{"log.gz", gzip, "gzip compressed data"},
                        Case{"zeros", std::string(10000, '\0'), "zero bytes"},
                        Case{"noise", noise, "binary data"}}) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write(c.name, c.content);
    EXPECT_EQ(*call(FileReadTool(), {{"file_path", path}}),
              "[binary file " + path + " not shown: " + std::to_string(c.content.size()) +
                  " bytes, " + c.kind + "]");
  }
  // Text stays text, in any script and with a few stray bytes of an old encoding.
  for (std::string text : {std::string("plain\ttext\r\n"), std::string("Grüße, 世界 🙂\n"),
                           std::string("caf\xe9 cr\xe8me br\xfbl\xe9" "e, all the rest ascii\n")}) {
    EXPECT_FALSE(binaryKind(text)) << text;
  }
}

TEST(ReplaceFile, KeepsModeLinksAndLeavesNothingBehind) {
  TempDir dir;
  std::string secret = dir.write("secret.conf", "old\n");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_FALSE(replaceFile(secret, "new\n"));
  EXPECT_EQ(dir.read("secret.conf"), "new\n");
  EXPECT_EQ(modeOf(secret), 0600u);

  // Through a symbolic link the file it names changes, and the link stays a link.
  std::string link = dir.path("link.conf");
  ASSERT_EQ(::symlink("secret.conf", link.c_str()), 0);
  ASSERT_FALSE(call(FileWriteTool(), {{"file_path", link}, {"content", "via link\n"}}).error());
  EXPECT_EQ(dir.read("secret.conf"), "via link\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // Hard links keep sharing one content.
  std::string twin = dir.path("twin.conf");
  ASSERT_EQ(::link(secret.c_str(), twin.c_str()), 0);
  ASSERT_FALSE(replaceFile(twin, "both\n"));
  EXPECT_EQ(dir.read("secret.conf"), "both\n");

  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_FALSE(replaceFile(dir.path("fresh.txt"), "x"));
  EXPECT_EQ(modeOf(dir.path("fresh.txt")), 0644u & ~mask);
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{"fresh.txt", "link.conf", "secret.conf", "twin.conf"}));
}

TEST(WorkDir, RelativePathsStartFromTheSharedDirectory) {
  TempDir dir;
  dir.write("sub/notes.txt", "remember\n");
  auto wd = std::make_shared<WorkDir>();
  wd->set(dir.path());
  EXPECT_EQ(*call(FileReadTool(wd), {{"file_path", "sub/notes.txt"}}), "remember\n");
  ASSERT_TRUE(call(FileWriteTool(wd), {{"file_path", "sub/new.txt"}, {"content", "n"}}).ok());
  EXPECT_EQ(dir.read("sub/new.txt"), "n");
  ASSERT_TRUE(call(SmartEditTool(wd), editParams("sub/new.txt", "n", "m")).ok());
  EXPECT_EQ(dir.read("sub/new.txt"), "m");
  auto found = call(GlobTool(wd), {{"pattern", "**/*.txt"}, {"dir_path", "sub"}});
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_NE(found->find("\nsub/notes.txt\n"), std::string::npos) << *found;
  auto many = call(ReadManyFilesTool(wd), {{"include", {"sub/*.txt", "sub/**/notes.txt"}}});
  ASSERT_TRUE(many.ok()) << many.error().message();
  EXPECT_NE(many->find("--- sub/notes.txt ---\n\nremember\n"), std::string::npos) << *many;
  EXPECT_NE(many->find("--- sub/new.txt ---"), std::string::npos) << *many;

  // The directory is read at each call: the next request may start elsewhere.
  wd->set(dir.path("sub"));
  EXPECT_EQ(*call(FileReadTool(wd), {{"file_path", "notes.txt"}}), "remember\n");
}

TEST(Walks, StopWhenTheRequestIsCancelled) {
  // A walk of the whole host takes long enough that only cancellation ends it early.
  Context ctx = Context::withCancel(Context::background());
  auto find = std::async(std::launch::async, [&] {
    return call(GlobTool(), {{"pattern", "**/no-such-file-anywhere"}, {"dir_path", "/"}}, ctx);
  });
  auto many = std::async(std::launch::async, [&] {
    return call(ReadManyFilesTool(), {{"include", {"/usr/**/no-such-file-anywhere"}}}, ctx);
  });
  ctx.cancel();
  ASSERT_EQ(find.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(many.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(find.get().error().message(), "context canceled");
  EXPECT_EQ(many.get().error().message(), "context canceled");
}

TEST(Walks, LeaveThePseudoFileSystemsAloneUnlessAskedFor) {
  std::vector<std::string> seen;
  ASSERT_FALSE(walkTree(
      "/", [&](const std::string& path, bool isDir, bool) {
        if (path != "/") seen.push_back(path);
        // Only the top level matters here.
        return isDir && path != "/" ? WalkStep::SkipDir : WalkStep::Continue;
      }));
  for (const char* pseudo : {"/proc", "/sys", "/dev", "/run"}) {
    EXPECT_EQ(std::count(seen.begin(), seen.end(), pseudo), 0) << pseudo;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/etc"), 1);

  // Asked for by name, they are walked like any other tree.
  bool sawSelf = false;
  ASSERT_FALSE(walkTree("/proc", [&](const std::string& path, bool isDir, bool) {
    if (path == "/proc/self") sawSelf = true;
    return isDir && path != "/proc" ? WalkStep::SkipDir : WalkStep::Continue;
  }));
  EXPECT_TRUE(sawSelf);
}

}  // namespace
}  // namespace tovi::tools
