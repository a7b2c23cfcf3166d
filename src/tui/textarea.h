// A multi-line text editor widget.
//
// Every row starts with a prompt; lines longer than the width wrap softly and the view
// scrolls to keep the cursor visible. The cursor is drawn into the view as a steady
// block, so the terminal cursor can stay hidden. Keys arrive through update(); the usual
// editing keys are bound in keyMap, and any binding can be switched off so that the
// owner handles that key itself (for example Enter or Up/Down).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/commands.h"
#include "tui/messages.h"
#include "tui/style.h"

namespace tovi::tui {

struct KeyBinding {
  std::vector<std::string> keys;  // canonical key names
  bool enabled = true;
  bool matches(const std::string& name) const;
};

struct TextAreaKeyMap {
  KeyBinding charForward{{"right", "ctrl+f"}};
  KeyBinding charBackward{{"left", "ctrl+b"}};
  KeyBinding wordForward{{"alt+right", "alt+f"}};
  KeyBinding wordBackward{{"alt+left", "alt+b"}};
  KeyBinding lineNext{{"down", "ctrl+n"}};
  KeyBinding linePrevious{{"up", "ctrl+p"}};
  KeyBinding lineStart{{"home", "ctrl+a"}};
  KeyBinding lineEnd{{"end", "ctrl+e"}};
  KeyBinding inputBegin{{"ctrl+home", "alt+<"}};
  KeyBinding inputEnd{{"ctrl+end", "alt+>"}};
  KeyBinding insertNewline{{"enter", "ctrl+m"}};
  KeyBinding deleteCharBackward{{"backspace", "ctrl+h"}};
  KeyBinding deleteCharForward{{"delete", "ctrl+d"}};
  KeyBinding deleteWordBackward{{"alt+backspace", "ctrl+w"}};
  KeyBinding deleteWordForward{{"alt+delete", "alt+d"}};
  KeyBinding deleteAfterCursor{{"ctrl+k"}};
  KeyBinding deleteBeforeCursor{{"ctrl+u"}};
};

struct TextAreaStyle {
  Style text;
  Style placeholder;
  Style prompt;
};

class TextArea {
 public:
  TextArea();

  // Handles key messages while focused; other messages are ignored. Returns no command.
  Cmd update(const Msg& msg);
  // Exactly height() rows of width() columns (when a width is set).
  std::string view() const;

  std::string value() const;
  // Replaces the text; the cursor goes to the end of it.
  void setValue(std::string_view text);
  // Inserts text at the cursor. Line breaks start new lines, tabs become four blanks,
  // other control characters are dropped.
  void insert(std::string_view text);
  void reset();

  void cursorStart();  // start of the current line
  void cursorEnd();    // end of the current line
  void moveToBegin();  // start of the text
  void moveToEnd();    // end of the text
  int lineCount() const { return static_cast<int>(lines_.size()); }
  int cursorRow() const { return row_; }  // logical line of the cursor
  int cursorColumn() const { return col_; }

  void focus() { focused_ = true; }
  void blur() { focused_ = false; }
  bool focused() const { return focused_; }

  // Total width including the prompt; 0 means no wrapping.
  void setWidth(int w);
  int width() const { return width_; }
  // Rows shown, between 1 and maxHeight() (when that is set).
  void setHeight(int h);
  int height() const { return height_; }
  // Caps the height only; the text itself may have any number of lines.
  void setMaxHeight(int h);
  int maxHeight() const { return maxHeight_; }
  // Maximum number of characters; 0 means no limit.
  void setCharLimit(int n) { charLimit_ = n < 0 ? 0 : n; }

  void setPlaceholder(std::string_view p) { placeholder_ = p; }
  const std::string& placeholder() const { return placeholder_; }
  void setPrompt(std::string_view p) { prompt_ = p; }
  const std::string& prompt() const { return prompt_; }
  // The cursor block in a 256-colour palette index.
  void setCursorColour(std::string_view colour);

  TextAreaKeyMap keyMap;
  TextAreaStyle focusedStyle;
  TextAreaStyle blurredStyle;
  Style cursorStyle;

 private:
  struct Segment {
    int start;
    int end;
  };
  int contentWidth() const;
  std::vector<Segment> segments(int line) const;
  int cursorVisualRow() const;
  int totalChars() const;
  void handleKey(const KeyMsg& key);
  void insertRunes(const std::u32string& runes);
  void deleteBackward();
  void deleteForward();
  void deleteWordBackward();
  void deleteWordForward();
  void wordBackward();
  void wordForward();
  void charBackward();
  void charForward();
  void moveVertical(int delta);
  void keepCursorVisible();
  std::string renderRow(int line, Segment seg, bool cursorHere) const;

  std::vector<std::u32string> lines_{std::u32string()};
  int row_ = 0;
  int col_ = 0;
  int offset_ = 0;       // first visual row shown
  int goalColumn_ = -1;  // column that up/down keep aiming for across short rows
  bool focused_ = false;
  int width_ = 0;
  int height_ = 1;
  int maxHeight_ = 0;
  int charLimit_ = 0;
  std::string placeholder_;
  std::string prompt_ = "┃ ";
};

}  // namespace tovi::tui
