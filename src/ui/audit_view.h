// The full-screen list of this host's recent audit records (/audit): newest first, one
// call a row with its decision, risk and exit status; Enter shows one record whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/trail.h"

namespace tovi::ui {

class AuditView {
 public:
  void open(std::vector<audit::TrailEntry> entries, std::string source, int w, int h);
  void hide() { visible_ = false; }
  bool visible() const { return visible_; }

  // "close" when the view should close; "" otherwise.
  std::string HandleKey(std::string_view key);
  std::string Render() const;

  // One row of the list, without styles.
  static std::string rowText(const audit::TrailEntry& entry, int width);

 private:
  int listHeight() const { return std::max(height_ - 5, 1); }
  std::string renderDetail() const;

  std::vector<audit::TrailEntry> entries_;
  std::string source_;
  int width_ = 80;
  int height_ = 24;
  int selected_ = 0;
  int scroll_ = 0;
  bool detail_ = false;
  int detailScroll_ = 0;
  bool visible_ = false;
};

}  // namespace tovi::ui
