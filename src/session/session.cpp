#include "session/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/format.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/sys.h"
#include "base/text.h"

namespace tovi::session {
namespace fs = std::filesystem;
using json::Json;
using json::OrderedJson;

namespace {

logger::ModuleLogger moduleLog{"session"};

// Session files hold conversations and tool output, which may include secrets: the
// directory and its files are for their owner only.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

using json::FieldReader;

Error describe(const json::Mismatch& m) {
  if (m.key.empty()) {
    return Error(
        fmt::format("cannot read {}: expected an object, got {}", m.where, m.got.type_name()));
  }
  if (m.expected == json::Expected::Integer && m.got.is_number_integer()) {
    return Error(
        fmt::format("cannot read {}: field \"{}\" must be an integer from {} to {}, got {}",
                    m.where, m.key, m.min, m.max, json::dump(m.got)));
  }
  return Error(fmt::format("cannot read {}: field \"{}\" must be {}, got {}", m.where, m.key,
                           json::expectedText(m.expected), m.got.type_name()));
}

// Keys of stored records match in any letter case, as the stored conversation's do; an
// integer must be written as one.
constexpr json::ReadRules kRules{describe, false, true};

Error readTime(FieldReader& r, std::string_view key, TimePoint& out) {
  std::string text;
  if (Error err = r.read(key, text).error()) return err;
  if (text.empty()) return {};
  auto t = parseTime(text);
  if (!t) return t.error();
  out = *t;
  return {};
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("open {}: {}", path, sys::errnoText(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error(fmt::format("read {}: {}", path, sys::errnoText(errno)));
  return ss.str();
}

OrderedJson summaryJSON(const SessionSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["id"] = s.ID;
  out["title"] = s.Title;
  out["created_at"] = formatTime(s.CreatedAt);
  out["updated_at"] = formatTime(s.UpdatedAt);
  out["message_count"] = s.MessageCount;
  return out;
}

Result<SessionSummary> summaryFromJSON(const Json& v) {
  SessionSummary s;
  auto r = FieldReader::record(v, kRules, "session summary");
  r.read("id", s.ID).read("title", s.Title);
  if (Error e = readTime(r, "created_at", s.CreatedAt)) return e;
  if (Error e = readTime(r, "updated_at", s.UpdatedAt)) return e;
  if (Error e = r.read("message_count", s.MessageCount, 0, INT_MAX).error()) return e;
  return s;
}

SessionSummary summaryOf(const Session& s) {
  return SessionSummary{s.ID, s.Title, s.CreatedAt, s.UpdatedAt,
                        static_cast<int>(s.Messages.size())};
}

void sortNewestFirst(std::vector<SessionSummary>& entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const SessionSummary& a, const SessionSummary& b) { return a.UpdatedAt > b.UpdatedAt; });
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

std::string GetDefaultSessionDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return (fs::path(xdg) / "tovi_agent" / "sessions").lexically_normal().string();
  const char* home = std::getenv("HOME");
  if (home && *home) {
    return (fs::path(home) / ".local" / "share" / "tovi_agent" / "sessions")
        .lexically_normal()
        .string();
  }
  return "/tmp/tovi_agent/sessions";
}

std::string generateTitle(const std::vector<llm::Content>& messages) {
  for (const auto& m : messages) {
    if (m.Role != "user") continue;
    for (const auto& p : m.Parts) {
      if (p.Text.empty()) continue;
      std::string text = trimSpace(p.Text);
      if (text.size() <= 50) return text;
      size_t cut = 47;
      // Step back over continuation bytes so the cut never splits a character.
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      return text.substr(0, cut) + "...";
    }
  }
  return NewSessionTitle;
}

namespace {

OrderedJson sessionJson(const Session& s) {
  OrderedJson out = OrderedJson::object();
  out["id"] = s.ID;
  out["title"] = s.Title;
  out["created_at"] = formatTime(s.CreatedAt);
  out["updated_at"] = formatTime(s.UpdatedAt);
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : s.Messages) messages.push_back(llm::contentToJson(m));
  out["messages"] = std::move(messages);
  return out;
}

// The stored form below is written as marshalSession writes it (an indent of 2), but from
// the conversation itself: its texts, which may be megabytes, are escaped straight into
// the file instead of being copied into a JSON value first.
std::string pad(int depth) {
  return std::string(static_cast<size_t>(depth), ' ');
}

void writePart(json::Writer& w, const llm::Part& part, int depth) {
  if (part.Text.empty()) {
    w.raw(json::dump(llm::partToJson(part), 2, depth));
    return;
  }
  // "text" is a part's first field; the others follow it as the part's own value has them.
  llm::Part others = part;
  others.Text = {};
  w.raw("{\n" + pad(depth + 2) + "\"text\": ");
  w.string(part.Text);
  OrderedJson rest = llm::partToJson(others);
  if (rest.empty()) {
    w.raw("\n" + pad(depth) + "}");
    return;
  }
  std::string tail = json::dump(rest, 2, depth);
  w.raw(",");
  w.raw(std::string_view(tail).substr(1));  // after its opening brace
}

void writeContent(json::Writer& w, const llm::Content& content, int depth) {
  w.raw("{\n" + pad(depth + 2) + "\"Role\": ");
  w.string(content.Role);
  w.raw(",\n" + pad(depth + 2) + "\"Parts\": ");
  if (content.Parts.empty()) {
    w.raw("[]");
  } else {
    for (size_t i = 0; i < content.Parts.size(); ++i) {
      w.raw((i == 0 ? "[\n" : ",\n") + pad(depth + 4));
      writePart(w, content.Parts[i], depth + 4);
    }
    w.raw("\n" + pad(depth + 2) + "]");
  }
  w.raw("\n" + pad(depth) + "}");
}

Error writeSession(const Session& s, const std::function<Error(std::string_view)>& write) {
  json::Writer w(write);
  w.raw("{\n  \"id\": ");
  w.string(s.ID);
  w.raw(",\n  \"title\": ");
  w.string(s.Title);
  w.raw(",\n  \"created_at\": ");
  w.string(formatTime(s.CreatedAt));
  w.raw(",\n  \"updated_at\": ");
  w.string(formatTime(s.UpdatedAt));
  w.raw(",\n  \"messages\": ");
  if (s.Messages.empty()) {
    w.raw("[]");
  } else {
    for (size_t i = 0; i < s.Messages.size(); ++i) {
      w.raw(i == 0 ? "[\n    " : ",\n    ");
      writeContent(w, s.Messages[i], 4);
    }
    w.raw("\n  ]");
  }
  w.raw("\n}");
  return w.finish();
}

Error writeSessionFile(const std::string& path, const Session& s) {
  return sys::writeFileAtomicWith(path, kFileMode, [&s](int fd) {
    return writeSession(s, [fd](std::string_view piece) { return sys::writeAll(fd, piece); });
  });
}

}  // namespace

std::string marshalSession(const Session& s) {
  return json::dump(sessionJson(s), 2);
}

Result<Session> unmarshalSession(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  Session s;
  auto r = FieldReader::record(*parsed, kRules, "session");
  r.read("id", s.ID).read("title", s.Title);
  if (Error e = readTime(r, "created_at", s.CreatedAt)) return e;
  if (Error e = readTime(r, "updated_at", s.UpdatedAt)) return e;
  if (const Json* msgs = r.array("messages")) {
    for (const auto& m : *msgs) {
      auto c = llm::contentFromJson(m);
      if (!c) return c.error();
      s.Messages.push_back(std::move(*c));
    }
  }
  if (r.error()) return r.error();
  return s;
}

std::string marshalIndex(const SessionIndex& index) {
  OrderedJson out = OrderedJson::object();
  OrderedJson sessions = OrderedJson::array();
  for (const auto& s : index.Sessions) sessions.push_back(summaryJSON(s));
  out["sessions"] = std::move(sessions);
  out["current_session"] = index.CurrentSession;
  return json::dump(out, 2);
}

Result<SessionIndex> unmarshalIndex(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  SessionIndex index;
  auto r = FieldReader::record(*parsed, kRules, "session index");
  if (const Json* list = r.array("sessions")) {
    for (const auto& entry : *list) {
      auto s = summaryFromJSON(entry);
      if (!s) return s.error();
      index.Sessions.push_back(std::move(*s));
    }
  }
  if (Error e = r.read("current_session", index.CurrentSession).error()) return e;
  return index;
}

Result<std::unique_ptr<Manager>> Manager::NewManager(const std::string& dir, Clock clock) {
  std::string path = dir.empty() ? GetDefaultSessionDir() : dir;
  std::error_code ec;
  bool existed = fs::is_directory(path, ec);
  if (!existed) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec)
      return wrap("failed to create session directory",
                  Error(fmt::format("mkdir {}: {}", parent.string(), ec.message())));
    if (::mkdir(path.c_str(), kDirMode) != 0 && errno != EEXIST) {
      return wrap("failed to create session directory",
                  Error(fmt::format("mkdir {}: {}", path, sys::errnoText(errno))));
    }
    if (!fs::is_directory(path, ec)) {
      return wrap("failed to create session directory",
                  Error(fmt::format("mkdir {}: not a directory", path)));
    }
  }
  if (!clock) clock = [] { return TimePoint(std::chrono::system_clock::now()); };
  std::unique_ptr<Manager> m(new Manager(path, std::move(clock)));
  m->index = m->readIndex();
  return m;
}

