/*
 * Exercises the session store. It covers how stored times and titles are formatted and parsed, the
 * exact bytes of session and index files, and strict field checks on reading. It also covers
 * Manager across saves, loads, deletions, concurrent threads and two managers sharing one
 * directory. Most tests build a Manager on a TempDir with SteppingClock, so successive saves get
 * later times, then read the files back with slurp or unmarshalIndex to see what reached disk.
 * ZoneGuard pins TZ for the local-time checks; flock and RLIMIT_FSIZE make the store wait for a
 * lock or fail a write.
 */
#include "session/session.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovi::session {
namespace {

using tovi::testing::TempDir;
using namespace std::chrono;

// Fixed local zone (+01:30) so stored texts are the same on every machine.
class ZoneGuard {
 public:
  // Saves the previous TZ, if any, so the destructor restores exactly that value or unsets it;
  // tzset makes local-time conversion see the change at once.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Guards nest. In the first time test the inner UTC guard is destroyed first, putting back the
  // +01:30 zone before the outer guard restores the original.
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Unix seconds plus nanoseconds; negative seconds give times before 1970.
TimePoint at(int64_t unixSeconds, int64_t nanos = 0) {
  return TimePoint(seconds(unixSeconds)) + nanoseconds(nanos);
}

// A clock that moves one second per reading, so every save has a later time.
struct SteppingClock {
  // Shared, so every copy of the clock, including the one handed to Manager, advances the same
  // reading even though the call operator is const.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(at(1767706910, 123456789));
  TimePoint operator()() const {
    *now += seconds(1);
    return *now;
  }
};

// A single-part text message with the given role, the smallest Content the store handles.
llm::Content text(const std::string& role, const std::string& t) {
  llm::Content c;
  c.Role = role;
  llm::Part p;
  p.Text = t;
  c.Parts.push_back(p);
  return c;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps only the permission bits, for comparison with 0700 and 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(StoredTime, FormatsLocalTimeWithTrimmedFraction) {
  // POSIX TZ offsets have the reverse sign, so TST-01:30 is an hour and a half east of UTC;
  // 13:41:50 UTC prints as 15:11:50+01:30.
  ZoneGuard zone("TST-01:30");
  struct Case {
    TimePoint t;
    const char* want;
  } cases[] = {
      {at(1767706910, 123456789), "2026-01-06T15:11:50.123456789+01:30"},
      {at(1767706910, 120000000), "2026-01-06T15:11:50.12+01:30"},
      {at(1767706910), "2026-01-06T15:11:50+01:30"},
  };
  for (const auto& c : cases) {
    // Trailing zeros are trimmed from the fraction: .120000000 becomes .12, and a whole second has
    // no fraction. Each text parses back to the same instant.
    EXPECT_EQ(formatTime(c.t), c.want);
    auto back = parseTime(c.want);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.t);
  }
  ZoneGuard utc("UTC0");
  // In UTC the offset is written as Z.
  EXPECT_EQ(formatTime(at(0)), "1970-01-01T00:00:00Z");
  // Session IDs use local time too, but keep all nine fraction digits.
  EXPECT_EQ(sessionIDFor(at(1767706910, 5)), "20260106_134150.000000005");
  // Refused: an empty text, a date alone, a time without a zone, month 13, a dot with no digits,
  // and an offset without a colon.
  for (const char* bad : {"", "2026-01-06", "2026-01-06T13:41:50", "2026-13-06T13:41:50Z",
                          "2026-01-06T13:41:50.Z", "2026-01-06T13:41:50+0100"}) {
    EXPECT_FALSE(parseTime(bad)) << bad;
  }
}

TEST(StoredTime, TimesBeyondTheNanosecondRangeAreClamped) {
  ZoneGuard utc("UTC0");
  // Years 1 and 9999 lie outside what a 64-bit nanosecond count holds (about 292 years either side
  // of 1970), so parsing clamps them instead of failing; the checks bound them at about 285 years.
  auto first = parseTime("0001-01-01T00:00:00Z");
  auto last = parseTime("9999-12-31T23:59:59.999999999-23:59");
  ASSERT_TRUE(first && last);
  EXPECT_LT(*first, at(-9000000000));
  EXPECT_GT(*last, at(9000000000));
  // The clamped times are written and read back unchanged.
  for (TimePoint t : {*first, *last}) {
    // The clamped extremes still round-trip through formatTime.
    auto back = parseTime(formatTime(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t) << formatTime(t);
  }
}

TEST(Title, FirstUserTextTrimmedAndCut) {
  std::string fifty(50, 'a');
  std::string fiftyOne(51, 'b');
  // "é" is two bytes; placed so that byte 47 falls inside it.
  std::string multi = std::string(46, 'c') + "\xC3\xA9" + std::string(10, 'd');
  llm::Content toolOnly;
  toolOnly.Role = "user";
  toolOnly.Parts.push_back(llm::Part{});
  toolOnly.Parts.back().FunctionResponse = llm::FunctionResponse{"read_file", {}, "1"};
  // Cases: no user text gives the default title, and a user turn with only a function response is
  // skipped. Text is trimmed; 50 bytes fit, while 51 are cut to 47 plus "...". A cut that would
  // split the two-byte character backs off to 46. Whitespace alone gives an empty title, and role
  // matching is case-sensitive.
  struct Case {
    std::vector<llm::Content> messages;
    std::string want;
  } cases[] = {
      {{}, "New Session"},
      {{text("model", "hi")}, "New Session"},
      {{toolOnly, text("user", "  disk usage?  \n")}, "disk usage?"},
      {{text("user", fifty)}, fifty},
      {{text("user", fiftyOne)}, std::string(47, 'b') + "..."},
      {{text("user", multi)}, std::string(46, 'c') + "..."},
      {{text("user", "   ")}, ""},
      {{text("User", "wrong case"), text("user", "right")}, "right"},
  };
  for (const auto& c : cases) EXPECT_EQ(generateTitle(c.messages), c.want);
}

TEST(Store, WritesTheStoredFormsByteForByte) {
  ZoneGuard zone("TST-01:30");
  TempDir tmp;
  std::string dir = tmp.path("data/sessions");
  auto clockTime = std::make_shared<TimePoint>(at(1767706910, 123456789));
  // The clock returns whatever clockTime holds, so the test sets the save time by hand.
  auto m = Manager::NewManager(dir, [clockTime] { return *clockTime; });
  ASSERT_TRUE(m) << m.error().message();
  // The directory is created with mode 0700 but holds nothing until the first save.
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  Session s = (*m)->NewSession();
  // The ID is the creation time in local time.
  EXPECT_EQ(s.ID, "20260106_151150.123456789");
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a new session touches no file";
  *clockTime = at(1767706911, 500000000);
  (*m)->SetMessages({text("user", "is <a> & b?"), text("model", "yes")});
  ASSERT_FALSE((*m)->SaveSession());

  std::string sessionFile = dir + "/" + s.ID + ".json";
  EXPECT_EQ(slurp(sessionFile),
            "{\n"
            "  \"id\": \"20260106_151150.123456789\",\n"
            "  \"title\": \"is \\u003ca\\u003e \\u0026 b?\",\n"
            "  \"created_at\": \"2026-01-06T15:11:50.123456789+01:30\",\n"
            "  \"updated_at\": \"2026-01-06T15:11:51.5+01:30\",\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"Role\": \"user\",\n"
            "      \"Parts\": [\n"
            "        {\n"
            "          \"text\": \"is \\u003ca\\u003e \\u0026 b?\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"Role\": \"model\",\n"
            "      \"Parts\": [\n"
            "        {\n"
            "          \"text\": \"yes\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(slurp(dir + "/index.json"),
            "{\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"id\": \"20260106_151150.123456789\",\n"
            "      \"title\": \"is \\u003ca\\u003e \\u0026 b?\",\n"
            "      \"created_at\": \"2026-01-06T15:11:50.123456789+01:30\",\n"
            "      \"updated_at\": \"2026-01-06T15:11:51.5+01:30\",\n"
            "      \"message_count\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"current_session\": \"20260106_151150.123456789\"\n"
            "}");
  // Both files are readable and writable by the owner only.
  EXPECT_EQ(modeOf(sessionFile), 0600u);
  EXPECT_EQ(modeOf(dir + "/index.json"), 0600u);

  // Reading back gives the same session.
  auto again = Manager::NewManager(dir);
  ASSERT_TRUE(again);
  auto loaded = (*again)->LoadSession(s.ID);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Title, "is <a> & b?");
  EXPECT_EQ(loaded->CreatedAt, at(1767706910, 123456789));
  ASSERT_EQ(loaded->Messages.size(), 2u);
  EXPECT_EQ(loaded->Messages[1], text("model", "yes"));

  // A long conversation is written to the file in pieces, with the same bytes: escapes
  // across piece boundaries, other scripts, and bytes that are not UTF-8 (replaced).
  std::string big;
  // Each line holds an escaped character, the two-byte character and a lone \xff byte. Repeating
  // it past 300000 bytes makes the writer emit several pieces.
  for (int i = 0; big.size() < 300000; ++i) {
    big += "line " + std::to_string(i) + " <\xc3\xa9> & \"q\" \xff\n";
  }
  (*m)->SetMessages({text("user", "is <a> & b?"), text("model", big)});
  ASSERT_FALSE((*m)->SaveSession());
  auto current = (*m)->CurrentSession();
  ASSERT_TRUE(current);
  std::string written = slurp(sessionFile);
  EXPECT_GT(written.size(), 300000u);
  // The file written in pieces must equal marshalSession of the same session, byte for byte.
  EXPECT_EQ(written, marshalSession(*current));
  // The lone \xff byte is written as the replacement character.
  EXPECT_NE(written.find("\\u003c\xc3\xa9\\u003e \\u0026 \\\"q\\\" \xef\xbf\xbd\\n"),
            std::string::npos);

  // A text beside other fields of its part, parts without a text, a turn without parts.
  llm::Part mixed;
  mixed.Text = "see <this>";
  mixed.FunctionCall = llm::FunctionCall{"read", {{"path", "/etc"}}, "c1"};
  llm::Part thought;
  thought.Thought = "hmm";
  llm::Part plain = text("model", "x").Parts[0];
  (*m)->SetMessages({text("user", "q"), llm::Content{"model", {mixed, thought, plain}},
                     llm::Content{"model", {}}});
  ASSERT_FALSE((*m)->SaveSession());
  EXPECT_EQ(slurp(sessionFile), marshalSession(*(*m)->CurrentSession()));
}

// Stored records are read with keys in any letter case; a message count is a count.
TEST(StoredForms, ReadingChecksEveryField) {
  // Keys match in any letter case: Sessions, ID and Message_Count are all read.
  auto index = unmarshalIndex(
      R"({"Sessions":[{"ID":"a","Message_Count":3,"title":"t"}],"current_session":"a"})");
  ASSERT_TRUE(index) << index.error().message();
  ASSERT_EQ(index->Sessions.size(), 1u);
  EXPECT_EQ(index->Sessions[0].ID, "a");
  EXPECT_EQ(index->Sessions[0].MessageCount, 3);
  EXPECT_EQ(index->CurrentSession, "a");

  struct Case {
    const char* index;
    const char* error;
  };
  // A count outside 0..2147483647 is refused, and the raw number text is appended to this prefix.
  const std::string countRange =
      R"(cannot read session summary: field "message_count" must be an integer from 0 to 2147483647, got )";
  const Case cases[] = {
      {R"({"sessions":[{"message_count":3.0}]})",
       R"(cannot read session summary: field "message_count" must be an integer, got number)"},
      {R"({"sessions":[{"message_count":"3"}]})",
       R"(cannot read session summary: field "message_count" must be an integer, got string)"},
      {R"({"sessions":[{"id":5}]})",
       R"(cannot read session summary: field "id" must be a string, got number)"},
      {R"({"sessions":[7]})", "cannot read session summary: expected an object, got number"},
      {R"({"sessions":{}})",
       R"(cannot read session index: field "sessions" must be an array, got object)"},
      {"[]", "cannot read session index: expected an object, got array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unmarshalIndex(c.index).error().message(), c.error) << c.index;
  }
  // -1, one above INT32_MAX, INT64_MIN and UINT64_MAX; each is echoed in the error exactly as
  // written.
  for (const char* count : {"-1", "2147483648", "-9223372036854775808", "18446744073709551615"}) {
    auto bad = unmarshalIndex(std::string(R"({"sessions":[{"message_count":)") + count + "}]}");
    EXPECT_EQ(bad.error().message(), countRange + count);
  }
  EXPECT_EQ(unmarshalSession(R"({"id":"a","messages":"none"})").error().message(),
            R"(cannot read session: field "messages" must be an array, got string)");
}

TEST(Store, IndexOrderSavesAndDeletions) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  Manager& store = **m;

  std::string a = store.NewSession().ID;
  store.SetMessages({text("user", "first")});
  ASSERT_FALSE(store.SaveSession());
  // A second save of the same session replaces its entry instead of adding one.
  ASSERT_FALSE(store.SaveSession());
  ASSERT_EQ(store.ListSessions().size(), 1u) << "two saves, one entry";
  TimePoint firstSave = store.ListSessions()[0].UpdatedAt;

  std::string b = store.NewSession().ID;
  EXPECT_NE(a, b);
  store.SetMessages({text("user", "second"), text("model", "ok")});
  ASSERT_FALSE(store.SaveSession());
  auto list = store.ListSessions();
  ASSERT_EQ(list.size(), 2u);
  // The most recently saved session comes first.
  EXPECT_EQ(list[0].ID, b);
  EXPECT_EQ(list[0].MessageCount, 2);
  EXPECT_EQ(list[1].ID, a);

  // Loading A and saving it again moves it to the top with a later time.
  auto loaded = store.LoadSession(a);
  ASSERT_TRUE(loaded);
  store.SetMessages({text("user", "first"), text("model", "again")});
  ASSERT_FALSE(store.SaveSession());
  list = store.ListSessions();
  EXPECT_EQ(list[0].ID, a);
  EXPECT_GT(list[0].UpdatedAt, firstSave);
  EXPECT_EQ(list[0].MessageCount, 2);

  // Deleting the current session leaves none; a save then writes nothing.
  ASSERT_FALSE(store.DeleteSession(a));
  EXPECT_EQ(store.GetCurrentSessionID(), "");
  EXPECT_FALSE(std::filesystem::exists(tmp.path("s/" + a + ".json")));
  ASSERT_FALSE(store.SaveSession());
  EXPECT_FALSE(std::filesystem::exists(tmp.path("s/" + a + ".json")));
  ASSERT_EQ(store.ListSessions().size(), 1u);

  // A file already gone still loses its index entry, and the index is rewritten.
  std::filesystem::remove(tmp.path("s/" + b + ".json"));
  // The missing file is not treated as an error.
  ASSERT_FALSE(store.DeleteSession(b));
  EXPECT_TRUE(store.ListSessions().empty());
  auto reread = unmarshalIndex(slurp(tmp.path("s/index.json")));
  ASSERT_TRUE(reread);
  EXPECT_TRUE(reread->Sessions.empty());

  // An ID holding a path is refused with an error.
  EXPECT_TRUE(store.DeleteSession("../escape")) << "identifiers never name another file";
}

TEST(Store, DeleteAllLeavesUnlistedFiles) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  for (const char* q : {"one", "two"}) {
    (*m)->NewSession();
    (*m)->SetMessages({text("user", q)});
    ASSERT_FALSE((*m)->SaveSession());
  }
  tmp.write("s/notes.txt", "keep me");
  // Only sessions in the index are removed; the index is rewritten empty and notes.txt stays.
  ASSERT_FALSE((*m)->DeleteAllSessions());
  EXPECT_TRUE((*m)->ListSessions().empty());
  EXPECT_EQ((*m)->GetCurrentSessionID(), "");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path("s"))) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"index.json", "notes.txt"}));
}

