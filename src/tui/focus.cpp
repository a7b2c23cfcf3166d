#include "tui/focus.h"

#include <algorithm>

namespace tovi::tui {

void FocusStack::push(KeyLayer* layer) {
  remove(layer);
  layers_.push_back(layer);
}

void FocusStack::remove(KeyLayer* layer) {
  layers_.erase(std::remove(layers_.begin(), layers_.end(), layer), layers_.end());
}

bool FocusStack::contains(const KeyLayer* layer) const {
  return std::find(layers_.begin(), layers_.end(), layer) != layers_.end();
}

KeyResult FocusStack::dispatch(const KeyMsg& key) const {
  // A layer may push or remove layers while it handles a key; walk a copy.
  std::vector<KeyLayer*> layers = layers_;
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    KeyResult r = (*it)->handleKey(key);
    if (r.handled) return r;
  }
  return KeyResult::ignored();
}

}  // namespace tovi::tui
