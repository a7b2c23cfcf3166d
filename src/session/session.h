// Stored conversations: one JSON file per session plus an index that lists them, in a
// directory private to the user. Calls come from the interface's event loop, except
// SaveSession, which the interface runs in the background: it writes the session file
// outside the data lock, so the loop's reads never wait for the disk. Several instances may
// share the directory: each rewrites the index only under a lock on the directory, after
// rereading it, and a listing always agrees with the session files on disk.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "llm/types.h"
#include "logger/logger.h"
#include "session/stored_time.h"

namespace tovi::session {

struct Session {
  std::string ID;
  std::string Title;
  TimePoint CreatedAt;
  TimePoint UpdatedAt;
  std::vector<llm::Content> Messages;
};

struct SessionSummary {
  std::string ID;
  std::string Title;
  TimePoint CreatedAt;
  TimePoint UpdatedAt;
  int MessageCount = 0;

  bool operator==(const SessionSummary&) const = default;
};

struct SessionIndex {
  std::vector<SessionSummary> Sessions;  // newest UpdatedAt first after every save
  std::string CurrentSession;
};

inline constexpr const char* NewSessionTitle = "New Session";

// $XDG_DATA_HOME/tovi_agent/sessions, else ~/.local/share/tovi_agent/sessions, else
// /tmp/tovi_agent/sessions.
std::string GetDefaultSessionDir();

// The title of a conversation: its first user text, trimmed, cut to 47 bytes plus
// "..." (never inside a character) when longer than 50 bytes.
std::string generateTitle(const std::vector<llm::Content>& messages);

// The stored forms, exposed for the store's own tests and for the history view.
std::string marshalSession(const Session& session);
Result<Session> unmarshalSession(std::string_view text);
std::string marshalIndex(const SessionIndex& index);
Result<SessionIndex> unmarshalIndex(std::string_view text);

void SetLogger(const logger::Logger& base);

class Manager {
 public:
  using Clock = std::function<TimePoint()>;

  // dir empty: GetDefaultSessionDir(). clock empty: the system clock.
  static Result<std::unique_ptr<Manager>> NewManager(const std::string& dir, Clock clock = {});

  Session NewSession();
  Result<Session> LoadSession(const std::string& id);
  // With id, only if that is still the session in use: a save queued before the user
  // switched sessions must not touch the one switched to (the switch saved the old one).
  [[nodiscard]] Error SaveSession(const std::string& id = "");
  void SetMessages(std::vector<llm::Content> messages);
  std::vector<SessionSummary> ListSessions() const;
  [[nodiscard]] Error DeleteSession(const std::string& id);
  [[nodiscard]] Error DeleteAllSessions();
  std::string GetCurrentSessionID() const;
  // A copy of the session in use, if any.
  std::optional<Session> CurrentSession() const;
  [[nodiscard]] Error Close();

  const std::string& dir() const { return sessionDir; }

 private:
  Manager(std::string dir, Clock clock) : sessionDir(std::move(dir)), clock(std::move(clock)) {}

  // known: a session the caller is about to list itself, whose file need not be read.
  SessionIndex readIndex(std::string_view known = {}) const;
  // Rereads the index under the directory's lock, applies change and writes it back.
  Error updateIndex(const std::function<void(SessionIndex&)>& change,
                    std::string_view known = {});
  Result<Session> loadSessionLocked(const std::string& id);
  Error saveSessionLocked(Session& session);
  std::string generateSessionID();
  std::string sessionPath(const std::string& id) const;

  // Taken before mu by everything that writes files, so that writes follow one another
  // in the order of the states they write.
  std::mutex writeMu;
  mutable std::shared_mutex mu;
  std::string sessionDir;
  std::optional<Session> currentSession;
  SessionIndex index;
  Clock clock;
  TimePoint lastIDTime{};
};

}  // namespace tovi::session
