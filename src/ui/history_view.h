// The full-screen browser of stored sessions: a list grouped by day, moved with the
// arrow keys, from which one session is loaded or deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"

namespace tovi::ui {

struct sessionGroup {
  std::string label;
  std::vector<session::SessionSummary> sessions;
};

class HistoryView {
 public:
  // Fills the view and shows it; width and height are kept until it is opened again.
  void open(std::vector<session::SessionSummary> list, std::string current, int w, int h);
  // Refills the list after a deletion; the view stays open.
  void refill(std::vector<session::SessionSummary> list, std::string current);
  void hide() { visible_ = false; }
  bool visible() const { return visible_; }

  // "close", "select", "delete", "delete_all", or "" for keys that only move (or nothing).
  // "D" only asks; "y" after it is what returns "delete_all".
  std::string HandleKey(std::string_view key);
  void MoveUp();
  void MoveDown();

  std::string Render() const;
  // now: the moment "today" is measured from.
  std::vector<sessionGroup> groupSessionsByDate(session::TimePoint now) const;
  int getVisibleItemCount() const { return (height - 6) / 2; }

  // The highlighted session, or nullptr when the list is empty.
  const session::SessionSummary* selected() const;

  std::vector<session::SessionSummary> sessions;
  int selectedIndex = 0;
  int width = 0;
  int height = 0;
  int scrollOffset = 0;
  std::string currentSession;
  // "D" asks first; the next key answers.
  bool confirmingDeleteAll = false;
  // The clock of the date labels; tests set a fixed one.
  session::TimePoint (*now)() = nullptr;

 private:
  void adjustScroll();

  bool visible_ = false;
};

// text unchanged when it fits in max columns, else shortened with "..." to fit.
std::string truncateString(std::string_view text, int max);

}  // namespace tovi::ui