// A save handed to the background names the session it was for: once the user has moved
// to another one, it must neither write nor touch the one moved to. Saves from several
// threads at once leave the newest state on disk.
TEST(Store, ABackgroundSaveKeepsToItsSessionAndTheNewestStateWins) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  Manager& store = **m;
  std::string first = store.NewSession().ID;
  store.SetMessages({text("user", "first")});
  // SaveSession(id) writes only while id is still the current session.
  ASSERT_FALSE(store.SaveSession(first));
  ASSERT_EQ(store.ListSessions().size(), 1u);

  std::string second = store.NewSession().ID;
  store.SetMessages({text("user", "second")});
  auto before = store.ListSessions();
  // A stale save returns no error even though it writes nothing.
  EXPECT_FALSE(store.SaveSession(first));
  EXPECT_EQ(store.ListSessions(), before) << "a stale save changes nothing";
  EXPECT_FALSE(std::filesystem::exists(tmp.path("s/" + second + ".json")));

  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i) {
    // Four threads save the same session while the main thread lists; each save must succeed, and
    // the index must stay readable afterwards.
    savers.emplace_back([&] { EXPECT_FALSE(store.SaveSession(second)); });
  }
  for (int i = 0; i < 20; ++i) (void)store.ListSessions();
  for (auto& t : savers) t.join();
  store.SetMessages({text("user", "second"), text("model", "latest")});
  ASSERT_FALSE(store.SaveSession(second));
  auto reread = store.LoadSession(second);
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->Messages.size(), 2u);
  auto index = unmarshalIndex(tmp.read("s/index.json"));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->Sessions.size(), 2u);
  // The entry of the newest save leads, with both messages counted.
  EXPECT_EQ(index->Sessions.front().ID, second);
  EXPECT_EQ(index->Sessions.front().MessageCount, 2);
}

