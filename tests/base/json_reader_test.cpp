/*
 * Tests FieldReader, which reads named members of a parsed JSON value into typed C++ targets and
 * keeps only the first mismatch it meets. Each test parses a document, wraps it in a FieldReader
 * with a set of ReadRules, chains read calls, and then checks both the targets and error(). The
 * rules carry a callback that turns a BasicMismatch into an Error. They also carry flags that, in
 * kLenient, let through null list items, whole floats and keys spelled in another case. Absent or
 * null members leave targets as they were, and once an error is recorded every later read or
 * lookup does nothing.
 */
#include "base/json_reader.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovi::json {
namespace {

// Spells out everything the reader hands to its rules, so a test sees what it decided.
template <class J>
Error spelled(const BasicMismatch<J>& m) {
  // Looked up by the Expected value cast to int, so the entries must follow the enumeration's
  // order. The expected messages below rely on String giving "string", Integer giving "integer"
  // and StringList giving "string list".
  static constexpr const char* kExpected[] = {"string",      "boolean",    "integer", "number",
                                              "string list", "string map", "object",  "array"};
  // Joins where, key, expected kind and the offending value as JSON text. A reader named "rec"
  // that finds 1 in member "a" where a string was wanted gives "rec|a|string|1". A reader given no
  // name leaves where empty, which is why most expected messages start with "|".
  std::string text = fmt::format("{}|{}|{}|{}", m.where, m.key,
                                 kExpected[static_cast<int>(m.expected)], m.got.dump());
  // Only integer mismatches carry bounds, appended as min..max, so a test can see which range was
  // applied and tell an out-of-range value from a wrong kind.
  if (m.expected == Expected::Integer) text += fmt::format("|{}..{}", m.min, m.max);
  return Error(text);
}

// Strict rules refuse what kLenient lets through: in the tests below, null list items, whole
// floats such as 45.0, and keys spelled in another case.
constexpr ReadRules kStrict{spelled<Json>, false, false};
constexpr ReadRules kLenient{spelled<Json>, true, true, true};

// On a parse failure this records a failed expectation that quotes the text, and returns an empty
// Json so the test's own checks fail instead of dereferencing an error result.
Json parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// A null member and a key that is not there must behave the same way for every target kind and for
// the object, array and find lookups. Each key gets a fresh reader so that one pass cannot affect
// the other.
TEST(FieldReader, AbsentAndNullMembersLeaveTargetsUntouched) {
  Json doc = parsed(R"({"n": null})");
  for (std::string_view key : {"n", "missing"}) {
    FieldReader r(doc, kStrict);
    std::string s = "keep";
    bool b = true;
    int i = 7;
    int64_t wide = 8;
    double d = 1.5;
    std::vector<std::string> list{"keep"};
    std::map<std::string, std::string> map{{"k", "v"}};
    std::optional<int> maybe;
    r.read(key, s).read(key, b).read(key, i).read(key, wide).read(key, d).read(key, list);
    r.read(key, map).read(key, maybe);
    EXPECT_FALSE(r.error()) << key;
    EXPECT_EQ(s, "keep");
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(wide, 8);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(list, std::vector<std::string>{"keep"});
    EXPECT_EQ(map.size(), 1u);
    EXPECT_FALSE(maybe);
    // The lookups answer nullptr for null as well as for a missing member, and that alone is never
    // an error.
    EXPECT_EQ(r.object(key), nullptr);
    EXPECT_EQ(r.array(key), nullptr);
    EXPECT_EQ(r.find(key), nullptr);
    EXPECT_FALSE(r.error()) << key;
  }
}

// One lenient reader fills every supported target type. The value 9007199254740993 cannot be held
// by a double, so reading it into int64 exactly shows that integers are not routed through double.
TEST(FieldReader, ReadsEveryKind) {
  Json doc = parsed(R"({"s":"x","b":false,"i":-3,"w":9007199254740993,"d":2,"f":2.5,
      "l":["a",null,"c"],"m":{"k":"v","z":null},"o":{"x":1},"a":[1]})");
  FieldReader r(doc, kLenient);
  std::string s;
  bool b = true;
  int i = 0;
  int64_t w = 0;
  double d = 0, f = 0;
  std::vector<std::string> l;
  std::map<std::string, std::string> m;
  std::optional<bool> ob;
  std::optional<int> oi;
  std::optional<std::string> os;
  r.read("s", s).read("b", b).read("i", i).read("w", w).read("d", d).read("f", f);
  // Reading "b", "i" and "s" a second time, into optionals, shows that a member can be read more
  // than once and that an optional takes the value directly.
  r.read("l", l).read("m", m).read("b", ob).read("i", oi).read("s", os);
  ASSERT_FALSE(r.error()) << r.error().message();
  EXPECT_EQ(s, "x");
  EXPECT_FALSE(b);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(w, 9007199254740993) << "beyond a double's precision, read exactly";
  EXPECT_EQ(d, 2.0);
  EXPECT_EQ(f, 2.5);
  EXPECT_EQ(l, (std::vector<std::string>{"a", "", "c"})) << "a null item reads as empty";
  std::vector<std::string> strict;
  // read returns the reader itself, so error() can be chained even on a temporary reader.
  EXPECT_TRUE(FieldReader(doc, kStrict).read("l", strict).error()) << "unless the rules refuse it";
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"k", "v"}, {"z", ""}}));
  EXPECT_EQ(ob, false);
  EXPECT_EQ(oi, -3);
  EXPECT_EQ(os, "x");
  ASSERT_NE(r.object("o"), nullptr);
  EXPECT_EQ(*r.object("o"), parsed(R"({"x":1})"));
  ASSERT_NE(r.array("a"), nullptr);
  EXPECT_EQ(r.array("a")->size(), 1u);
}

