#include "ui/command_history.h"

#include "base/text.h"

namespace tovi::ui {

bool CommandHistory::add(const std::string& raw) {
  std::string text = text::trimSpace(raw);
  if (text.empty()) return false;
  if (!entries_.empty() && entries_.back() == text) return false;
  entries_.push_back(std::move(text));
  if (entries_.size() > maxSize_) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(maxSize_));
  }
  return true;
}

std::optional<std::string> CommandHistory::up(const std::string& current) {
  if (entries_.empty()) return std::nullopt;
  if (index_ == -1) {
    draft_ = current;
    index_ = static_cast<int>(entries_.size()) - 1;
  } else if (index_ == 0) {
    return std::nullopt;
  } else {
    --index_;
  }
  return entries_[static_cast<size_t>(index_)];
}

std::optional<std::string> CommandHistory::down() {
  if (index_ == -1) return std::nullopt;
  if (index_ < static_cast<int>(entries_.size()) - 1) {
    ++index_;
    return entries_[static_cast<size_t>(index_)];
  }
  index_ = -1;
  std::string draft = std::move(draft_);
  draft_.clear();
  return draft;
}

void CommandHistory::resetNavigation() {
  index_ = -1;
  draft_.clear();
}

}  // namespace tovi::ui