TEST(Store, BrokenIndexIsRebuiltFromSessionFiles) {
  TempDir tmp;
  std::string id;
  {
    // This manager is destroyed at the end of the block, so the next one starts from the files
    // alone.
    auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
    ASSERT_TRUE(m);
    id = (*m)->NewSession().ID;
    (*m)->SetMessages({text("user", "keep this conversation")});
    ASSERT_FALSE((*m)->SaveSession());
  }
  tmp.write("s/index.json", "{not json");
  // garbage.json is an array, not a session, and is skipped during the rebuild.
  tmp.write("s/garbage.json", "[1,2]");
  auto m = Manager::NewManager(tmp.path("s"));
  ASSERT_TRUE(m);
  auto list = (*m)->ListSessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, id);
  EXPECT_EQ(list[0].Title, "keep this conversation");
  // The rebuilt list lives in memory only; the broken index stays until the next write.
  EXPECT_EQ(slurp(tmp.path("s/index.json")), "{not json") << "not rewritten at start";
}

// Two instances sharing a HOME: each rereads the index before changing it, so neither
// writes back a list without the other's sessions, and each lists the other's.
TEST(Store, InstancesSharingTheDirectoryKeepEachOthersSessions) {
  TempDir tmp;
  std::string dir = tmp.path("s");
  auto a = Manager::NewManager(dir, SteppingClock{});
  auto b = Manager::NewManager(dir, SteppingClock{});
  ASSERT_TRUE(a && b);
  std::vector<std::string> ids;
  // Alternating saves from the two managers give six sessions in all.
  for (int round = 0; round < 3; ++round) {
    for (Manager* m : {a->get(), b->get()}) {
      ids.push_back(m->NewSession().ID);
      m->SetMessages({text("user", "question " + std::to_string(ids.size()))});
      ASSERT_FALSE(m->SaveSession());
    }
  }
  std::sort(ids.begin(), ids.end());
  // IDs from the two managers must not collide, although both clocks start from the same reading.
  ASSERT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  auto listed = [](const std::vector<SessionSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.ID);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(listed((*a)->ListSessions()), ids);
  EXPECT_EQ(listed((*b)->ListSessions()), ids);
  auto onDisk = unmarshalIndex(slurp(dir + "/index.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(listed(onDisk->Sessions), ids);

  // One deletes a session: the other's next save does not bring its entry back.
  ASSERT_FALSE((*a)->DeleteSession(ids[0]));
  (*b)->SetMessages({text("user", "question 6"), text("model", "answer")});
  ASSERT_FALSE((*b)->SaveSession());
  onDisk = unmarshalIndex(slurp(dir + "/index.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(listed(onDisk->Sessions), std::vector<std::string>(ids.begin() + 1, ids.end()));
}

// The index is a cache of the session files: whatever it lost or kept too long, the
// listing follows the files, and the next write repairs it.
TEST(Store, ListingFollowsTheSessionFiles) {
  TempDir tmp;
  std::string dir = tmp.path("s");
  std::vector<std::string> ids;
  {
    auto m = Manager::NewManager(dir, SteppingClock{});
    ASSERT_TRUE(m);
    for (const char* q : {"one", "two", "three"}) {
      ids.push_back((*m)->NewSession().ID);
      (*m)->SetMessages({text("user", q)});
      ASSERT_FALSE((*m)->SaveSession());
    }
  }
  // The index with all three entries, used below to restore or trim it.
  std::string full = slurp(dir + "/index.json");
  struct Case {
    const char* name;
    std::function<void()> damage;
    size_t want;
  } cases[] = {
      {"index missing", [&] { std::filesystem::remove(dir + "/index.json"); }, 3},
      {"index lists fewer files",
       [&] {
         auto idx = unmarshalIndex(full);
         // Keeps the first entry only, so two session files are unlisted.
         idx->Sessions.resize(1);
         tmp.write("s/index.json", marshalIndex(*idx));
       },
       3},
      {"index lists a file that is gone",
       [&] {
         tmp.write("s/index.json", full);
         std::filesystem::remove(dir + "/" + ids[1] + ".json");
       },
       2},
  };
  for (const auto& c : cases) {
    c.damage();
    // A fresh manager each time, so the listing comes from the damaged state on disk.
    auto m = Manager::NewManager(dir, SteppingClock{});
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->ListSessions().size(), c.want) << c.name;
    (*m)->NewSession();
    (*m)->SetMessages({text("user", "new")});
    ASSERT_FALSE((*m)->SaveSession());
    auto onDisk = unmarshalIndex(slurp(dir + "/index.json"));
    ASSERT_TRUE(onDisk);
    // The write lists every file plus the new session; deleting that session afterwards returns
    // the directory to the count the next case expects.
    EXPECT_EQ(onDisk->Sessions.size(), c.want + 1) << c.name << ": repaired on write";
    ASSERT_FALSE((*m)->DeleteSession((*m)->GetCurrentSessionID()));
  }
}

// Another instance in the middle of its read-modify-write holds the directory's lock;
// a save waits for it instead of writing over its result.
TEST(Store, IndexWritesWaitForTheDirectoryLock) {
  TempDir tmp;
  std::string dir = tmp.path("s");
  auto m = Manager::NewManager(dir, SteppingClock{});
  ASSERT_TRUE(m);
  (*m)->NewSession();
  (*m)->SetMessages({text("user", "waits")});

  // Takes an exclusive flock on the directory, the lock the store waits for; O_DIRECTORY makes
  // open fail if the path is not a directory.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    EXPECT_FALSE((*m)->SaveSession());
    saved = true;
  });
  // Nothing can show that a blocked call stays blocked but a while of it.
  std::this_thread::sleep_for(milliseconds(300));
  // With the lock held, the save has neither finished nor written the index.
  EXPECT_FALSE(saved.load()) << "the save did not wait for the lock";
  EXPECT_FALSE(std::filesystem::exists(dir + "/index.json"));
  ::close(fd);
  // Closing the descriptor above released the lock, so the save can finish.
  saver.join();
  EXPECT_TRUE(saved.load());
  EXPECT_EQ((*m)->ListSessions().size(), 1u);
}

// Loading a session and saving it unchanged keeps the time it was last talked in.
TEST(Store, SavingAnUnchangedSessionKeepsItsTime) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  std::string id = (*m)->NewSession().ID;
  std::vector<llm::Content> talk = {text("user", "q"), text("model", "a")};
  (*m)->SetMessages(talk);
  ASSERT_FALSE((*m)->SaveSession());
  TimePoint stored = (*m)->ListSessions()[0].UpdatedAt;
  (*m)->NewSession();
  // Loading, then setting the same messages again, counts as unchanged.
  ASSERT_TRUE((*m)->LoadSession(id));
  (*m)->SetMessages(talk);
  ASSERT_FALSE((*m)->SaveSession());
  ASSERT_FALSE((*m)->Close());
  // UpdatedAt is kept, although the stepping clock moved on.
  EXPECT_EQ((*m)->ListSessions()[0].UpdatedAt, stored);
  (*m)->SetMessages({text("user", "q"), text("model", "a"), text("user", "more")});
  ASSERT_FALSE((*m)->SaveSession());
  // One more message makes the save take a new time.
  EXPECT_GT((*m)->ListSessions()[0].UpdatedAt, stored);
}

