// What programs inside tovi get from their terminal: every key with the bytes an xterm
// sends, marked pastes when they ask for them, answers to their queries, and their bell
// and title on the real terminal.
#include <fstream>
#include <regex>

#include "e2e/tovi_fixture.h"

namespace tovi::e2e {
namespace {

namespace fs = std::filesystem;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Reads its terminal in raw mode and prints what each read brought, in hex; "q" alone
// ends it. "full" takes the alternate screen (a full-screen program); "paste" asks for
// marked pastes.
constexpr const char* kKeyLogger = R"(import os, sys, termios, tty
full = 'full' in sys.argv
paste = 'paste' in sys.argv
old = termios.tcgetattr(0)
tty.setraw(0)
def w(s):
    os.write(1, s.encode())
if full:
    w('\x1b[?1049h\x1b[H\x1b[2J')
if paste:
    w('\x1b[?2004h')
w('keylog ' + 'ready\r\n')
try:
    while True:
        b = os.read(0, 4096)
        if b == b'q':
            break
        w('key ' + b.hex() + '\r\n')
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, old)
    if paste:
        w('\x1b[?2004l')
    if full:
        w('\x1b[?1049l')
)";

class KeysTest : public ToviTest {
 protected:
  // Starts the key logger the given way and waits until it reads keys.
  void startLogger(const std::string& args, bool repl) {
    std::ofstream(dir / "keylog.py") << kKeyLogger;
    start();
    ASSERT_TRUE(waitIdle());
    run("python3 keylog.py " + args);
    ASSERT_TRUE(waitFor("keylog ready"));
    if (repl) {
      ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
    }
  }
  // Types bytes as the real terminal would send them and waits for the logger's line.
  bool received(const std::string& typed, const std::string& expected) {
    h->type(typed);
    return waitFor("key " + hex(expected) + "\n", 10s);
  }
  // The logger's screen or the REPL view hides the editor until the logger has ended.
  void stopLogger() {
    h->type("q");
    EXPECT_TRUE(waitIdle());
    EXPECT_NE(screen().find("[OK]"), std::string::npos) << screen();
  }
};

struct KeyCase {
  const char* name;
  std::string typed;     // what the user's terminal sends
  std::string expected;  // what the program reads
};

const std::vector<KeyCase>& keyTable() {
  static const std::vector<KeyCase> kKeys = {
      {"ctrl+a", "\x01", "\x01"},
      {"ctrl+r", "\x12", "\x12"},
      {"ctrl+o", "\x0f", "\x0f"},
      {"ctrl+x", "\x18", "\x18"},
      {"ctrl+\\", "\x1c", "\x1c"},
      {"ctrl+]", "\x1d", "\x1d"},
      {"ctrl+^", "\x1e", "\x1e"},
      {"ctrl+_", "\x1f", "\x1f"},
      {"ctrl+h", "\x08", "\x08"},
      {"ctrl+space", std::string(1, '\0'), std::string(1, '\0')},
      {"ctrl+z", "\x1a", "\x1a"},
      {"ctrl+c", "\x03", "\x03"},
      {"backspace", "\x7f", "\x7f"},
      {"shift+tab", "\x1b[Z", "\x1b[Z"},
      {"up", "\x1b[A", "\x1b[A"},
      {"ctrl+up", "\x1b[1;5A", "\x1b[1;5A"},
      {"shift+left", "\x1b[1;2D", "\x1b[1;2D"},
      {"ctrl+home", "\x1b[1;5H", "\x1b[1;5H"},
      {"ctrl+pgup", "\x1b[5;5~", "\x1b[5;5~"},
      {"pgdown", "\x1b[6~", "\x1b[6~"},
      {"insert", "\x1b[2~", "\x1b[2~"},
      {"f1 (CSI form)", "\x1b[11~", "\x1bOP"},
      {"f2", "\x1bOQ", "\x1bOQ"},
      {"f5", "\x1b[15~", "\x1b[15~"},
      {"f12", "\x1b[24~", "\x1b[24~"},
      {"shift+f3", "\x1b[1;2R", "\x1b[1;2R"},
      {"alt+b", "\x1b"
                "b",
       "\x1b"
       "b"},
  };
  return kKeys;
}

TEST_F(KeysTest, EveryKeyReachesAFullScreenProgram) {
  startLogger("full", false);
  for (const auto& k : keyTable()) EXPECT_TRUE(received(k.typed, k.expected)) << k.name;
  stopLogger();
}

