// The commands typed so far, and browsing them with Up and Down from the editor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::ui {

class CommandHistory {
 public:
  // As many as are read from the shell's history file at start-up.
  static constexpr size_t kDefaultMaxSize = 1000;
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

  // Puts entries read elsewhere (the shell's history file) before the ones typed here.
  void preload(const std::vector<std::string>& older);

  // Reverse incremental search, as Ctrl+R in bash: the newest entry holding the query,
  // then older ones. The editor's text is kept to be given back on cancel.
  void startSearch(const std::string& draft);
  bool searching() const { return searching_; }
  const std::string& query() const { return query_; }
  // The entry found for the query; nothing when none holds it.
  std::optional<std::string> match() const;
  void searchAppend(std::string_view text);
  void searchBackspace();
  void searchOlder();
  // Ends the search: the match (accept) or the text the editor had before.
  std::string endSearch(bool accept);

  // -1 while not browsing.
  int index() const { return index_; }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  size_t maxSize_;
  int index_ = -1;
  std::string draft_;

  void findFrom(size_t before);
  bool searching_ = false;
  std::string query_;
  std::string searchDraft_;
  std::optional<size_t> match_;
  size_t searchFrom_ = 0;  // the match is the newest holding the query below this index
};

// The shell's history file: $HISTFILE, or ~/.bash_history in home.
std::string historyFilePath(const std::string& home);
// The last max entries of a bash history file (timestamp comment lines left out); empty
// when it cannot be read.
std::vector<std::string> readHistoryFile(const std::string& path,
                                         size_t max = CommandHistory::kDefaultMaxSize);

}  // namespace tovi::ui
