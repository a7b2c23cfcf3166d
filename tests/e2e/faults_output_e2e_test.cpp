// Hostile and careless input through a real terminal: what the shell runs and what a
// block shows must stay what the user sees.
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(ToviTest, KeysTypedAheadNeverJoinTheNextCommand) {
  fs::create_directory(dir / "x");
  std::ofstream(dir / "x" / "keepme") << "keep";
  start();
  ASSERT_TRUE(waitIdle());
  // Typed right after Enter: the command never reads them, so they stay in bash's line.
  run("true");
  h->type("rm -f x/keepme");
  ASSERT_TRUE(waitFor("$ true\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("echo harmless");
  EXPECT_TRUE(waitFor("  harmless\n  [OK]")) << screen();
  EXPECT_TRUE(fs::exists(dir / "x" / "keepme"));
}

TEST_F(ToviTest, LineBreaksAtTheStartOfOutputAreKept) {
  start();
  ASSERT_TRUE(waitIdle());
  run("printf 'AAA'; echo; echo BBB");
  EXPECT_TRUE(waitFor("  AAA\n  BBB\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  run("printf '\\n\\nCCC\\n'");
  EXPECT_TRUE(waitFor("$ printf '\\n\\nCCC\\n'\n\n\n  CCC\n  [OK]")) << screen();
}

TEST_F(ToviTest, AMultiLineSubmissionKeepsTheOutputOfEveryCommand) {
  start();
  ASSERT_TRUE(waitIdle());
  h->type("\x1b[200~echo one\necho two\x1b[201~");
  ASSERT_TRUE(waitFor("┃ echo one\n┃ echo two"));
  run("");
  EXPECT_TRUE(waitFor("  one\n  two\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  run("echo after");
  EXPECT_TRUE(waitFor("  after\n  [OK]")) << screen();
}

// The command-mode status line as far as 80 columns show it.
const std::string kNarrowStatus = std::string(kCommandStatus).substr(0, 80);

}  // namespace
}  // namespace tovi::e2e