namespace {

// Holds flock on the session directory itself: every instance sharing the directory
// rereads, changes and rewrites the index under it, so none writes back a stale list.
// The lock needs no file of its own and ends with the descriptor, even if the holder dies.
class DirLock {
 public:
  explicit DirLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      moduleLog.Warn("Cannot open {} to lock the session index: {}", dir, sys::errnoText(errno));
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // A file system without locks still gets its index written, as before.
      moduleLog.Warn("Cannot lock the session index in {}: {}", dir, sys::errnoText(errno));
      break;
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

// Lists the session in the index, or refreshes its entry.
void upsertSummary(SessionIndex& idx, const Session& session) {
  SessionSummary summary = summaryOf(session);
  auto it = std::find_if(idx.Sessions.begin(), idx.Sessions.end(),
                         [&](const SessionSummary& s) { return s.ID == session.ID; });
  if (it != idx.Sessions.end()) {
    *it = std::move(summary);
  } else {
    idx.Sessions.push_back(std::move(summary));
  }
}

}  // namespace

// The index as it is on disk, made to agree with the session files beside it: entries
// whose file is gone are dropped, and files it does not list (written by an instance that
// lost the race before locking existed, or listed in an index that was lost or broken)
// are read and listed. The index is only a cache of the files.
SessionIndex Manager::readIndex(std::string_view known) const {
  SessionIndex idx;
  std::string path = (fs::path(sessionDir) / "index.json").string();
  if (auto text = readFile(path)) {
    if (auto parsed = unmarshalIndex(*text)) {
      idx = std::move(*parsed);
    } else {
      moduleLog.Warn("Failed to load session index, rebuilding it from the session files: {}",
                 parsed.error().message());
    }
  } else if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) {
    moduleLog.Warn("Failed to read session index, rebuilding it from the session files: {}",
               text.error().message());
  }

  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(sessionDir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".json" || p.filename() == "index.json") continue;
    files.push_back(p.stem().string());
  }
  if (ec) return idx;  // the directory cannot be read: the index is all there is
  std::sort(files.begin(), files.end());
  auto onDisk = [&](const std::string& id) {
    return std::binary_search(files.begin(), files.end(), id);
  };
  std::erase_if(idx.Sessions, [&](const SessionSummary& s) { return !onDisk(s.ID); });
  std::set<std::string> listed;
  for (const auto& s : idx.Sessions) listed.insert(s.ID);
  size_t added = 0;
  for (const auto& id : files) {
    if (listed.count(id) || id == known) continue;
    auto text = readFile(sessionPath(id));
    if (!text) continue;
    auto s = unmarshalSession(*text);
    if (!s || s->ID != id) continue;
    idx.Sessions.push_back(summaryOf(*s));
    ++added;
  }
  if (added) moduleLog.Info("Listed {} session files the index did not list", added);
  sortNewestFirst(idx.Sessions);
  return idx;
}