TEST(Store, LoadFailureKeepsTheCurrentSession) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  std::string current = (*m)->NewSession().ID;
  // The id is a number, so loading fails in decoding rather than in opening the file.
  tmp.write("s/broken.json", "{\"id\": 5}");
  EXPECT_TRUE((*m)->LoadSession("missing").error());
  auto broken = (*m)->LoadSession("broken");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("id"), std::string::npos);
  // Neither failed load replaces the current session.
  EXPECT_EQ((*m)->GetCurrentSessionID(), current);
}

TEST(Store, FailedWriteKeepsThePreviousFile) {
  TempDir tmp;
  auto m = Manager::NewManager(tmp.path("s"), SteppingClock{});
  ASSERT_TRUE(m);
  std::string id = (*m)->NewSession().ID;
  (*m)->SetMessages({text("user", "v1")});
  ASSERT_FALSE((*m)->SaveSession());
  std::string before = slurp(tmp.path("s/" + id + ".json"));
  auto indexBefore = (*m)->ListSessions();

  // A full disk, as root can feel it too: no file may grow past the current size.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test.
  // The limit equals the old file's size, so the larger session cannot be written; both the limit
  // and the handler are put back before any check.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = before.size();
  setrlimit(RLIMIT_FSIZE, &tight);
  (*m)->SetMessages({text("user", "v1"), text("model", std::string(4096, 'x'))});
  Error err = (*m)->SaveSession();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(err);
  // The old bytes survive a write that could not finish.
  EXPECT_EQ(slurp(tmp.path("s/" + id + ".json")), before);
  EXPECT_EQ((*m)->ListSessions(), indexBefore) << "a failed session write leaves the index";
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path("s"))) ++files;
  // Only the session file and the index remain.
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
}