TEST_F(KeysTest, EveryKeyReachesACommandInReplMode) {
  startLogger("repl", true);
  for (const auto& k : keyTable()) EXPECT_TRUE(received(k.typed, k.expected)) << k.name;
  stopLogger();
}

// A terminal sends a pasted line break as CR; the markers only when the program asked.
TEST_F(KeysTest, PastesAreMarkedOnlyForProgramsThatAskForIt) {
  const std::string paste = "\x1b[200~one\r  two\x1b[201~";
  startLogger("full paste", false);
  EXPECT_TRUE(received(paste, "\x1b[200~one\r  two\x1b[201~"));
  stopLogger();
  run("python3 keylog.py repl paste");
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
  EXPECT_TRUE(received(paste, "\x1b[200~one\r  two\x1b[201~"));
  stopLogger();
  run("python3 keylog.py repl");
  ASSERT_TRUE(waitFor("Running... | Ctrl+D: Exit | Ctrl+C: Interrupt"));
  EXPECT_TRUE(received(paste, "one\r  two"));
  stopLogger();
}

TEST_F(KeysTest, EditorRedoesWithCtrlR) {
  start();
  ASSERT_TRUE(waitIdle());
  run("vim.tiny -u NONE -N -i NONE redo.txt");
  ASSERT_TRUE(waitFor("~\n~\n~"));
  h->type("ione");
  h->key("esc");
  h->type("otwo");
  h->key("esc");
  ASSERT_TRUE(waitFor("one\ntwo\n~"));
  h->type("u");
  ASSERT_TRUE(waitFor("one\n~"));
  h->key("ctrl+r");
  EXPECT_TRUE(waitFor("one\ntwo\n~"));
  h->type(":wq");
  h->key("enter");
  EXPECT_TRUE(waitFor("[OK]"));
  EXPECT_EQ(readFile(dir / "redo.txt"), "one\ntwo\n");
}

TEST_F(KeysTest, PastedIndentedBlockReachesTheEditorUnchanged) {
  start();
  ASSERT_TRUE(waitIdle());
  // With autoindent, a paste typed as keys would pile each line's indent on the last.
  run("vim.tiny -u NONE -N -i NONE -c 'set ai' paste.txt");
  ASSERT_TRUE(waitFor("~\n~\n~"));
  h->type("i");
  h->type("\x1b[200~if x:\r    a()\r    b()\rdone\x1b[201~");
  ASSERT_TRUE(waitFor("    b()\ndone"));
  h->key("esc");
  h->type(":wq");
  h->key("enter");
  EXPECT_TRUE(waitFor("[OK]"));
  EXPECT_EQ(readFile(dir / "paste.txt"), "if x:\n    a()\n    b()\ndone\n");
}

TEST_F(KeysTest, TerminalQueriesOfACommandAreAnswered) {
  start();
  ASSERT_TRUE(waitIdle());
  run("printf '\\e[6n'; read -rs -d R -t 2 x; echo \"got:${x#?}R\"");
  ASSERT_TRUE(waitForAny({"got:R", "got:["}));
  EXPECT_TRUE(std::regex_search(screen(), std::regex("got:\\[[0-9]+;[0-9]+R")))
      << "the cursor position was answered:\n"
      << screen();
  run("printf '\\e[c'; read -rs -d c -t 2 y; echo \"da:${y#?}c\"");
  ASSERT_TRUE(waitForAny({"da:c", "da:["}));
  EXPECT_TRUE(std::regex_search(screen(), std::regex("da:\\[\\?[0-9;]+c")))
      << "the device attributes were answered:\n"
      << screen();
}

TEST_F(KeysTest, BellAndTitleReachTheRealTerminal) {
  start();
  ASSERT_TRUE(waitIdle());
  auto bells = [&] {
    std::string raw = h->rawOutput();
    return std::count(raw.begin(), raw.end(), '\a');
  };
  auto before = bells();
  run("printf 'r''ang\\a\\e]2;build finished\\a\\n'");
  ASSERT_TRUE(waitFor("rang\n"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(bells(), before + 1);
  EXPECT_NE(h->rawOutput().find("\x1b]2;build finished\x1b\\"), std::string::npos);
}

}  // namespace
}  // namespace tovi::e2e
