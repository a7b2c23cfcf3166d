/*
 * Checks the text-based tool protocol. ToolsToPrompt renders tool declarations into a markdown
 * prompt section, and ParsePromptToolCalls pulls a tool_calls JSON object back out of model text.
 * BuildToolResultMessage renders tool results as markdown, and
 * OpenAIClient::parsePromptBasedToolCalls folds parsed calls into a candidate's parts. The
 * expectations are exact strings, so any change to wording, blank lines, indentation or key order
 * in the rendering code fails here.
 */
#include <gtest/gtest.h>

#include "llm/prompt_tools.h"
#include "llm/provider_openai.h"

namespace tovi::llm {
namespace {

TEST(ToolsToPrompt, ExactSectionAndSchemaBlocks) {
  // An empty tool list gives an empty string, so not even the section header is added.
  EXPECT_EQ(ToolsToPrompt({}, DefaultPromptToolsConfig()), "");
  Tool tool;
  tool.FunctionDeclarations.push_back(FunctionDeclaration{
      "read_file", "Read a file",
      Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}});
  // A declaration with an empty-object schema: the expected text shows it gets no Parameters block
  // at all, unlike read_file.
  tool.FunctionDeclarations.push_back(FunctionDeclaration{"noop", "Nothing", Json::object()});
  // The schema is printed with two-space indentation and sorted keys, so "properties" comes before
  // "type" even though the Json literal lists "type" first.
  std::string want =
      "\n\n## Available Tools\n\n"
      "You have access to the following tools. To use a tool, respond with a JSON object in the "
      "following format:\n\n"
      "```json\n{\n  \"tool_calls\": [\n    {\n      \"name\": \"tool_name\",\n"
      "      \"arguments\": {\n        \"param1\": \"value1\",\n        \"param2\": \"value2\"\n"
      "      }\n    }\n  ]\n}\n```\n\n"
      "You can call multiple tools at once by adding more objects to the tool_calls array.\n"
      "If you don't need to use any tools, respond normally without the JSON format.\n\n"
      "### Tool Definitions\n\n"
      "#### read_file\n\n**Description:** Read a file\n\n**Parameters:**\n\n```json\n"
      "{\n  \"properties\": {\n    \"path\": {\n      \"type\": \"string\"\n    }\n  },\n"
      "  \"type\": \"object\"\n}\n```\n\n"
      "#### noop\n\n**Description:** Nothing\n\n";
  EXPECT_EQ(ToolsToPrompt({tool}, DefaultPromptToolsConfig()), want);
}

TEST(ParsePromptToolCalls, FencedBareAndUnrecognised) {
  // Each case gives the input text, the call names expected in order, and the text left once the
  // calls are taken out. For the fenced case, the fence and the newline before it are removed,
  // leaving "Let me look.".
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    std::string remaining;
  } cases[] = {
      {"fenced after an introduction",
       "Let me look.\n```json\n{\"tool_calls\": [{\"name\": \"read_file\", \"arguments\": "
       "{\"path\": \"/etc/hosts\"}}]}\n```",
       {"read_file"},
       "Let me look."},
      {"bare object with two calls",
       "{\"tool_calls\": [{\"name\": \"a\", \"arguments\": {}}, {\"name\": \"b\", \"arguments\": "
       "{\"x\": 1}}]}",
       {"a", "b"},
       ""},
      {"bare object with an array argument is not recognised",
       "{\"tool_calls\": [{\"name\": \"a\", \"arguments\": {\"l\": [1, 2]}}]}",
       {},
       "{\"tool_calls\": [{\"name\": \"a\", \"arguments\": {\"l\": [1, 2]}}]}"},
      {"malformed JSON in the fence",
       "```json\n{\"tool_calls\": [{\"name\": }]}\n```",
       {},
       "```json\n{\"tool_calls\": [{\"name\": }]}\n```"},
      {"empty list", "```\n{\"tool_calls\": []}\n```", {}, "```\n{\"tool_calls\": []}\n```"},
      {"plain answer", "All good.", {}, "All good."},
  };
  // Every case is parsed with a null config, and none sets Error, not even malformed JSON:
  // unparsed text simply comes back untouched as Remaining.
  for (const auto& c : cases) {
    auto got = ParsePromptToolCalls(c.text, nullptr);
    EXPECT_FALSE(got.Error) << c.name;
    ASSERT_EQ(got.Calls.size(), c.names.size()) << c.name;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(got.Calls[i].Name, c.names[i]) << c.name;
      // IDs are given by position in the tool_calls array: prompt_call_0, prompt_call_1, and so
      // on.
      EXPECT_EQ(got.Calls[i].ID, "prompt_call_" + std::to_string(i)) << c.name;
    }
    EXPECT_EQ(got.Remaining, c.remaining) << c.name;
  }
  auto first = ParsePromptToolCalls(
      "```json\n{\"tool_calls\":[{\"name\":\"r\",\"arguments\":{\"p\":\"x\"}}]}\n```", nullptr);
  ASSERT_EQ(first.Calls.size(), 1u);
  EXPECT_EQ(first.Calls[0].Args, (Json{{"p", "x"}}));

  // With this config's second field set to true, the same malformed fenced JSON that was silently
  // left as text above becomes an error.
  PromptToolsConfig strict{"json", true};
  auto bad = ParsePromptToolCalls("```json\n{\"tool_calls\": [{\"name\": }]}\n```", &strict);
  EXPECT_TRUE(bad.Calls.empty());
  // rfind(prefix, 0) == 0 is a starts-with check.
  EXPECT_EQ(bad.Error.message().rfind("failed to parse tool calls: ", 0), 0u)
      << bad.Error.message();
}

