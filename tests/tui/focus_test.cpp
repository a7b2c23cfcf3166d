// The focus stack: the top layer sees a key first, and a handled key goes no further.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tui/focus.h"

namespace tovi::tui {
namespace {

// A test layer that appends its name to the shared seen list for every key it is offered and takes
// the key only when takes returns true for the key's name; seen is a reference, so the vector must
// outlive the layer.
struct Layer : KeyLayer {
  Layer(std::string name, std::vector<std::string>& seen, std::function<bool(std::string)> takes)
      : name(std::move(name)), seen(seen), takes(std::move(takes)) {}
  KeyResult handleKey(const KeyMsg& key) override {
    seen.push_back(name);
    return takes(key.name()) ? KeyResult::taken() : KeyResult::ignored();
  }
  std::string name;
  std::vector<std::string>& seen;
  std::function<bool(std::string)> takes;
};

// Widens each byte to one rune, which gives the intended key only for ASCII text.
KeyMsg runes(const std::string& s) {
  KeyMsg k;
  k.runes = std::u32string(s.begin(), s.end());
  return k;
}

TEST(FocusStackTest, TopLayerFirstAndAHandledKeyStops) {
  std::vector<std::string> seen;
  Layer editor("editor", seen, [](const std::string&) { return true; });
  Layer bindings("bindings", seen, [](const std::string& k) { return k == "k"; });
  Layer dialog("dialog", seen, [](const std::string& k) { return k == "y"; });
  FocusStack stack;
  stack.push(&editor);
  stack.push(&bindings);

  // bindings was pushed last, so it is asked first; it takes k, and dispatch reports the key
  // handled.
  EXPECT_TRUE(stack.dispatch(runes("k")).handled);
  EXPECT_EQ(seen, (std::vector<std::string>{"bindings"})) << "the editor never sees a taken key";
  seen.clear();
  // bindings ignores a, so the key falls through to editor, which takes everything.
  stack.dispatch(runes("a"));
  EXPECT_EQ(seen, (std::vector<std::string>{"bindings", "editor"}));

  seen.clear();
  stack.push(&dialog);
  stack.dispatch(runes("y"));
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog"}));

  seen.clear();
  // After removal, bindings over editor is the stack again, and y, taken only by editor, is
  // offered to both.
  stack.remove(&dialog);
  EXPECT_FALSE(stack.contains(&dialog));
  stack.dispatch(runes("y"));
  EXPECT_EQ(seen, (std::vector<std::string>{"bindings", "editor"}));
}

TEST(FocusStackTest, NoLayerTakesTheKey) {
  std::vector<std::string> seen;
  Layer none("none", seen, [](const std::string&) { return false; });
  FocusStack stack;
  EXPECT_FALSE(stack.dispatch(runes("x")).handled) << "an empty stack";
  stack.push(&none);
  stack.push(&none);  // pushing again moves it, never doubles it
  EXPECT_FALSE(stack.dispatch(runes("x")).handled);
  // One entry in seen shows the layer was asked once, so the second push left a single copy on the
  // stack.
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tovi::tui
