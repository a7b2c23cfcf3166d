/*
 * Keeps the typed command lines, oldest first, within maxSize_, and offers two ways of walking
 * them from the editor: Up and Down browsing, tracked by index_ and draft_, and a reverse
 * incremental search, tracked by query_, match_ and searchFrom_. add and preload both trim lines,
 * drop blank ones and adjacent repeats, and cut the oldest entries past the limit. A search runs
 * from startSearch through searchAppend, searchBackspace and searchOlder to endSearch, which
 * clears its state. readHistoryFile reads the lines that preload takes.
 */
#include "ui/command_history.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "base/text.h"

namespace tovi::ui {

bool CommandHistory::add(const std::string& raw) {
  std::string text = text::trimSpace(raw);
  if (text.empty()) return false;
  // Only the newest entry is compared, so "ls", "pwd", "ls" keeps all three.
  if (!entries_.empty() && entries_.back() == text) return false;
  entries_.push_back(std::move(text));
  if (entries_.size() > maxSize_) {
    // Erasing from the front keeps the newest maxSize_: with a limit of 1000, the 1001st add drops
    // the oldest entry.
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(maxSize_));
  }
  return true;
}

std::optional<std::string> CommandHistory::up(const std::string& current) {
  if (entries_.empty()) return std::nullopt;
  // The first Up saves the editor's text and starts at the newest entry.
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
  // Steps toward the newest entry; one step past it ends browsing and gives back the saved draft.
  if (index_ < static_cast<int>(entries_.size()) - 1) {
    ++index_;
    return entries_[static_cast<size_t>(index_)];
  }
  index_ = -1;
  // The draft is moved out and then cleared, because the contents of a moved-from string are
  // unspecified.
  std::string draft = std::move(draft_);
  draft_.clear();
  return draft;
}

void CommandHistory::resetNavigation() {
  index_ = -1;
  draft_.clear();
}

void CommandHistory::preload(const std::vector<std::string>& older) {
  std::vector<std::string> all;
  for (const auto& raw : older) {
    std::string text = text::trimSpace(raw);
    // Adjacent repeats are collapsed only within older; a repeat across the join with the entries
    // typed here is kept.
    if (!text.empty() && (all.empty() || all.back() != text)) all.push_back(std::move(text));
  }
  for (auto& e : entries_) all.push_back(std::move(e));
  if (all.size() > maxSize_) {
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(maxSize_));
  }
  entries_ = std::move(all);
  resetNavigation();
}

void CommandHistory::startSearch(const std::string& draft) {
  searching_ = true;
  query_.clear();
  searchDraft_ = draft;
  match_.reset();
  // Starting at size() makes the first lookup cover every entry.
  searchFrom_ = entries_.size();
}

std::optional<std::string> CommandHistory::match() const {
  if (!match_) return std::nullopt;
  return entries_[*match_];
}

void CommandHistory::findFrom(size_t before) {
  // before is exclusive: with before 3, the loop checks 2, 1, then 0. An empty query is found in
  // any entry, so it matches the newest.
  for (size_t i = std::min(before, entries_.size()); i > 0; --i) {
    if (entries_[i - 1].find(query_) != std::string::npos) {
      match_ = i - 1;
      return;
    }
  }
  match_.reset();
}

void CommandHistory::searchAppend(std::string_view text) {
  query_ += text;
  // A longer query still matches the entry shown when that holds it; otherwise an older one.
  findFrom(match_ ? *match_ + 1 : searchFrom_);
}

void CommandHistory::searchBackspace() {
  if (query_.empty()) return;
  // Steps back over UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" goes whole.
  size_t cut = query_.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(query_[cut]) & 0xC0) == 0x80) --cut;
  query_.resize(cut);
  // A shorter query may match newer entries again, so the search restarts from the newest.
  searchFrom_ = entries_.size();
  if (query_.empty()) {
    match_.reset();
  } else {
    findFrom(searchFrom_);
  }
}

void CommandHistory::searchOlder() {
  // Without a query or a current match there is nothing older to move to.
  if (query_.empty() || !match_) return;
  size_t current = *match_;
  findFrom(current);
  // No older one: the match stays, as bash keeps it.
  if (!match_) match_ = current;
}

std::string CommandHistory::endSearch(bool accept) {
  searching_ = false;
  std::string out = accept && match_ ? entries_[*match_] : searchDraft_;
  if (accept && !match_ && !query_.empty()) out = searchDraft_;
  query_.clear();
  match_.reset();
  searchDraft_.clear();
  return out;
}

std::string historyFilePath(const std::string& home) {
  const char* env = std::getenv("HISTFILE");
  // A non-empty $HISTFILE wins even when home is empty.
  if (env && *env) return env;
  // An empty path is read by readHistoryFile as nothing to read.
  if (home.empty()) return "";
  return home + "/.bash_history";
}

std::vector<std::string> readHistoryFile(const std::string& path, size_t max) {
  std::vector<std::string> out;
  if (path.empty() || max == 0) return out;
  // Never block start-up on a FIFO or a device named by $HISTFILE.
  std::error_code ec;
  // The error_code overload does not throw, and a missing file counts as not regular.
  if (!std::filesystem::is_regular_file(path, ec)) return out;
  std::ifstream in(path);
  if (!in) return out;
  std::deque<std::string> last;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return of files written with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // With HISTTIMEFORMAT set, bash writes "#<seconds>" before each entry.
    if (line.size() > 1 && line[0] == '#' &&
        line.find_first_not_of("0123456789", 1) == std::string::npos)
      continue;
    // Kept lines are not trimmed here; preload trims them.
    if (text::trimSpace(line).empty()) continue;
    last.push_back(std::move(line));
    // The deque holds at most max lines while reading, so a huge file costs no more memory than
    // that.
    if (last.size() > max) last.pop_front();
  }
  out.assign(std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
  return out;
}

}  // namespace tovi::ui