Error Manager::updateIndex(const std::function<void(SessionIndex&)>& change,
                           std::string_view known) {
  DirLock lock(sessionDir);
  SessionIndex idx = readIndex(known);
  idx.CurrentSession = index.CurrentSession;
  change(idx);
  sortNewestFirst(idx.Sessions);
  index = std::move(idx);
  return sys::writeFileAtomic((fs::path(sessionDir) / "index.json").string(), marshalIndex(index),
                              kFileMode);
}

std::string Manager::sessionPath(const std::string& id) const {
  return (fs::path(sessionDir) / (id + ".json")).string();
}

namespace {
// Identifiers become file names: nothing that could name another file is accepted.
Error checkID(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id == "index" ||
      id.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Error(fmt::format("invalid session id: {}", quote(id)));
  }
  return {};
}
}  // namespace

std::string Manager::generateSessionID() {
  TimePoint now = clock();
  // Two sessions started within the same clock tick still get distinct files, and so
  // does a session of another instance sharing the directory that saved under this time.
  if (now <= lastIDTime) now = lastIDTime + std::chrono::nanoseconds(1);
  std::error_code ec;
  while (fs::exists(sessionPath(sessionIDFor(now)), ec)) now += std::chrono::nanoseconds(1);
  lastIDTime = now;
  return sessionIDFor(now);
}