// The reader named "rec" fails on "a", because 1 is not a string. Every later read, lookup and
// find then returns nothing, even for members that exist and match.
TEST(FieldReader, TheFirstMismatchSticks) {
  Json doc = parsed(R"({"a":1,"b":"later","c":{}})");
  FieldReader r(doc, kStrict, "rec");
  std::string a = "keep", b = "keep";
  std::optional<std::string> later;
  r.read("a", a).read("b", b).read("b", later);
  EXPECT_EQ(r.error().message(), "rec|a|string|1");
  EXPECT_EQ(a, "keep");
  EXPECT_EQ(b, "keep") << "reads after a failure do nothing";
  EXPECT_FALSE(later);
  EXPECT_EQ(r.object("c"), nullptr);
  EXPECT_EQ(r.find("b"), nullptr);
  std::vector<std::string> l;
  r.read("c", l);
  // A second mismatch, a list read of an object, must not replace the recorded message.
  EXPECT_EQ(r.error().message(), "rec|a|string|1") << "the first failure is kept";
}

// Each case runs one read or lookup on a fresh strict reader and compares the full message. A bad
// map item is reported under member.item, as in "k.b". A bad list item keeps the list's key and
// shows the item itself as the value it got.
TEST(FieldReader, WrongKindsNameTheMemberOrTheItem) {
  struct Case {
    const char* doc;
    std::function<void(FieldReader&)> read;
    const char* error;
  };
  // These targets are shared by every case through the lambdas' captures, so the final check
  // covers all of the list and map cases that failed partway.
  bool b = false;
  double d = 0;
  std::vector<std::string> l;
  std::map<std::string, std::string> m;
  const Case cases[] = {
      {R"({"k":"yes"})", [&](FieldReader& r) { r.read("k", b); }, R"(|k|boolean|"yes")"},
      {R"({"k":[]})", [&](FieldReader& r) { r.read("k", d); }, "|k|number|[]"},
      {R"({"k":"x"})", [&](FieldReader& r) { r.read("k", l); }, R"(|k|string list|"x")"},
      {R"({"k":["x",2]})", [&](FieldReader& r) { r.read("k", l); }, "|k|string list|2"},
      {R"({"k":{"a":"x","b":[1]}})", [&](FieldReader& r) { r.read("k", m); }, "|k.b|string|[1]"},
      {R"({"k":[]})", [&](FieldReader& r) { EXPECT_EQ(r.object("k"), nullptr); }, "|k|object|[]"},
      {R"({"k":{}})", [&](FieldReader& r) { EXPECT_EQ(r.array("k"), nullptr); }, "|k|array|{}"},
  };
  for (const Case& c : cases) {
    Json doc = parsed(c.doc);
    FieldReader r(doc, kStrict);
    c.read(r);
    EXPECT_EQ(r.error().message(), c.error) << c.doc;
  }
  EXPECT_TRUE(l.empty() && m.empty()) << "a list or map with a bad item is not taken in part";
}

