// The interactive session on its own: entering and leaving full-screen and REPL mode, the
// program's output around the handover, and what keys send, without a shell.
#include "ui/interactive_session.h"

#include <gtest/gtest.h>

namespace tovi::ui {
namespace {

using Mode = InteractiveSession::Mode;

std::shared_ptr<Block> commandBlock(const std::string& cmd) {
  return std::make_shared<Block>(NewCommandBlock(1, "$ ", cmd));
}

tui::KeyMsg runes(const std::u32string& r) {
  tui::KeyMsg k;
  k.type = tui::KeyType::Runes;
  k.runes = r;
  return k;
}

TEST(InteractiveSessionTest, OutputIsHeldDuringTheHandoverAndWrittenFirstAfterIt) {
  InteractiveSession s;
  auto block = commandBlock("vim");
  s.enterFullScreen("vim", block, "\x1b[?1049hfirst");
  EXPECT_EQ(s.mode(), Mode::Handover);
  EXPECT_EQ(block->Status(), "fullscreen");
  auto out = s.fullScreenOutput("second", false);
  EXPECT_TRUE(out.wait);
  EXPECT_TRUE(out.write.empty());
  EXPECT_EQ(s.heldBytes(), std::string("\x1b[?1049hfirstsecond").size());
  EXPECT_EQ(s.handoverDone(), "\x1b[?1049hfirstsecond");
  EXPECT_EQ(s.mode(), Mode::FullScreen);
  EXPECT_EQ(s.handoverDone(), "") << "written once";
  out = s.fullScreenOutput("third", false);
  EXPECT_EQ(out.write, "third");
  EXPECT_FALSE(out.leave);
}

TEST(InteractiveSessionTest, WhatEndsAFullScreenProgram) {
  struct Case {
    std::vector<std::string> chunks;  // the last one decides
    bool ended;                       // the shell reported the end with the last chunk
    bool reported;                    // the shell reports where commands end at all
    bool leave;
  } cases[] = {
      // With the shell's word, only the shell's word ends it.
      {{"anything"}, true, true, true},
      {{"\x1b[?1049l"}, false, true, false},                 // a shell escape (vim's :!ls)
      {{"\x1b[?1049l\x1b[?1049h"}, false, true, false},      // a redraw (nano's resize answer)
      {{"\x1b[?1049l", "\x1b[?1049h"}, false, true, false},  // the same across two chunks
      {{"\x1b"
        "c"},
       false,
       true,
       false},
      {{"\x1b[?1049l", "out\r\n"}, true, true, true},
      // Without it, the program's own signs.
      {{"\x1b[?1049l"}, false, false, true},
      {{"\x1b[?47l"}, false, false, true},
      {{"\x1b"
        "c"},
       false,
       false,
       true},
      {{"\x1b[?1l", "user@host:~$ "}, false, false, true},  // cursor keys off, then a prompt
      {{"user@host:~$ "}, false, false, false},             // a prompt-like line while it runs
      {{"plain"}, false, false, false},
  };
  for (const auto& c : cases) {
    InteractiveSession s;
    auto block = commandBlock("less");
    s.enterFullScreen("less", block, "\x1b[?1049h");
    (void)s.handoverDone();
    InteractiveSession::Output out;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      out = s.fullScreenOutput(c.chunks[i], c.ended && i + 1 == c.chunks.size(), c.reported);
    }
    EXPECT_EQ(out.leave, c.leave) << testing::PrintToString(c.chunks) << c.reported;
    EXPECT_EQ(out.write, c.chunks.back()) << "the program's bytes always reach the terminal";
    if (out.leave) {
      s.leave();
      EXPECT_EQ(s.mode(), Mode::None);
      EXPECT_EQ(block->Status(), "completed");
    }
  }
}

// What a command prints after its program left the alternate screen belongs to its block,
// whichever chunks it came in; what the program printed before it went back is not.
TEST(InteractiveSessionTest, OutputAfterTheProgramsScreenReachesTheBlock) {
  InteractiveSession s;
  auto block = commandBlock("vim -c cq; echo STATUS=$?");
  s.enterFullScreen(block->Input(), block, "\x1b[?1049hscreen");
  (void)s.handoverDone();
  EXPECT_FALSE(s.onNormalScreen());
  (void)s.fullScreenOutput("\x1b[?1049lls output\r\n", false);
  EXPECT_TRUE(s.onNormalScreen());
  EXPECT_EQ(s.normalScreenOutput(), "ls output\r\n");
  (void)s.fullScreenOutput("Press ENTER\x1b[?1049hscreen again", false);
  EXPECT_FALSE(s.onNormalScreen());
  EXPECT_EQ(s.normalScreenOutput(), "") << "the shell escape's output was the program's";
  (void)s.fullScreenOutput("\x1b[?1049l", false);
  auto out = s.fullScreenOutput("STATUS=1\r\n", true);
  EXPECT_TRUE(out.leave);
  EXPECT_EQ(s.normalScreenOutput(), "STATUS=1\r\n");
  s.leave(1, "STATUS=1");
  EXPECT_EQ(block->Output(), "STATUS=1");
  EXPECT_EQ(block->ExitCode(), 1);
  EXPECT_EQ(s.normalScreenOutput(), "");

  // Everything in the first chunk already, before the handover was done.
  InteractiveSession t;
  t.enterFullScreen("vim", commandBlock("vim"), "\x1b[?1049hscreen\x1b[?1049lbye\r\n");
  EXPECT_EQ(t.normalScreenOutput(), "bye\r\n");
}

TEST(InteractiveSessionTest, KeysAreForwardedOnlyWhileActive) {
  InteractiveSession s;
  EXPECT_EQ(s.keyBytes(runes(U"q")), "") << "no program";
  auto block = commandBlock("python3");
  s.enterREPL(block);
  EXPECT_EQ(s.mode(), Mode::REPL);
  EXPECT_EQ(block->Status(), "interactive");
  EXPECT_EQ(s.keyBytes(runes(U"q")), "q");
  tui::KeyMsg f5;
  f5.type = tui::KeyType::F5;
  EXPECT_EQ(s.keyBytes(f5), "\x1b[15~");
  tui::KeyMsg paste = runes(U"a\nb");
  paste.paste = true;
  EXPECT_EQ(s.keyBytes(paste, true), "\x1b[200~a\rb\x1b[201~");
  s.leave();
  EXPECT_EQ(block->Status(), "interactive") << "the REPL block is the caller's to complete";

  s.enterFullScreen("vim", commandBlock("vim"), "");
  EXPECT_EQ(s.keyBytes(f5), "\x1b[15~");
  EXPECT_EQ(s.keyBytes(runes(U"]11;rgb:1e1e/1e1e/1e1e")), "")
      << "a piece of the terminal's colour answer is not typing";
}

// less drops a key that comes between the resize signal and its redraw, so keys wait for
// the program's answer to the resize, or for the end of the wait.
TEST(InteractiveSessionTest, KeysWaitForAResizedProgramsAnswer) {
  InteractiveSession s;
  bool firstHeld = false;
  s.enterFullScreen("less", commandBlock("less"), "page");
  EXPECT_EQ(s.forwardKey(runes(U" "), firstHeld), " ") << "not resized: straight through";
  EXPECT_FALSE(firstHeld);

  s.awaitResizeAnswer();
  EXPECT_EQ(s.forwardKey(runes(U" "), firstHeld), "");
  EXPECT_TRUE(firstHeld) << "the caller arms the end of the wait once";
  EXPECT_EQ(s.forwardKey(runes(U"j"), firstHeld), "");
  EXPECT_FALSE(firstHeld);
  auto out = s.fullScreenOutput("rest of the first page", false);
  EXPECT_TRUE(out.wait) << "still handing over";
  EXPECT_EQ(out.keys, "") << "the first screen's tail is no answer";
  out = s.fullScreenOutput("\x1b[H\x1b[2Jredraw", false);
  EXPECT_EQ(out.keys, " j") << "the redraw answers the resize";
  EXPECT_EQ(s.forwardKey(runes(U"q"), firstHeld), "q");
  EXPECT_EQ(s.handoverDone(), "pagerest of the first page\x1b[H\x1b[2Jredraw");

  // A program that never answers gets its keys when the wait ends.
  s.awaitResizeAnswer();
  EXPECT_EQ(s.forwardKey(runes(U"q"), firstHeld), "");
  EXPECT_EQ(s.releaseKeys(), "q");
  EXPECT_EQ(s.forwardKey(runes(U"q"), firstHeld), "q");

  // A large paste is not held back, and goes after what was held, in order.
  s.awaitResizeAnswer();
  EXPECT_EQ(s.forwardKey(runes(U"a"), firstHeld), "");
  tui::KeyMsg paste = runes(std::u32string(kMaxHeldKeys, U'x'));
  paste.paste = true;
  EXPECT_EQ(s.forwardKey(paste, firstHeld), "a" + s.keyBytes(paste));

  // Keys held for a program that has gone are not sent anywhere.
  s.awaitResizeAnswer();
  EXPECT_EQ(s.forwardKey(runes(U"z"), firstHeld), "");
  s.leave();
  EXPECT_EQ(s.releaseKeys(), "");
}

}  // namespace
}  // namespace tovi::ui
