/*
 * Drives TextArea with raw terminal bytes decoded by InputDecoder, and checks its value, cursor
 * row and column, and the rows of its view. The cases cover editing and word keys, bracketed
 * paste, and wide and accented characters. They also cover wrapped rows under a "┃ " prompt, a
 * height capped by its maximum, focus styling, disabled key bindings, and insertion cleanup under
 * a character limit.
 */
#include "tui/textarea.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "tui/input.h"

namespace tovi::tui {
namespace {

// Types terminal bytes into the editor, exactly as a user at a terminal would.
void type(TextArea& ta, std::string_view bytes) {
  InputDecoder d;
  // flush() hands over whatever the decoder still holds after feed(), so a key at the very end of
  // the bytes is delivered too.
  auto msgs = d.feed(bytes);
  for (auto& m : d.flush()) msgs.push_back(m);
  for (auto& m : msgs) ta.update(m);
}

TextArea editor(std::string_view value = "") {
  TextArea ta;
  // Focus comes first because a blurred editor ignores typed keys. setValue leaves the cursor
  // after the last character, which is where every table case starts.
  ta.focus();
  ta.setValue(value);
  return ta;
}

std::vector<std::string> plainRows(const TextArea& ta) {
  return text::splitLines(text::stripANSI(ta.view()));
}

TEST(TextArea, EditingKeys) {
  struct Case {
    std::string start;
    std::string keys;
    std::string want;
    int wantCol;
  };
  // Columns count characters, not bytes or cells: deleting "ï" from "ünï" leaves column 2, and
  // inserting "語" after "日" also gives 2. Ctrl+U after two left moves drops "echo hello wor" and
  // leaves "ld". Inside bracketed paste the carriage return becomes a line break, so the cursor
  // ends at column 1 of the new line.
  const std::vector<Case> table = {
      {"", "hello", "hello", 5},
      {"hello", "\x7f", "hell", 4},
      {"hello", "\x1b[D\x1b[DX", "helXlo", 4},
      {"hello", "\x1b[D\x1b[3~", "hell", 4},
      {"hello", "\x1b[HX", "Xhello", 1},
      {"hello", "\x01X\x05Y", "XhelloY", 7},
      {"echo hello world", "\x1b[D\x1b[D\x0b", "echo hello wor", 14},
      {"echo hello world", "\x1b[D\x1b[D\x15", "ld", 0},
      {"echo hello world", "\x17", "echo hello ", 11},
      {"echo hello world", "\x1b\x7f\x1b\x7f", "echo ", 5},
      {"echo hello world", "\x1b[1;3D\x1b[1;3DX", "echo Xhello world", 6},
      {"echo hello world",
       "\x1b"
       "b\x1b"
       "b\x1b"
       "dX",
       "echo X world", 6},
      {"echo hello world", "\x1b[H\x1b[1;3CX", "echoX hello world", 5},
      {"a b", " \x1b[200~x\ry\x1b[201~", "a b x\ny", 1},
      {"abc", "\x1b[D\x06\x06\x02!", "ab!c", 3},
      {"ünï", "\x7f", "ün", 2},
      {"日本", "\x1b[D語", "日語本", 2},
      {"",
       "a\x1b"
       "xb",
       "ab", 2},  // alt+x is a binding, never typed text
      {"", "\x1b[1;5A\x1b[15~c", "c", 1},
  };
  for (const auto& c : table) {
    TextArea ta = editor(c.start);
    type(ta, c.keys);
    EXPECT_EQ(ta.value(), c.want) << testing::PrintToString(c.keys) << " on " << c.start;
    EXPECT_EQ(ta.cursorColumn(), c.wantCol) << testing::PrintToString(c.keys);
  }
}

TEST(TextArea, LinesJoinAndSplitAtTheirEdges) {
  TextArea ta = editor("one\ntwo");
  EXPECT_EQ(ta.lineCount(), 2);
  EXPECT_EQ(ta.cursorRow(), 1);
  type(ta, "\x1b[H\x7f");  // backspace at a line start joins with the line above
  EXPECT_EQ(ta.value(), "onetwo");
  EXPECT_EQ(ta.cursorColumn(), 3);
  type(ta, "\r");
  EXPECT_EQ(ta.value(), "one\ntwo");
  type(ta, "\x1b[D\x1b[3~");  // delete at a line end joins with the line below
  EXPECT_EQ(ta.value(), "onetwo");
  type(ta, "\x1b[1;5H");
  EXPECT_EQ(ta.cursorRow(), 0);
  EXPECT_EQ(ta.cursorColumn(), 0);
}

TEST(TextArea, DisabledBindingsLeaveKeysToTheOwner) {
  TextArea ta = editor("first\nsecond");
  ta.keyMap.insertNewline.enabled = false;
  ta.keyMap.linePrevious.enabled = false;
  ta.keyMap.lineNext.enabled = false;
  // Enter, Up, Down, Ctrl+N and Ctrl+P all arrive here, and none of them changes the value or the
  // row.
  type(ta, "\r\x1b[A\x1b[A\x0e\x10");
  EXPECT_EQ(ta.value(), "first\nsecond");
  EXPECT_EQ(ta.cursorRow(), 1);
  // The owner can still break a line itself.
  ta.insert("\n");
  EXPECT_EQ(ta.lineCount(), 3);
}

TEST(TextArea, UpAndDownFollowWrappedRows) {
  TextArea ta = editor();
  ta.setWidth(7);  // prompt "┃ " takes 2 columns, 5 for text
  ta.setHeight(3);
  ta.setValue("abcdefghij\nxy");
  // "abcdefghij" wraps as "abcde" and "fghij". Down from column 2 keeps the on-screen offset and
  // lands on column 5 + 2 = 7 of the same logical line.
  type(ta, "\x1b[1;5H\x1b[C\x1b[C\x1b[B");  // row 0 col 2, then down into the wrapped row
  EXPECT_EQ(ta.cursorRow(), 0);
  EXPECT_EQ(ta.cursorColumn(), 7);
  type(ta, "\x1b[B\x1b[B");  // next logical line, which is shorter; the last row stays
  EXPECT_EQ(ta.cursorRow(), 1);
  EXPECT_EQ(ta.cursorColumn(), 2);
  type(ta, "\x1b[A\x1b[A\x1b[A\x1b[A");
  EXPECT_EQ(ta.cursorRow(), 0);
  EXPECT_EQ(ta.cursorColumn(), 2);
}

TEST(TextArea, ViewHasHeightRowsWithPromptAndWraps) {
  TextArea ta = editor();
  ta.setWidth(12);
  ta.setMaxHeight(10);
  ta.setHeight(3);
  ta.setPlaceholder("$ ");
  EXPECT_EQ(plainRows(ta),
            (std::vector<std::string>{"┃ $         ", "┃           ", "┃           "}));
  ta.setValue("0123456789abcdefghij");  // exactly two rows of text; the cursor gets a third
  EXPECT_EQ(plainRows(ta),
            (std::vector<std::string>{"┃ 0123456789", "┃ abcdefghij", "┃           "}));
  // With a single row, the view shows the row that holds the cursor, which is the empty third one.
  ta.setHeight(1);
  EXPECT_EQ(plainRows(ta), std::vector<std::string>{"┃           "});
  ta.setHeight(50);
  EXPECT_EQ(ta.height(), 10);
  ta.setHeight(2);
  ta.setValue("line1\nline2\nline3\nline4");
  // The view scrolls to keep the cursor, left at the end of line4, in sight; moving to the start
  // scrolls it back.
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"┃ line3     ", "┃ line4     "}));
  type(ta, "\x1b[1;5H");
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"┃ line1     ", "┃ line2     "}));
}