// Values are read either into int with explicit bounds or into int64 over its full range. An empty
// want means the read must fail, leave the target at 77, and report the value with the bounds that
// applied.
TEST(FieldReader, IntegersAreWholeAndInRange) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* value;
    bool lenient;  // whole floats count
    bool wide;     // read as int64 instead of int (min..max below apply to int only)
    int min, max;
    std::optional<int64_t> want;
  };
  constexpr int kIntMin = std::numeric_limits<int>::min();
  constexpr int kIntMax = std::numeric_limits<int>::max();
  for (const Case& c : {
           // Edge cases include "2147483648", which is one past the int maximum, and "6" against
           // 1..5. They also include "9223372036854775808", one past the int64 maximum, and
           // "9.3e18", which is whole but above the int64 maximum of about 9.22e18. By contrast,
           // "4.0e15" is whole and in range, so it is taken.
           Case{"45", false, false, kIntMin, kIntMax, 45},
           Case{"45.0", false, false, kIntMin, kIntMax, std::nullopt},
           Case{"45.0", true, false, kIntMin, kIntMax, 45},
           Case{"-0.0", true, false, kIntMin, kIntMax, 0},
           Case{"10.5", true, false, kIntMin, kIntMax, std::nullopt},
           Case{"\"10\"", true, false, kIntMin, kIntMax, std::nullopt},
           Case{"true", true, false, kIntMin, kIntMax, std::nullopt},
           Case{"1e20", true, false, kIntMin, kIntMax, std::nullopt},
           Case{"2147483647", false, false, kIntMin, kIntMax, kIntMax},
           Case{"2147483648", false, false, kIntMin, kIntMax, std::nullopt},
           Case{"-2147483649", true, false, kIntMin, kIntMax, std::nullopt},
           Case{"-1", false, false, 0, kIntMax, std::nullopt},
           Case{"0", false, false, 0, kIntMax, 0},
           Case{"6", false, false, 1, 5, std::nullopt},
           Case{"9223372036854775807", false, true, 0, 0, kMax},
           Case{"-9223372036854775808", false, true, 0, 0, kMin},
           Case{"9223372036854775808", true, true, 0, 0, std::nullopt},
           Case{"18446744073709551615", true, true, 0, 0, std::nullopt},
           // Whole, but beyond what fits: never cast.
           Case{"9.3e18", true, true, 0, 0, std::nullopt},
           Case{"-9.3e18", true, true, 0, 0, std::nullopt},
           Case{"1e300", true, true, 0, 0, std::nullopt},
           Case{"4.0e15", true, true, 0, 0, 4000000000000000},
       }) {
    SCOPED_TRACE(fmt::format("{} lenient={} wide={}", c.value, c.lenient, c.wide));
    // The doubled braces are fmt escapes, so the document is {"n":<value>}.
    Json doc = parsed(fmt::format(R"({{"n":{}}})", c.value));
    FieldReader r(doc, c.lenient ? kLenient : kStrict);
    int64_t got = 77;
    if (c.wide) {
      r.read("n", got);
    } else {
      int narrow = 77;
      r.read("n", narrow, c.min, c.max);
      got = narrow;
    }
    if (c.want) {
      EXPECT_FALSE(r.error()) << r.error().message();
      EXPECT_EQ(got, *c.want);
      continue;
    }
    EXPECT_EQ(got, 77) << "the target is untouched";
    // An int64 read reports the int64 limits as its range; an int read reports the bounds passed
    // in.
    std::string range =
        c.wide ? fmt::format("{}..{}", kMin, kMax) : fmt::format("{}..{}", c.min, c.max);
    // The value comes from doc["n"].dump(), so the expected text follows the parser's own spelling
    // of numbers such as 1e20 rather than the typed text.
    EXPECT_EQ(r.error().message(), fmt::format("|n|integer|{}|{}", doc["n"].dump(), range));
  }
}