Session Manager::NewSession() {
  std::lock_guard writing(writeMu);
  std::unique_lock lock(mu);
  if (currentSession) {
    moduleLog.Debug("NewSession: current session {} has {} messages", currentSession->ID,
                currentSession->Messages.size());
    if (!currentSession->Messages.empty()) {
      moduleLog.Info("NewSession: saving current session {} before creating new", currentSession->ID);
      if (Error err = saveSessionLocked(*currentSession)) {
        moduleLog.Warn("NewSession: saving session {} failed: {}", currentSession->ID, err.message());
      }
    }
  }
  TimePoint now = clock();
  Session s{generateSessionID(), NewSessionTitle, now, now, {}};
  currentSession = s;
  index.CurrentSession = s.ID;
  moduleLog.Info("Created new session: {} (not saved yet - waiting for content)", s.ID);
  return s;
}

Result<Session> Manager::loadSessionLocked(const std::string& id) {
  if (Error err = checkID(id)) return err;
  auto text = readFile(sessionPath(id));
  if (!text) return text.error();
  return unmarshalSession(*text);
}

Result<Session> Manager::LoadSession(const std::string& id) {
  std::lock_guard writing(writeMu);
  std::unique_lock lock(mu);
  if (currentSession && !currentSession->Messages.empty()) {
    if (Error err = saveSessionLocked(*currentSession)) {
      moduleLog.Warn("LoadSession: saving session {} failed: {}", currentSession->ID, err.message());
    }
  }
  auto loaded = loadSessionLocked(id);
  if (!loaded) return loaded.error();
  currentSession = *loaded;
  index.CurrentSession = id;
  if (Error err = updateIndex([](SessionIndex&) {}))
    moduleLog.Warn("LoadSession: saving index failed: {}", err.message());
  moduleLog.Info("Loaded session: {}", id);
  return *loaded;
}

