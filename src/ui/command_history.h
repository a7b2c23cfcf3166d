// The commands typed so far, and browsing them with Up and Down from the editor.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovi::ui {

class CommandHistory {
 public:
  static constexpr size_t kDefaultMaxSize = 500;
  explicit CommandHistory(size_t maxSize = kDefaultMaxSize) : maxSize_(maxSize) {}

  // Keeps the trimmed text unless it is blank or repeats the newest entry; the oldest
  // entries go beyond the limit. True when it was kept.
  bool add(const std::string& raw);

  // The text the editor should show after Up, or nothing when it stays as it is. The
  // first Up keeps current so that Down past the newest entry gives it back.
  std::optional<std::string> up(const std::string& current);
  std::optional<std::string> down();
  // Browsing ends (a line was submitted or cleared).
  void resetNavigation();

  // -1 while not browsing.
  int index() const { return index_; }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  size_t maxSize_;
  int index_ = -1;
  std::string draft_;
};

}  // namespace tovi::ui