TEST(FieldReader, KeysFoldCaseOnlyWhenAskedAndTheExactSpellingWins) {
  // Sorted, "Title" comes before "title": the exact spelling must still win.
  Json doc = parsed(R"({"ID":"upper","Title":"T","title":"t"})");
  std::string id, title;
  // Strict rules do not fold case, so "id" does not find "ID" and stays empty.
  FieldReader(doc, kStrict).read("id", id).read("title", title);
  EXPECT_EQ(id, "");
  EXPECT_EQ(title, "t");
  // Lenient rules let "id" find "ID", but "title" still takes the exact "title", even though
  // "Title" comes first.
  FieldReader(doc, kLenient).read("id", id).read("title", title);
  EXPECT_EQ(id, "upper");
  EXPECT_EQ(title, "t");
  // A null under the exact spelling is absent; another spelling does not stand in for it.
  Json nulled = parsed(R"({"ID":"upper","id":null})");
  std::string kept = "keep";
  FieldReader(nulled, kLenient).read("id", kept);
  EXPECT_EQ(kept, "keep");
}

// For an array, null, a string or a number at the top, a plain reader acts as if it held an object
// without members. Only expectObject() turns this into a mismatch, with an empty key, such as
// "rec||object|[1]".
TEST(FieldReader, AValueThatIsNotAnObject) {
  for (const char* text : {"[1]", "null", "\"x\"", "3"}) {
    Json doc = parsed(text);
    std::string s = "keep";
    FieldReader loose(doc, kStrict, "rec");
    EXPECT_FALSE(loose.read("k", s).error()) << "reads as an object without members";
    EXPECT_EQ(s, "keep");
    FieldReader strict(doc, kStrict, "rec");
    EXPECT_EQ(strict.expectObject().read("k", s).error().message(),
              fmt::format("rec||object|{}", text));
  }
  Json object = parsed("{}");
  EXPECT_FALSE(FieldReader(object, kStrict).expectObject().error());
}

// The reader is built from a temporary Json that ends with this statement. The test below passes
// only if the reader holds the document itself.
FieldReader madeOnTheSpot() {
  FieldReader r(parsed(R"({"k":"v"})"), kStrict);
  return r;
}

TEST(FieldReader, KeepsAValueMadeOnTheSpot) {
  FieldReader r = madeOnTheSpot();
  // Moving the reader must carry the held document along with it.
  FieldReader moved = std::move(r);
  std::string v;
  EXPECT_FALSE(moved.read("k", v).error());
  EXPECT_EQ(v, "v");
}

TEST(FieldReader, ReadsOrderedRecordsToo) {
  // The same reading works over OrderedJson. These rules accept the whole float 3.0 into int64,
  // but a boolean item in a list is still a string-list mismatch.
  constexpr OrderedReadRules kOrdered{spelled<OrderedJson>, true, false};
  OrderedJson doc = *parseOrdered(R"({"z":3.0,"a":"x","l":[true]})");
  OrderedFieldReader r(doc, kOrdered, "rec");
  int64_t z = 0;
  std::string a;
  std::vector<std::string> l;
  r.read("z", z).read("a", a);
  EXPECT_EQ(z, 3);
  EXPECT_EQ(a, "x");
  EXPECT_EQ(r.read("l", l).error().message(), "rec|l|string list|true");
}

TEST(FieldReader, NamesWhatWasExpected) {
  // expectedNoun gives the bare wording for a kind, and expectedText adds the article, "a" or
  // "an".
  EXPECT_EQ(expectedNoun(Expected::StringList), "array of strings");
  EXPECT_EQ(expectedText(Expected::String), "a string");
  EXPECT_EQ(expectedText(Expected::Integer), "an integer");
  EXPECT_EQ(expectedText(Expected::Array), "an array");
  EXPECT_EQ(expectedText(Expected::Object), "an object");
}

}  // namespace
}  // namespace tovi::json