Error Manager::SaveSession(const std::string& id) {
  // Files are written in the order their snapshots were taken, so the newest state is the
  // one left on disk; the data lock is held only for the snapshot, so a large session
  // never holds up readers (the interface) while it is written.
  std::lock_guard writing(writeMu);
  Session snapshot;
  {
    std::unique_lock lock(mu);
    if (!currentSession) {
      moduleLog.Debug("SaveSession: no current session");
      return {};
    }
    if (!id.empty() && currentSession->ID != id) {
      moduleLog.Debug("SaveSession: {} is no longer in use", id);
      return {};
    }
    if (currentSession->Messages.empty()) {
      moduleLog.Debug("SaveSession: skipping empty session {}", currentSession->ID);
      return {};
    }
    moduleLog.Debug("SaveSession: saving session {} with {} messages", currentSession->ID,
                currentSession->Messages.size());
    if (Error err = checkID(currentSession->ID)) return err;
    if (currentSession->Title == NewSessionTitle) {
      currentSession->Title = generateTitle(currentSession->Messages);
    }
    // UpdatedAt moves only when the conversation changes (SetMessages): saving a session
    // that was merely loaded keeps the time it was last talked in.
    snapshot = *currentSession;
  }
  if (Error err = writeSessionFile(sessionPath(snapshot.ID), snapshot)) return err;
  std::unique_lock lock(mu);
  Error err = updateIndex([&](SessionIndex& idx) { upsertSummary(idx, snapshot); }, snapshot.ID);
  moduleLog.Debug("SaveSession: updated index, now has {} sessions", index.Sessions.size());
  return err;
}

Error Manager::saveSessionLocked(Session& session) {
  moduleLog.Debug("saveSessionLocked: saving session {} with {} messages", session.ID,
              session.Messages.size());
  if (Error err = checkID(session.ID)) return err;
  if (session.Title == NewSessionTitle && !session.Messages.empty()) {
    session.Title = generateTitle(session.Messages);
  }
  // UpdatedAt moves only when the conversation changes (SetMessages): saving a session
  // that was merely loaded keeps the time it was last talked in.
  if (Error err = writeSessionFile(sessionPath(session.ID), session)) return err;
  Error err = updateIndex([&](SessionIndex& idx) { upsertSummary(idx, session); }, session.ID);
  moduleLog.Debug("saveSessionLocked: updated index, now has {} sessions", index.Sessions.size());
  return err;
}

void Manager::SetMessages(std::vector<llm::Content> messages) {
  std::unique_lock lock(mu);
  if (!currentSession) {
    moduleLog.Warn("SetMessages: no current session");
    return;
  }
  moduleLog.Debug("SetMessages: setting {} messages to session {} (was {})", messages.size(),
              currentSession->ID, currentSession->Messages.size());
  if (messages == currentSession->Messages) return;
  currentSession->Messages = std::move(messages);
  currentSession->UpdatedAt = clock();
  if (currentSession->Title == NewSessionTitle && !currentSession->Messages.empty()) {
    currentSession->Title = generateTitle(currentSession->Messages);
  }
}

// Read from disk each time: other instances sharing the directory add and delete
// sessions too.
std::vector<SessionSummary> Manager::ListSessions() const {
  std::shared_lock lock(mu);
  return readIndex().Sessions;
}

Error Manager::DeleteSession(const std::string& id) {
  std::lock_guard writing(writeMu);
  std::unique_lock lock(mu);
  if (Error err = checkID(id)) return err;
  std::string path = sessionPath(id);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error(fmt::format("remove {}: {}", path, sys::errnoText(errno)));
  }
  if (currentSession && currentSession->ID == id) {
    currentSession.reset();
    index.CurrentSession.clear();
  }
  moduleLog.Info("Deleted session: {}", id);
  return updateIndex([&](SessionIndex& idx) {
    std::erase_if(idx.Sessions, [&](const SessionSummary& s) { return s.ID == id; });
  });
}

Error Manager::DeleteAllSessions() {
  std::lock_guard writing(writeMu);
  std::unique_lock lock(mu);
  currentSession.reset();
  index.CurrentSession.clear();
  // Whatever the index lists now, other instances' sessions included: the user asked
  // for all of them.
  Error err = updateIndex([&](SessionIndex& idx) {
    for (const auto& s : idx.Sessions) {
      if (checkID(s.ID)) continue;
      ::unlink(sessionPath(s.ID).c_str());
    }
    idx.Sessions.clear();
  });
  moduleLog.Info("Deleted all sessions");
  return err;
}

std::string Manager::GetCurrentSessionID() const {
  std::shared_lock lock(mu);
  return currentSession ? currentSession->ID : std::string();
}

std::optional<Session> Manager::CurrentSession() const {
  std::shared_lock lock(mu);
  return currentSession;
}

Error Manager::Close() {
  return SaveSession();
}

}  // namespace tovi::session