TEST(BuildToolResultMessage, MarkdownWithSortedEscapedJson) {
  std::vector<FunctionResponse> responses = {
      FunctionResponse{"run", Json{{"result", "a<b"}, {"error", "boom"}}, "1"},
      FunctionResponse{"read", Json{{"result", "ok"}}, "2"}};
  EXPECT_EQ(BuildToolResultMessage(responses),
            "## Tool Results\n\n"
            "### run\n\n```json\n{\n  \"error\": \"boom\",\n  \"result\": \"a\\u003cb\"\n}\n```\n\n"
            "### read\n\n```json\n{\n  \"result\": \"ok\"\n}\n```\n\n");
}

TEST(ParsePromptBasedToolCalls, ReplacesTextPartAndAppendsCalls) {
  CompatibilityMode compat;
  compat.UsePromptBasedTools = true;
  // Only the client's parsing method is used below, which works on a Candidate already in hand.
  OpenAIClient client("k", "http://127.0.0.1:1/v1", "m", {}, {}, compat);

  Candidate withRest;
  withRest.Content.Role = "model";
  withRest.FinishReason = "STOP";
  Part thought;
  thought.Thought = "hmm";
  Part t;
  t.Text = "Checking.\n```json\n{\"tool_calls\":[{\"name\":\"a\",\"arguments\":{}}]}\n```";
  withRest.Content.Parts = {thought, t};
  // With text left over, the result has exactly two parts: the leftover "Checking." followed by
  // the call.
  auto got = client.parsePromptBasedToolCalls(withRest);
  ASSERT_EQ(got.Content.Parts.size(), 2u);
  EXPECT_EQ(got.Content.Parts[0].Text, "Checking.");
  ASSERT_TRUE(got.Content.Parts[1].FunctionCall);
  EXPECT_EQ(got.Content.Parts[1].FunctionCall->ID, "prompt_call_0");
  // The finish reason stays STOP even though calls were found.
  EXPECT_EQ(got.FinishReason, "STOP");

  Candidate bare = withRest;
  bare.Content.Parts[1].Text =
      "{\"tool_calls\":[{\"name\":\"a\",\"arguments\":{}},{\"name\":\"b\",\"arguments\":{}}]}";
  // With nothing left over once the object is removed, the result has three parts: the thought
  // stays first and both calls follow.
  got = client.parsePromptBasedToolCalls(bare);
  ASSERT_EQ(got.Content.Parts.size(), 3u);
  EXPECT_EQ(got.Content.Parts[0].Thought, "hmm");
  EXPECT_EQ(got.Content.Parts[2].FunctionCall->Name, "b");

  Candidate none = withRest;
  none.Content.Parts[1].Text = "just text";
  // Text without a tool_calls object leaves the parts exactly as they were.
  EXPECT_EQ(client.parsePromptBasedToolCalls(none).Content.Parts, none.Content.Parts);
}

}  // namespace
}  // namespace tovi::llm
