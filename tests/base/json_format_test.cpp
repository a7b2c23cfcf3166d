#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"

namespace tovi {
namespace {

TEST(Json, DumpEscapesHtmlAndReplacesInvalidUtf8) {
  json::Json v = {{"b", "<tag> & \xff"}, {"a", 1}};
  EXPECT_EQ(json::dump(v), R"({"a":1,"b":"\u003ctag\u003e \u0026 )"
                           "\xEF\xBF\xBD"
                           R"("})");
  // An indent of 2 puts each key and array element on its own line.
  EXPECT_EQ(json::dump(json::Json{{"k", {1, 2}}}, 2), "{\n  \"k\": [\n    1,\n    2\n  ]\n}");
}

// Written in pieces, the text is the one dump gives, escapes and replacements included,
// also where they fall on the border between two pieces; a failed write ends it.
TEST(Json, DumpToGivesDumpsTextInPiecesAndStopsAtAFailedWrite) {
  std::string big;
  while (big.size() < 200000) big += "line <\xc3\xa9> & \"q\" \xff\n";
  json::OrderedJson rec;
  rec["zeta"] = big;
  rec["alpha"] = json::OrderedJson::array({1, "<&>", nullptr});
  // -1 gives the compact form, 2 the indented form.
  for (int indent : {-1, 2}) {
    std::string text;
    int pieces = 0;
    Error err = json::dumpTo(rec, indent, [&](std::string_view piece) {
      ++pieces;
      text += piece;
      return Error();
    });
    EXPECT_FALSE(err);
    EXPECT_EQ(text, json::dump(rec, indent)) << "indent " << indent;
    EXPECT_GT(pieces, 2);
  }
  int calls = 0;
  Error err = json::dumpTo(rec, 2, [&](std::string_view) {
    ++calls;
    // The second piece's write fails: dumpTo returns that error and makes no more calls.
    return calls == 2 ? Error("disk full") : Error();
  });
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(calls, 2);
}

// A string written from its text, a slice at a time, reads as the value holding it: also
// where a slice border falls inside a character, an invalid sequence, or a run of bytes
// that only continue one.
TEST(Json, WriterStringGivesTheValuesTextAcrossSliceBorders) {
  // Each text starts with slice-shift bytes, so every ending is placed across the first slice
  // border at six offsets. A second copy sits after a full slice of 'c's, at the far border.
  const size_t slice = 64 * 1024;
  std::vector<std::string> ends = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xe2\x82",
                                   "\xf0\x9f\x98", "\xff", "\x80\x80\x80\x80\x80", "<&>\n\"\\"};
  for (const std::string& end : ends) {
    for (size_t shift = 0; shift < 6; ++shift) {
      std::string text(slice - shift, 'a');
      text += end + "b" + end + std::string(slice, 'c') + end;
      std::string out;
      json::Writer w([&](std::string_view piece) {
        out += piece;
        return Error();
      });
      // raw writes its text as is, string writes a quoted and escaped JSON string, and finish
      // returns the Writer's error result.
      w.raw("[");
      w.string(text);
      w.raw("]");
      ASSERT_FALSE(w.finish());
      EXPECT_EQ(out, json::dump(json::Json::array({text})))
          << "ending " << quote(end) << ", shifted " << shift;
    }
  }
  // A dumped value placed at a depth reads as inside the whole document.
  json::OrderedJson inner = {{"k", {1, "<"}}};
  json::OrderedJson outer = {{"a", {inner}}};
  // The third argument to dump is the starting indent: 4 makes inner's lines line up where inner
  // sits inside outer.
  EXPECT_EQ(json::dump(outer, 2),
            "{\n  \"a\": [\n    " + json::dump(inner, 2, 4) + "\n  ]\n}");
}

TEST(Json, OrderedRecordsKeepFieldOrderMapsSortKeys) {
  json::OrderedJson rec;
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  EXPECT_EQ(json::dump(rec), R"({"zeta":1,"alpha":2})");
  json::Json map;
  map["zeta"] = 1;
  map["alpha"] = 2;
  EXPECT_EQ(json::dump(map), R"({"alpha":2,"zeta":1})");
}

TEST(Json, ParseReturnsErrorsInsteadOfThrowing) {
  auto ok = json::parse(R"({"a": [1, "x"]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)["a"][1], "x");
  // An empty input and a cut-off input give the same end-of-input message.
  EXPECT_EQ(json::parse("").error().message(), "unexpected end of JSON input");
  EXPECT_EQ(json::parse("{\"a\":").error().message(), "unexpected end of JSON input");
  auto bad = json::parse("{x}");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("line 1"), std::string::npos) << bad.error().message();
  EXPECT_TRUE(json::parseOrdered("[1,2]").ok());
}

TEST(ValueTexts, QuoteEscapesLikeTheStandardQuotedForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"héllo 世界 🙂", "\"héllo 世界 🙂\""},
      {"nbsp\u00a0", R"("nbsp\u00a0")"},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(ValueTexts, LazyQuoteFormatsAsTheQuotedText) {
  // lazyQuote quotes only when formatted, and gives the same text as quote.
  EXPECT_EQ(fmt::format("cmd={}", lazyQuote("a\"b\n")), "cmd=\"a\\\"b\\n\"");
}

TEST(ValueTexts, DefaultFormOfValues) {
  auto v = json::parse(R"({"b":["x","y"],"a":1,"c":{"d":null,"e":true},"f":2.5})");
  ASSERT_TRUE(v.ok());
  // Maps print as map[...] with sorted keys and key:value pairs, arrays as space-separated items
  // in brackets, and null as <nil>.
  EXPECT_EQ(valueText(*v), "map[a:1 b:[x y] c:map[d:<nil> e:true] f:2.5]");
  struct Case {
    double in;
    const char* out;
  } floats[] = {{3.14, "3.14"},     {100000, "100000"}, {1e6, "1e+06"}, {1234567, "1.234567e+06"},
                {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"}, {0, "0"}};
  // Exponent form starts at 1e6 and below 1e-4: 100000 stays plain, 1234567 gives 1.234567e+06,
  // 0.0001 stays plain and 0.00001 gives 1e-05.
  for (const auto& c : floats) EXPECT_EQ(floatText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tovi
