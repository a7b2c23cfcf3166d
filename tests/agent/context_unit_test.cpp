/*
 * Tests, without any server, where a history may be cut (safeCuts), how a transcript is rendered
 * for the summariser, and how a terminal snapshot becomes a bounded prompt section. The histories
 * are built by hand from one-part text turns, model turns of read_file calls, and user turns of
 * results whose outputs are 5000 bytes each.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/context_keeper.h"
#include "agent/prompt/terminal_context.h"

namespace tovi::agent {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

llm::Content text(const char* role, const std::string& t) {
  llm::Part p;
  p.Text = t;
  return {role, {p}};
}

llm::Content calls(std::vector<std::string> ids) {
  llm::Content c{"model", {}};
  for (auto& id : ids) {
    llm::Part p;
    p.FunctionCall = llm::FunctionCall{"read_file", json::Json::object(), id};
    c.Parts.push_back(p);
  }
  return c;
}

// Each result carries 5000 'r' bytes, so the elided transcript must show that byte count and no
// run of r's.
llm::Content results(std::vector<std::string> ids) {
  llm::Content c{"user", {}};
  for (auto& id : ids) {
    llm::Part p;
    p.FunctionResponse = llm::FunctionResponse{"read_file", {{"result", std::string(5000, 'r')}}, id};
    c.Parts.push_back(p);
  }
  return c;
}

TEST(ContextKeeper, CutsNeverSeparateACallFromItsResult) {
  struct Case {
    const char* name;
    std::vector<llm::Content> history;
    std::vector<size_t> cuts;
  };
  // An expected cut is an index i of at least 1 where the first i entries leave no call waiting
  // for its result. In the third case 2 and 3 are excluded because b is still open, and 5 because
  // c is never answered. An empty history has no cuts.
  const Case cases[] = {
      {"plain exchanges", {text("user", "q"), text("model", "a"), text("user", "q2")}, {1, 2, 3}},
      {"a round of two calls",
       {text("user", "q"), calls({"a", "b"}), results({"a", "b"}), text("model", "done")},
       {1, 3, 4}},
      {"results split over turns",
       {text("user", "q"), calls({"a", "b"}), results({"a"}), results({"b"}), calls({"c"})},
       {1, 4}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_THAT(safeCuts(c.history), ElementsAreArray(c.cuts)) << c.name;
}

TEST(ContextKeeper, SummaryInputElidesToolOutputs) {
  std::string t = transcriptForSummary(
      {text("user", "check the disk"), calls({"a"}), results({"a"}), text("model", "it is full")});
  EXPECT_THAT(t, HasSubstr("User: check the disk"));
  // The call is shown with its arguments, here an empty object, while its result is reduced to a
  // byte count.
  EXPECT_THAT(t, HasSubstr("Assistant called read_file({})"));
  EXPECT_THAT(t, HasSubstr("[output of read_file elided: 5000 bytes]"));
  EXPECT_THAT(t, HasSubstr("Assistant: it is full"));
  EXPECT_THAT(t, Not(HasSubstr("rrrr")));
}

// A finished block with no directory, exit code or time set.
std::shared_ptr<const tools::TerminalBlock> block(std::string command, std::string output) {
  auto b = std::make_shared<tools::TerminalBlock>();
  b->Command = std::move(command);
  b->Output = std::move(output);
  b->Finished = true;
  return b;
}

TEST(TerminalContextPrompt, BoundedNewestKeptAndFencedSafely) {
  tools::TerminalSnapshot snap;
  for (int i = 0; i < 6; ++i) {
    std::string out;
    // Each line is 12 to 15 bytes, so each of the six blocks exceeds 50 KB, far beyond
    // kTerminalContextBytes.
    for (int l = 0; l < 4000; ++l) out += "cmd" + std::to_string(i) + " line " + std::to_string(l) + "\n";
    snap.Blocks.push_back(block("cmd" + std::to_string(i), out));
  }
  snap.Blocks.push_back(block("cat notes.md", "```\ncode\n```\nlast line\n"));
  // Only the 5 newest blocks are kept: notes is Block 1, then cmd5 to cmd2. cmd1 and cmd0 are
  // dropped.
  std::string s = prompt::formatTerminalContext(snap, 5);
  EXPECT_LE(s.size(), prompt::kTerminalContextBytes);
  EXPECT_THAT(s, HasSubstr("### Block 1: `cat notes.md`"));
  // The output contains a triple-backtick fence, so it is wrapped in a four-backtick fence that
  // its contents cannot close.
  EXPECT_THAT(s, HasSubstr("````\n```\ncode\n```\nlast line\n````"));
  EXPECT_THAT(s, HasSubstr("### Block 5: `cmd2`"));
  EXPECT_THAT(s, Not(HasSubstr("`cmd1`")));
  // When trimmed to the size bound, an output keeps its last lines and loses its first.
  EXPECT_THAT(s, HasSubstr("cmd5 line 3999\n"));  // each output keeps its end
  EXPECT_THAT(s, Not(HasSubstr("cmd5 line 0\n")));
  // A block count of 0, or a snapshot with no blocks, gives an empty string.
  EXPECT_EQ(prompt::formatTerminalContext(snap, 0), "");
  EXPECT_EQ(prompt::formatTerminalContext(tools::TerminalSnapshot{}, 5), "");
}

}  // namespace
}  // namespace tovi::agent
