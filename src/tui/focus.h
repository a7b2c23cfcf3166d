// Who sees a key first. Layers sit on a stack and are asked from the top down; the first
// one that answers "handled" ends the key's journey, so a dialog pushed on top of the
// editor takes its keys without any other handler knowing about it.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "tui/commands.h"
#include "tui/messages.h"

namespace tovi::tui {

// A layer's answer to a key: whether it took the key, and the command it wants run.
struct KeyResult {
  bool handled = false;
  Cmd cmd;

  static KeyResult ignored() { return {}; }
  static KeyResult taken(Cmd cmd = nullptr) { return {true, std::move(cmd)}; }
};

class KeyLayer {
 public:
  virtual ~KeyLayer() = default;
  // A layer that is not interested right now answers ignored(); the key then goes on
  // to the layer below.
  virtual KeyResult handleKey(const KeyMsg& key) = 0;
};

// A layer made of a function, for owners that route keys to their own members.
class FunctionLayer : public KeyLayer {
 public:
  explicit FunctionLayer(std::function<KeyResult(const KeyMsg&)> fn) : fn_(std::move(fn)) {}
  KeyResult handleKey(const KeyMsg& key) override { return fn_(key); }

 private:
  std::function<KeyResult(const KeyMsg&)> fn_;
};

// Does not own its layers; each must outlive its time on the stack.
class FocusStack {
 public:
  void push(KeyLayer* layer);
  // Takes the layer out wherever it sits; absent layers are ignored.
  void remove(KeyLayer* layer);
  bool contains(const KeyLayer* layer) const;
  // Top down, until a layer handles the key.
  KeyResult dispatch(const KeyMsg& key) const;

 private:
  std::vector<KeyLayer*> layers_;
};

}  // namespace tovi::tui
