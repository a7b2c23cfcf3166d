// Hostile and careless input through a real terminal: what the shell runs and what a
// block shows must stay what the user sees.
#include <filesystem>
#include <fstream>
#include <random>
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
  run("sleep 1");
  ASSERT_TRUE(waitForShellChild("sleep"));
  h->type("rm -f x/keepme");
  // The terminal echoes them on the program's screen, as it would without the interface.
  ASSERT_TRUE(waitForAny({"$ sleep 1\n  [OK]", "$ sleep 1\n  rm -f x/keepme\n  [OK]"}));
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

TEST_F(ToviTest, OutputOfBackgroundJobsIsShown) {
  start();
  ASSERT_TRUE(waitIdle());
  run("(sleep 1; echo late) &");
  EXPECT_TRUE(waitFor("$ (sleep 1; echo late) &\n  [1] ")) << screen();
  EXPECT_TRUE(waitFor("  late\n")) << screen();
  ASSERT_TRUE(waitIdle());
  run("bash -c 'sleep 1; echo late3' &");
  EXPECT_TRUE(waitFor("  late3\n")) << screen();
}

TEST_F(ToviTest, TheHookScriptStaysOutOfTheShellHistory) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo mine");
  ASSERT_TRUE(waitFor("  mine\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("history");
  ASSERT_TRUE(waitFor("1  echo mine")) << screen();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(screen().find("zodar"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("set +o history"), std::string::npos) << screen();
}

TEST_F(ToviTest, RemovedHooksAreInstalledAgain) {
  start();
  ASSERT_TRUE(waitIdle());
  int round = 0;
  for (const char* removal : {"unset PROMPT_COMMAND", "PROMPT_COMMAND=", "exec bash"}) {
    run(removal);
    EXPECT_TRUE(waitFor(std::string("$ ") + removal + "\n  [OK]")) << removal << "\n" << screen();
    ASSERT_TRUE(waitIdle());
    std::string probe = "echo after-" + std::to_string(++round);
    run(probe);
    EXPECT_TRUE(waitFor(probe.substr(5) + "\n  [OK]")) << removal << "\n" << screen();
    ASSERT_TRUE(waitIdle());
  }
  // Without the start signal the command's output still reaches its block.
  run("trap - DEBUG");
  ASSERT_TRUE(waitFor("$ trap - DEBUG\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("echo not-mute");
  EXPECT_TRUE(waitFor("$ echo not-mute\n  not-mute\n  [OK]")) << screen();
}

TEST_F(ToviTest, SwitchingScreensWithoutAProgramCompletesTheBlock) {
  start();
  ASSERT_TRUE(waitIdle());
  for (std::string cmd : {"printf '\\e[?1049h'", "printf 'X\\e[?1049hY\\e[?1049lZ\\n'"}) {
    run(cmd);
    EXPECT_TRUE(waitFor("$ " + cmd)) << screen();
    ASSERT_TRUE(waitIdle()) << screen();
    run("echo back-" + std::to_string(cmd.size()));
    EXPECT_TRUE(waitFor("  back-" + std::to_string(cmd.size()) + "\n  [OK]")) << screen();
    ASSERT_TRUE(waitIdle());
  }
}

// The command-mode status line as far as 80 columns show it.
// At 80 columns the hints that do not fit are left out whole.
const std::string kNarrowStatus = "Command Mode | Ctrl+A: Agent | /help: Commands | # prefix for agent";

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ToviTest, ScreenControlInABlocksOutputNeverReachesTheTranscript) {
  start();
  ASSERT_TRUE(waitIdle());
  run("echo before");
  ASSERT_TRUE(waitFor("  before\n  [OK]"));
  ASSERT_TRUE(waitIdle());
  run("clear");
  ASSERT_TRUE(waitFor("$ clear\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  run("printf 'A\\033[2JB\\n'");
  EXPECT_TRUE(waitFor("  AB\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  EXPECT_NE(screen().find("  before\n  [OK]"), std::string::npos) << screen();
  run("/clear");
  for (int i = 0; i < 100 && screen().find("before") != std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(waitIdle());
  std::string s = screen();
  EXPECT_EQ(s.find("before"), std::string::npos) << s;
  EXPECT_EQ(count(s, kCommandStatus), 1) << s;
  EXPECT_EQ(count(s, "📁"), 1) << s;
}

TEST_F(ToviTest, TerminalModesFromOutputNeverReachTheTerminal) {
  fs::create_directory(dir / "odd\x1b[?1049ldir");
  start();
  ASSERT_TRUE(waitIdle());
  size_t from = h->rawOutput().size();
  run("printf '\\e[?1000l\\e[?1006l\\e[?25h'; printf 'x\\e[?1049ly\\n'; printf 'R\\e[5;10rS\\n'");
  EXPECT_TRUE(waitFor("  xy\n  RS\n  [OK]")) << screen();
  ASSERT_TRUE(waitIdle());
  run("cd odd*");
  ASSERT_TRUE(waitFor("dir\n")) << screen();
  ASSERT_TRUE(waitIdle());
  run("echo shown");
  ASSERT_TRUE(waitFor("  shown\n  [OK]"));
  std::string raw = h->rawOutput().substr(from);
  for (const char* seq : {"\x1b[?1000l", "\x1b[?1006l", "\x1b[?1049l", "\x1b[5;10r"}) {
    EXPECT_EQ(raw.find(seq), std::string::npos) << "leaked: " << seq + 1;
  }
}

// Characters a terminal draws wider or narrower than the interface counts them push the
// rows of the transcript apart, and the next frames then draw over the wrong rows.
TEST_F(ToviTest, CharactersOfUnsureWidthNeverShiftTheScreen) {
  start(/*extraArgs=*/{}, 80, 24);
  ASSERT_TRUE(waitFor(kNarrowStatus));
  // Unassigned code points inside the wide East Asian range, bidi isolates, a byte that
  // is not UTF-8, shift-out and a C1 control sequence introducer.
  run("for i in $(seq 30); do printf '\\342\\272\\232\\342\\201\\246'; done; "
      "printf '\\377\\016|\\302\\2332J\\n'; echo done");
  std::string expected = "  ";
  for (int i = 0; i < 31; ++i) expected += "\uFFFD";
  expected += "|2J\n  done\n  [OK]";
  EXPECT_TRUE(waitFor(expected)) << screen();
  ASSERT_TRUE(waitFor(kNarrowStatus));
  run("echo after");
  ASSERT_TRUE(waitFor("  after\n  [OK]")) << screen();
  ASSERT_TRUE(waitFor(kNarrowStatus));
  std::string s = screen();
  EXPECT_EQ(h->rowText(23).find("Command Mode"), 0u) << s;
  EXPECT_EQ(count(s, "Command Mode"), 1) << s;
  EXPECT_EQ(count(s, "📁"), 1) << s;
  EXPECT_EQ(count(s, "$ echo after"), 1) << s;
}

// What head -c 3000 /dev/urandom prints, from a fixed seed: besides controls and invalid
// bytes it holds combining marks this terminal does not know, which it draws a column
// wide.
TEST_F(ToviTest, RandomBytesLeaveTheScreenInOrder) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    std::ofstream(dir / ("noise" + std::to_string(seed)), std::ios::binary) << noise;
  }
  start(/*extraArgs=*/{}, 80, 24);
  ASSERT_TRUE(waitFor(kNarrowStatus));
  for (int seed = 1; seed <= 3; ++seed) {
    std::string mark = "done-" + std::to_string(seed);
    run("cat noise" + std::to_string(seed) + "; echo; echo " + mark);
    ASSERT_TRUE(waitFor("  " + mark + "\n  [OK]")) << screen();
    ASSERT_TRUE(waitFor(kNarrowStatus));
    // Frames drawn since the output arrived must still land on their rows.
    run("echo after-" + std::to_string(seed));
    ASSERT_TRUE(waitFor("  after-" + std::to_string(seed) + "\n  [OK]")) << screen();
    ASSERT_TRUE(waitFor(kNarrowStatus));
    std::string s = screen();
    EXPECT_EQ(h->rowText(23).find("Command Mode"), 0u) << s;
    EXPECT_EQ(count(s, "Command Mode"), 1) << s;
    EXPECT_EQ(count(s, "📁"), 1) << s;
    EXPECT_EQ(count(s, "$ echo after-" + std::to_string(seed)), 1) << s;
  }
}

TEST_F(ToviTest, TabsAreExpandedBeforeTheLayout) {
  start(/*extraArgs=*/{}, 80, 24);
  ASSERT_TRUE(waitFor(kNarrowStatus));
  run("echo head; printf 'a\\tb\\tc\\n'; printf '\\t%.0s' $(seq 1 20); echo end");
  EXPECT_TRUE(waitFor("  head\n  a       b       c\n")) << screen();
  ASSERT_TRUE(waitFor("  end\n  [OK]"));
  ASSERT_TRUE(waitFor(kNarrowStatus));
  std::string s = screen();
  EXPECT_NE(s.find("$ echo head"), std::string::npos) << s;
  EXPECT_EQ(h->rowText(23).find("Command Mode"), 0u) << s;
  EXPECT_EQ(h->rawOutput().find('\t'), std::string::npos);
}

TEST_F(ToviTest, TheStatusLineTakesOneRowAtEightyColumns) {
  start(/*extraArgs=*/{}, 80, 24);
  ASSERT_TRUE(waitFor(kNarrowStatus));
  EXPECT_EQ(h->rowText(23).find("Command Mode |"), 0u) << screen();
  EXPECT_EQ(h->rowText(23).find("Ctrl+C: Qu"), std::string::npos) << "never half a hint";
  EXPECT_EQ(h->rowText(22).find("Command Mode |"), std::string::npos) << screen();
}

}  // namespace
}  // namespace tovi::e2e