TEST(TextArea, WideCharactersWrapWhole) {
  TextArea ta = editor();
  ta.setWidth(7);
  ta.setHeight(2);
  ta.setValue("日本語");
  type(ta, "\x1b[1;5H");
  // Five text columns hold "日本" (four). "語" would need six, so it wraps whole, and both rows are
  // padded with spaces to the full width.
  EXPECT_EQ(plainRows(ta), (std::vector<std::string>{"┃ 日本 ", "┃ 語   "}));
  for (auto& row : plainRows(ta)) EXPECT_EQ(text::displayWidth(row), 7);
}

TEST(TextArea, CursorAndStylesFollowFocus) {
  TextArea ta = editor("ab");
  ta.setPrompt("> ");
  ta.setCursorColour("255");
  ta.focusedStyle.prompt = Style().foreground("120").bold();
  ta.blurredStyle.prompt = Style().foreground("120");
  ta.focusedStyle.text = Style().foreground("255");
  // The cursor cell is drawn in reverse video with the cursor colour, and only while the editor is
  // focused.
  const std::string cursor = "\x1b[7;38;5;255m \x1b[0m";
  EXPECT_NE(ta.view().find(cursor), std::string::npos);
  EXPECT_NE(ta.view().find("\x1b[1;38;5;120m> "), std::string::npos);
  ta.blur();
  EXPECT_EQ(ta.view().find(cursor), std::string::npos);
  EXPECT_NE(ta.view().find("\x1b[38;5;120m> "), std::string::npos);
  type(ta, "typing while blurred");
  EXPECT_EQ(ta.value(), "ab");
}

TEST(TextArea, InsertCleansTextAndRespectsTheLimit) {
  TextArea ta = editor();
  // A tab becomes four spaces and "\r\n" one line break. The BEL and ESC bytes are dropped, which
  // leaves "[31m" as plain text.
  ta.insert("a\tb\r\nc\x07\x1b[31md");
  EXPECT_EQ(ta.value(), "a    b\nc[31md");
  ta.reset();
  EXPECT_EQ(ta.value(), "");
  EXPECT_EQ(ta.lineCount(), 1);
  ta.setCharLimit(5);
  // The limit cuts an insert to five characters and then refuses typed keys.
  ta.insert("abcdefgh");
  EXPECT_EQ(ta.value(), "abcde");
  type(ta, "x");
  EXPECT_EQ(ta.value(), "abcde");
}

TEST(TextArea, CursorMovesToLineAndInputEnds) {
  TextArea ta = editor("one\ntwo three");
  type(ta, "\x1b[1;5H");
  // cursorEnd stops at the end of the current line, while moveToEnd goes to the end of the whole
  // input.
  ta.cursorEnd();
  EXPECT_EQ(ta.cursorColumn(), 3);
  EXPECT_EQ(ta.cursorRow(), 0);
  ta.moveToEnd();
  EXPECT_EQ(ta.cursorRow(), 1);
  EXPECT_EQ(ta.cursorColumn(), 9);
  ta.cursorStart();
  EXPECT_EQ(ta.cursorColumn(), 0);
}

}  // namespace
}  // namespace tovi::tui
