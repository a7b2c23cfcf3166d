/*
 * Renders the /audit overlay as a scrolling list of trail entries, one per row, and a detail page
 * for the selected entry. open() resets selection, scroll and detail state for a new set of
 * entries. HandleKey then moves the selection or toggles detail mode, and keeps scroll_ so that
 * the selected row stays within listHeight() rows. Render() reads that state to draw either the
 * list or renderDetail(). Rows come from each entry's decision JSON through small helpers that
 * tolerate missing or non-string fields.
 */
#include "ui/audit_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "tui/style.h"

namespace tovi::ui {

namespace {

// Yields an empty string when the key is absent or holds a non-string, so a malformed record still
// renders a row.
std::string str(const json::OrderedJson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The time as "12-16 03:51:12" out of the record's RFC 3339 text.
std::string shortTime(const std::string& t) {
  // Text shorter than a full date and time is shown unchanged rather than cut.
  if (t.size() < 19) return t;
  return t.substr(5, 5) + " " + t.substr(11, 8);
}

// Takes the first of command, file_path or path that is a string; otherwise the whole params
// object as JSON, and nothing for a non-object.
std::string whatRan(const json::OrderedJson& params) {
  if (!params.is_object()) return "";
  for (const char* key : {"command", "file_path", "path"}) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return json::dump(params);
}

// Replaces line breaks and tabs with spaces so that a call keeps to its single row.
std::string oneLine(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return s;
}

}  // namespace

void AuditView::open(std::vector<audit::TrailEntry> entries, std::string source, int w, int h) {
  entries_ = std::move(entries);
  source_ = std::move(source);
  // Floors of 20 columns and 8 rows keep listHeight() and the detail page's room positive on a
  // tiny screen.
  width_ = std::max(w, 20);
  height_ = std::max(h, 8);
  selected_ = 0;
  scroll_ = 0;
  detail_ = false;
  detailScroll_ = 0;
  visible_ = true;
}

std::string AuditView::rowText(const audit::TrailEntry& e, int width) {
  const json::Json& d = e.decision;
  // A dash means no result was recorded; "ran" means a result without an integer exit_status.
  std::string exit = "-";
  if (!e.result.is_null()) {
    auto it = e.result.find("exit_status");
    exit = it != e.result.end() && it->is_number_integer() ? std::to_string(it->get<int>()) : "ran";
  }
  std::string row =
      fmt::format("{:<14}  {:<13}  {:<8}  {:>4}  {:<16}  {}", shortTime(str(d, "time")),
                  str(d, "decision"), str(d, "risk"), exit, str(d, "tool"),
                  oneLine(whatRan(d.value("params", json::OrderedJson()))));
  return text::truncateToWidth(row, width);
}

std::string AuditView::HandleKey(std::string_view key) {
  const int count = static_cast<int>(entries_.size());
  // In detail mode scrolling has no upper bound here; renderDetail clamps it to the record's
  // length.
  if (detail_) {
    if (key == "esc" || key == "q" || key == "enter" || key == "backspace") {
      detail_ = false;
    } else if (key == "down" || key == "j") {
      ++detailScroll_;
    } else if (key == "up" || key == "k") {
      detailScroll_ = std::max(detailScroll_ - 1, 0);
    } else if (key == "ctrl+c") {
      return "close";
    }
    return "";
  }
  if (key == "esc" || key == "q" || key == "ctrl+c") return "close";
  if (key == "up" || key == "k") selected_ = std::max(selected_ - 1, 0);
  // With no entries the bound is max(count-1, 0) = 0, so selected_ stays 0.
  if (key == "down" || key == "j") selected_ = std::min(selected_ + 1, std::max(count - 1, 0));
  if (key == "pgup") selected_ = std::max(selected_ - listHeight(), 0);
  if (key == "pgdown") selected_ = std::min(selected_ + listHeight(), std::max(count - 1, 0));
  if (key == "home") selected_ = 0;
  if (key == "end") selected_ = std::max(count - 1, 0);
  if (key == "enter" && count > 0) {
    detail_ = true;
    detailScroll_ = 0;
  }
  // Scroll follows the selection: with listHeight 3 and scroll 0, selecting row 3 sets scroll to
  // 1, so rows 1 to 3 show.
  if (selected_ < scroll_) scroll_ = selected_;
  if (selected_ >= scroll_ + listHeight()) scroll_ = selected_ - listHeight() + 1;
  return "";
}

std::string AuditView::renderDetail() const {
  // Only reached while entries_ is non-empty, because Render checks that before calling.
  const auto& e = entries_[static_cast<size_t>(selected_)];
  std::vector<std::string> lines = {tui::Style().bold().render("Audit record") + "  (Esc: back)",
                                    ""};
  for (auto& l : text::splitLines(json::dump(e.decision, 2))) {
    lines.push_back(text::truncateToWidth(l, width_));
  }
  // The result line repeats the decision; only what it adds is shown.
  if (!e.result.is_null() && e.result != e.decision) {
    lines.push_back("result:");
    for (const char* key :
         {"time", "exit_status", "duration_ms", "output_bytes", "output_sha256"}) {
      if (auto it = e.result.find(key); it != e.result.end()) {
        lines.push_back(
            text::truncateToWidth(fmt::format("  {}: {}", key, json::dump(*it)), width_));
      }
    }
  }
  int room = height_ - 2;
  // Clamps scrolling so that the last page stays full: 30 lines with room 20 gives from at most
  // 10.
  int from = std::min(detailScroll_, std::max(static_cast<int>(lines.size()) - room, 0));
  std::vector<std::string> shown(
      lines.begin() + from,
      lines.begin() + std::min<size_t>(lines.size(), static_cast<size_t>(from + room)));
  return text::join(shown, "\n");
}

std::string AuditView::Render() const {
  if (!visible_) return "";
  if (detail_ && !entries_.empty()) return renderDetail();
  std::vector<std::string> lines;
  lines.push_back(tui::Style().bold().render("Audit trail of this host") + "  " +
                  tui::Style().foreground("245").render(source_));
  lines.push_back(tui::Style().foreground("245").render(
      text::truncateToWidth(fmt::format("{:<14}  {:<13}  {:<8}  {:>4}  {:<16}  {}", "time",
                                        "decision", "risk", "exit", "tool", "call"),
                            width_)));
  if (entries_.empty()) lines.push_back("No audit records yet.");
  int end = std::min(scroll_ + listHeight(), static_cast<int>(entries_.size()));
  for (int i = scroll_; i < end; ++i) {
    // Two columns fewer leave room for the selection marker or the two-space indent.
    std::string row = rowText(entries_[static_cast<size_t>(i)], width_ - 2);
    lines.push_back(i == selected_ ? tui::Style().foreground("81").bold().render("> " + row)
                                   : "  " + row);
  }
  lines.emplace_back();
  lines.push_back(
      tui::Style().foreground("245").render("↑↓ move · Enter: whole record · Esc: close"));
  return text::join(lines, "\n");
}

}  // namespace tovi::ui
