/*
 * Tests history curation, BaseClient's history and tool handling, and the JSON stored form of
 * conversation contents. Small helpers build user and model turns and single-purpose parts.
 * Curation drops whole runs of consecutive model turns when any turn in the run has no usable
 * part. The stored-form tests check exact key order, omitted empty fields, replacement of bad
 * UTF-8, and reading keys without regard to case.
 */
#include <gtest/gtest.h>

#include "llm/client.h"
#include "llm/types.h"

namespace tovi::llm {
namespace {

Part text(const std::string& t) {
  Part p;
  p.Text = t;
  return p;
}
Content user(const std::string& t) {
  return Content{"user", {text(t)}};
}
Content model(std::vector<Part> parts) {
  return Content{"model", std::move(parts)};
}
Part call(const std::string& name) {
  Part p;
  p.FunctionCall = FunctionCall{name, Json{{"a", 1}}, "id1"};
  return p;
}
Part inlineOnly() {
  Part p;
  p.InlineData = InlineData{"image/png", "AAAA"};
  return p;
}

TEST(CuratedHistory, DropsWholeRunsOfModelTurnsWithAnUnusableTurn) {
  Part signatureOnly;
  signatureOnly.ThoughtSignature = "sig";
  Part thought;
  thought.Thought = "thinking";
  struct Case {
    const char* name;
    std::vector<Content> history;
    std::vector<Content> want;
  } cases[] = {
      {"empty last model turn",
       {user("q"), model({text("a")}), user("q2"), model({})},
       {user("q"), model({text("a")}), user("q2")}},
      {"inline-only turn spoils its run",
       {user("q"), model({call("f")}), model({inlineOnly()})},
       {user("q")}},
      {"signature-only part is empty", {user("q"), model({signatureOnly})}, {user("q")}},
      {"thought part is valid", {user("q"), model({thought})}, {user("q"), model({thought})}},
      {"parts-less answer takes its neighbours",
       {user("q"), model({text("a")}), model({}), model({text("b")}), user("q2")},
       {user("q"), user("q2")}},
      {"other roles pass through",
       {Content{"system", {text("s")}}, user("q")},
       {Content{"system", {text("s")}}, user("q")}},
  };
  // A model turn is unusable when it has no parts, or when its parts hold only inline data or only
  // a thought signature, while a thought alone counts. One unusable turn removes every model turn
  // next to it, so model a, an empty turn and model b between two user turns all go.
  for (const auto& c : cases) {
    EXPECT_EQ(extractCuratedHistory(c.history), c.want) << c.name;
  }
}

TEST(BaseClient, HistoryCopiesAndClose) {
  auto client = NewBaseClient(GenerateContentConfig{});
  client->AddHistory(user("q"));
  client->AddHistory(model({}));
  // GetHistory(false) returns a copy: editing or growing it leaves the client's history as it was.
  auto full = client->GetHistory(false);
  ASSERT_EQ(full.size(), 2u);
  full[0].Role = "changed";
  full.push_back(user("x"));
  EXPECT_EQ(client->GetHistory(false)[0].Role, "user");
  EXPECT_EQ(client->GetHistory(false).size(), 2u);
  // GetHistory(true) returns the curated history, dropping the empty model turn.
  EXPECT_EQ(client->GetHistory(true).size(), 1u);

  std::vector<Content> replacement = {user("a"), model({text("b")})};
  client->SetHistory(replacement);
  EXPECT_EQ(client->GetHistory(true), replacement);

  client->SetTools({Tool{{FunctionDeclaration{"f", "d", Json::object()}}}});
  // SetTools stores the tools in the client's default config.
  EXPECT_EQ(client->getDefaultConfig().Tools.size(), 1u);
  // Close returns no error and empties the history; SetTools still runs afterwards.
  EXPECT_FALSE(client->Close());
  EXPECT_TRUE(client->GetHistory(false).empty());
  client->SetTools({});  // harmless after Close
}

TEST(StoredForm, KeysOrderOmissionsAndRoundTrip) {
  Part fc;
  // A null Json is written as "args":null, and the empty ID is left out.
  fc.FunctionCall = FunctionCall{"read_file", Json(), ""};  // no args, no id
  Part fr;
  fr.FunctionResponse = FunctionResponse{"read_file", Json{{"result", "x<y"}}, "c1"};
  Part mixed;
  mixed.Thought = "t";
  mixed.ThoughtSignature = "s";
  mixed.InlineData = InlineData{"image/png", "QUJD"};
  std::vector<Content> contents = {user("hello"), model({fc}), Content{"user", {fr}},
                                   model({mixed}), model({})};
  std::string text = marshalContents(contents);
  EXPECT_EQ(text,
            R"([{"Role":"user","Parts":[{"text":"hello"}]},)"
            R"({"Role":"model","Parts":[{"functionCall":{"name":"read_file","args":null}}]},)"
            R"({"Role":"user","Parts":[{"functionResponse":{"name":"read_file","response":)"
            R"({"result":"x\u003cy"},"id":"c1"}}]},)"
            R"({"Role":"model","Parts":[{"inlineData":{"mimeType":"image/png","data":"QUJD"},)"
            R"("thought":"t","thoughtSignature":"s"}]},)"
            R"({"Role":"model","Parts":[]}])");
  auto back = unmarshalContents(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, contents);
}

TEST(StoredForm, ToolOutputThatIsNotUTF8IsStoredWithReplacementCharacters) {
  Part fr;
  // The stray 0xFF and the broken pair C3 28 each have their bad byte replaced with U+FFFD (EF BF
  // BD) when written, keeping '(' and the rest; the text then reads back without error.
  fr.FunctionResponse = FunctionResponse{"execute_command", Json{{"result", "ok \xff end"}}, "c1"};
  Part fc;
  fc.FunctionCall = FunctionCall{"write_file", Json{{"content", "\xc3\x28"}}, "c1"};
  std::string text = marshalContents({model({fc}), Content{"user", {fr}}});
  EXPECT_NE(text.find("ok \xef\xbf\xbd end"), std::string::npos) << text;
  EXPECT_NE(text.find("\xef\xbf\xbd("), std::string::npos) << text;
  EXPECT_TRUE(unmarshalContents(text).ok());
}

TEST(StoredForm, ReadsKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
  // Keys match without regard to case at every level, and unknown keys such as "extra" and "other"
  // are skipped.
  auto back = unmarshalContents(
      R"([{"role":"model","parts":[{"TEXT":"hi","FunctionCall":{"NAME":"f","Args":{"b":2},"ID":"x"},"extra":1}],"other":true}])");
  ASSERT_TRUE(back.ok()) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  const Content& c = (*back)[0];
  EXPECT_EQ(c.Role, "model");
  ASSERT_EQ(c.Parts.size(), 1u);
  EXPECT_EQ(c.Parts[0].Text, "hi");
  ASSERT_TRUE(c.Parts[0].FunctionCall);
  EXPECT_EQ(*c.Parts[0].FunctionCall, (FunctionCall{"f", Json{{"b", 2}}, "x"}));

  // A wrong value type or a top-level object instead of an array fails, while null Parts reads as
  // an empty list.
  EXPECT_FALSE(unmarshalContents(R"([{"Role":"user","Parts":[{"text":5}]}])").ok());
  EXPECT_FALSE(unmarshalContents(R"({"Role":"user"})").ok());
  auto nullParts = unmarshalContents(R"([{"Role":"user","Parts":null}])");
  ASSERT_TRUE(nullParts.ok());
  EXPECT_TRUE((*nullParts)[0].Parts.empty());
}

}  // namespace
}  // namespace tovi::llm