TEST(Store, DefaultDirectoryFollowsXdgThenHome) {
  std::optional<std::string> xdg, home;
  if (const char* v = getenv("XDG_DATA_HOME")) xdg = v;
  if (const char* v = getenv("HOME")) home = v;
  setenv("HOME", "/home/someone/", 1);
  setenv("XDG_DATA_HOME", "", 1);
  // An empty XDG_DATA_HOME counts as unset, and HOME's trailing slash is not doubled.
  EXPECT_EQ(GetDefaultSessionDir(), "/home/someone/.local/share/tovi_agent/sessions");
  setenv("XDG_DATA_HOME", "/data//x/", 1);
  // Repeated and trailing slashes are collapsed.
  EXPECT_EQ(GetDefaultSessionDir(), "/data/x/tovi_agent/sessions");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither variable set, the directory falls under /tmp.
  EXPECT_EQ(GetDefaultSessionDir(), "/tmp/tovi_agent/sessions");
  // Restores the caller's environment so later tests are not affected.
  if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  if (home) setenv("HOME", home->c_str(), 1);
}

TEST(Store, DirectoryThatCannotBeCreated) {
  TempDir tmp;
  // A regular file sits where a directory is needed, so creating the session directory fails.
  tmp.write("file", "x");
  auto m = Manager::NewManager(tmp.path("file/sessions"));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message().rfind("failed to create session directory: ", 0), 0u)
      << m.error().message();
}

}  // namespace
}  // namespace tovi::session
