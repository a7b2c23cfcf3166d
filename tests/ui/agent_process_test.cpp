#include "ui/agent_process.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "tui/style.h"
#include "ui/output_text.h"

namespace tovi::ui {
namespace {

using std::chrono::milliseconds;

std::string plain(const std::string& s) {
  return text::stripANSI(s);
}

// A clock that moves forward by one second per reading, starting at a fixed local time.
struct SteppingClock {
  SystemTime next;
  SystemTime operator()() {
    SystemTime t = next;
    next += std::chrono::seconds(1);
    return t;
  }
};

SystemTime fixedTime() {
  std::tm parts{};
  parts.tm_year = 2024 - 1900;
  parts.tm_mon = 0;
  parts.tm_mday = 2;
  parts.tm_hour = 9;
  parts.tm_min = 5;
  parts.tm_sec = 7;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts)) + milliseconds(42);
}

AgentProcess withClock() {
  AgentProcess p;
  p.setClock(SteppingClock{fixedTime()});
  return p;
}

TEST(AgentProcess, ThoughtChunksJoinIntoOneThinkingEntry) {
  AgentProcess p = withClock();
  p.AppendThoughtChunkWithStep(1, "Let me ");
  p.AppendThoughtChunkWithStep(1, "look.");
  ASSERT_EQ(p.Steps().size(), 1u);
  EXPECT_EQ(p.Steps()[0].Content, "Let me look.");
  EXPECT_EQ(p.Steps()[0].Type, ProcessStepType::Thinking);
  EXPECT_EQ(clockTimeMillis(p.Steps()[0].Timestamp), "09:05:08.042");  // the second chunk's time

  std::string out = p.Render(80);
  EXPECT_EQ(out,
            "  \x1b[1m\x1b[38;5;39m-- Step 1 --\x1b[0m\n"
            "    \x1b[1m\x1b[38;5;226mThinking\x1b[0m\x1b[38;5;246m (09:05:08.042)\x1b[0m\n"
            "      \x1b[3m\x1b[38;5;252mLet me look.\x1b[0m\n");
}

TEST(AgentProcess, StepNumbering) {
  AgentProcess p;
  p.AddThought("one");  // opens step 1
  EXPECT_EQ(p.currentStepNo(), 1);
  p.AddAction("read_file", {{"path", "/etc/hosts"}});
  p.AddObservation("127.0.0.1 localhost");
  p.AddThoughtWithStep(2, "two");
  p.AddActionWithStep(2, "ls", nlohmann::json::object());
  p.AppendThoughtChunkWithStep(2, "more");  // the last step is an action: a new entry
  p.AppendThoughtChunkWithStep(1, "late");  // does not lower the step number
  EXPECT_EQ(p.currentStepNo(), 2);
  p.AddError("boom");
  ASSERT_EQ(p.Steps().size(), 8u);
  EXPECT_EQ(p.Steps()[1].StepNumber, 1);
  EXPECT_EQ(p.Steps()[1].Metadata["params"]["path"], "/etc/hosts");
  EXPECT_EQ(p.Steps()[5].Type, ProcessStepType::Thinking);
  EXPECT_EQ(p.Steps()[6].StepNumber, 1);
  EXPECT_EQ(p.Steps()[7].StepNumber, 2);
  EXPECT_EQ(p.Steps()[7].Type, ProcessStepType::Error);
}

TEST(AgentProcess, HeadersOnlyWhenTheStepNumberChanges) {
  AgentProcess p;
  p.AddThoughtWithStep(1, "a");
  p.AddObservationWithStep(1, "b");
  p.AddThoughtWithStep(0, "unnumbered");
  p.AddThoughtWithStep(2, "c");
  std::vector<std::string> l = text::splitLines(plain(p.Render(80)));
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[0], "  -- Step 1 --");
  EXPECT_EQ(l[4], "      b");
  EXPECT_EQ(l[6], "      unnumbered");
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(l[8], "  -- Step 2 --");
}

TEST(AgentProcess, StepContentForms) {
  AgentProcess p = withClock();
  p.AddThoughtWithStep(1, "  \n ");
  p.AddObservationWithStep(1, "");
  p.AddErrorWithStep(1, "failed");
  p.AddActionWithStep(1, "run", nlohmann::json::object());
  const auto& s = p.Steps();
  EXPECT_EQ(p.renderStepContent(s[0], 80), "");
  EXPECT_EQ(plain(p.renderStepContent(s[1], 80)), "    Result (09:05:08.042)\n      \n");
  EXPECT_EQ(p.renderStepContent(s[2], 80),
            "    \x1b[1m\x1b[38;5;196mError\x1b[0m\x1b[38;5;246m (09:05:09.042)\x1b[0m\n"
            "      \x1b[38;5;196mfailed\x1b[0m\n");
  EXPECT_EQ(plain(p.renderStepContent(s[3], 80)), "    Action (09:05:10.042)\n    Tool: run\n");
}

TEST(AgentProcess, ActionParametersInTheirDefaultForm) {
  AgentProcess p;
  nlohmann::json params = {{"path", "/tmp"},    {"recursive", true}, {"depth", 3},
                           {"ratio", 2.5},      {"big", 1000000},    {"names", {"a", "b"}},
                           {"opts", {{"x", 1}}}};
  p.AddActionWithStep(1, "find_files", params);
  std::string out = plain(p.renderStepContent(p.Steps()[0], 80));
  for (std::string want :
       {"    Tool: find_files\n", "      - path: /tmp\n", "      - recursive: true\n",
        "      - depth: 3\n", "      - ratio: 2.5\n", "      - big: 1e+06\n",
        "      - names: [a b]\n", "      - opts: map[x:1]\n"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }

  // A long value wraps at w - 10 with unindented continuation lines; w is at least 20.
  AgentProcess q;
  q.AddActionWithStep(1, "write", {{"content", "aaaa bbbb cccc dddd"}});
  std::string wrapped = plain(q.renderStepContent(q.Steps()[0], 10));
  EXPECT_NE(wrapped.find("      - content: aaaa bbbb \ncccc dddd\n"), std::string::npos) << wrapped;
}

// Tool output and answers come from outside: what would move the cursor, switch the
// character set or be drawn at another width than counted never reaches the screen.
TEST(AgentProcess, OutsideTextIsCleanedForTheScreen) {
  const std::string odd = "a\x1b[2J\x0e\u009b2Jb\xff\u2e9a\u2066\x1b[31mc\x1b[0m";
  const std::string shown = "a2Jb\uFFFD\uFFFD\x1b[31mc\x1b[0m";
  AgentProcess p;
  p.AddThoughtWithStep(1, odd);
  p.AddActionWithStep(1, "run\x1b[H", {{"command\x0e", odd}});
  p.AddObservationWithStep(1, odd);
  p.Complete(odd);
  p.setCollapsed(false);
  std::string expanded = p.Render(80);
  p.setCollapsed(true);
  std::string collapsed = p.Render(80);
  for (const std::string& out : {expanded, collapsed}) {
    for (const char* bad : {"\x1b[2J", "\x0e", "\u009b", "\xff", "\u2e9a", "\u2066", "\x1b[H"}) {
      EXPECT_EQ(out.find(bad), std::string::npos) << text::stripANSI(out);
    }
  }
  EXPECT_NE(expanded.find("      \x1b[3m\x1b[38;5;252m" + shown), std::string::npos) << expanded;
  // What the agent ran is shown with its controls made visible, never interpreted.
  EXPECT_NE(plain(expanded).find("    Tool: run␛[H\n      - command\\x0e: "
                                 "a␛[2J\\x0e\\u009b2Jb\\xff\\u2e9a\\u2066␛[31mc␛[0m"),
            std::string::npos)
      << plain(expanded);
  EXPECT_NE(collapsed.find(shown), std::string::npos) << collapsed;
}

TEST(AgentProcess, NarrowWidthsStillWrapAtTwenty) {
  AgentProcess p;
  p.AddObservationWithStep(1, std::string(25, 'x'));
  std::vector<std::string> l = text::splitLines(plain(p.Render(10)));
  EXPECT_EQ(l[2], "      " + std::string(20, 'x'));
  EXPECT_EQ(l[3], "      xxxxx");
}

TEST(AgentProcess, CollapsedAndExpandedAnswer) {
  AgentProcess p;
  p.AddThoughtWithStep(1, "a");
  p.AddObservationWithStep(1, "b");
  p.AddThoughtWithStep(2, "c");
  p.AddThoughtWithStep(3, "d");
  p.Complete("All good.");
  EXPECT_TRUE(p.Collapsed());
  std::vector<std::string> l = text::splitLines(plain(p.Render(60)));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "  All good.");
  EXPECT_EQ(text::trimSpace(l[1]), "");
  EXPECT_EQ(l[2], "  (Completed in 3 steps - press Ctrl+E to expand)");

  p.setCollapsed(false);
  std::string expanded = plain(p.Render(28));
  std::string rule;
  for (int i = 0; i < 20; ++i) rule += "─";
  EXPECT_NE(expanded.find("\n  " + rule + "\n"), std::string::npos) << expanded;
  EXPECT_TRUE(expanded.ends_with("\n  >> Final Answer:\n    All good.")) << expanded;

  AgentProcess empty;
  empty.Complete("");
  l = text::splitLines(plain(empty.Render(60)));
  EXPECT_EQ(l[0], "  ");
  EXPECT_EQ(l.back(), "  (Completed in 0 steps - press Ctrl+E to expand)");
}

// The answer is drawn row by row when shown; every row must be what painting the whole
// cleaned, wrapped and indented answer as one block gives.
TEST(AgentProcess, AnswerRowsMatchTheWholeAnswerPainted) {
  auto whole = [](const std::string& answer, int wrapAt, const std::string& indent) {
    std::vector<std::string> lines = text::splitLines(wrapText(cleanOutput(answer), wrapAt));
    for (auto& line : lines) line = indent + line;
    std::string text = text::join(lines, "\n");
    return tui::Style().foreground("255").render(text);
  };
  const std::string answers[] = {
      "",
      "one line",
      "trailing break\n",
      "\n\nblank lines first\n\nand between",
      "a long line of words that must wrap at the narrow width several times over, and then "
      "some more words to be sure",
      std::string(70, 'x') + " then words",
      "\x1b[31mred\x1b[0m and plain, \x1b[1mbold\x1b[0m reset mid-line, a tab\there",
      "中文字中文字中文字中文字中文字中文字中文字中文字中文字中文字中文字中文字中文字",
      "progress 10%\rprogress 100%\r\nwindows line end\r\n",
  };
  for (const auto& answer : answers) {
    AgentProcess p;
    p.Complete(answer);
    for (int width : {24, 37, 100}) {
      std::string collapsed = p.Render(width);
      std::string want = whole(answer, width - 4, "  ");
      EXPECT_EQ(collapsed.substr(0, want.size() + 1), want + "\n") << answer << " at " << width;
      EXPECT_EQ(text::splitLines(collapsed).size(), text::splitLines(want).size() + 2);
    }
    p.setCollapsed(false);
    std::string expanded = p.Render(60);
    if (!answer.empty()) {
      EXPECT_TRUE(expanded.ends_with("\n" + whole(answer, 52, "    "))) << answer;
    }
  }
}

TEST(WrapSingleLine, Cases) {
  struct Case {
    std::string name, line;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"blank carried to its own piece", "hello world", 5, {"hello", " ", "world"}},
      {"long word broken at the width",
       std::string(30, 'a'),
       20,
       {std::string(20, 'a'), std::string(10, 'a')}},
      {"words fill a line", "ab cd ef", 5, {"ab cd", " ef"}},
      {"wide characters break anywhere", "中文字", 4, {"中文", "字"}},
      {"multi-byte letters stay in their word", "héllo wörld", 5, {"héllo", " ", "wörld"}},
      {"long multi-byte word broken by columns", "ééééé", 3, {"ééé", "éé"}},
      {"empty", "", 5, {""}},
      {"width below one", "abc", 0, {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapSingleLine(c.line, c.width), c.want) << c.name;
}

TEST(WrapText, KeepsLineBreaksAndShortLines) {
  EXPECT_EQ(wrapText("short\nhello world", 5), "short\nhello\n \nworld");
  EXPECT_EQ(wrapText("", 5), "");
  EXPECT_EQ(wrapText("abcdef", 0), "abcdef");
  // More bytes than columns, yet it fits: unchanged, with or without colour codes.
  EXPECT_EQ(wrapText("ééé", 3), "ééé");
  EXPECT_EQ(wrapText("\x1b[31mab\x1b[0m", 2), "\x1b[31mab\x1b[0m");
}

}  // namespace
}  // namespace tovi::ui

namespace tovi::ui {
namespace {

std::string joined(const AgentProcess& p, int width) {
  return tui::joinLines(p.rows(width));
}

// A step's text is the text appended, however it arrives: finished parts end at a line
// feed, a line with no feed stays open, and a copy caught up later shares the parts.
TEST(StepText, PartsEndAtLineFeedsAndCopiesShareThem) {
  std::string whole;
  StepText t;
  StepText early;
  for (int i = 0; whole.size() < 10 * StepText::kPart; ++i) {
    std::string piece = std::string(static_cast<size_t>(1 + i * 37 % 300), 'a' + i % 26);
    if (i % 3 == 0) piece += "\n";
    t.append(piece);
    whole += piece;
    if (i == 50) early = t;
  }
  std::string longLine(3 * StepText::kPart, 'z');
  t.append(longLine);
  whole += longLine;
  EXPECT_EQ(t.size(), whole.size());
  EXPECT_EQ(t.str(), whole);
  EXPECT_TRUE(t == whole);
  EXPECT_FALSE(t == whole.substr(1));
  ASSERT_GE(t.parts().size(), 3u);
  for (const auto& part : t.parts()) {
    EXPECT_GE(part->size(), StepText::kPart);
    EXPECT_EQ(part->back(), '\n');
  }
  EXPECT_NE(t.tail().find(longLine), std::string::npos);
  early.catchUp(t);
  EXPECT_EQ(early.str(), whole);
  EXPECT_EQ(early.parts().front(), t.parts().front());
  EXPECT_FALSE(t.blank());
  EXPECT_TRUE(StepText(" \n\t").blank());
}

// The rows kept between calls must always say what a fresh drawing says, through a long
// streamed answer (drawn in parts), a retry that takes it back, tool steps, the answer
// and a change of width; and a copy brought up to date piece by piece must draw the same
// as a whole copy.
TEST(AgentProcess, KeptRowsAndPieceByPieceCopiesMatchAFreshDrawing) {
  AgentProcess p = withClock();
  AgentProcess shown = p;
  // Plain lines first, then lines with sequences: parts drawn from the step's own text
  // and parts drawn from a cleaned copy.
  std::string plainLine = "streamed words that wrap at narrow widths, plain, with nothing else\n";
  std::string line = "streamed words that wrap at narrow widths, with \x1b[31mcolour\x1b[0m and\r\n";
  auto check = [&](const char* when) {
    for (int width : {40, 100}) {
      EXPECT_EQ(joined(p, width), p.Render(width)) << when << " at " << width;
    }
    shown.syncFrom(p);
    EXPECT_EQ(joined(shown, 100), p.Render(100)) << "synced copy, " << when;
  };
  p.AppendThoughtChunkWithStep(1, "  ");
  check("blank thought");
  for (int i = 0; i < 4000; ++i) {
    const std::string& l = i < 1500 ? plainLine : line;
    p.AppendThoughtChunkWithStep(1, l.substr(0, 20 + i % 40));
    p.AppendThoughtChunkWithStep(1, l.substr(20 + i % 40));
    if (i % 700 == 0) check("streaming");
  }
  check("long stream");
  // The copy holds the streamed text's finished parts themselves, not copies of them.
  const StepText& streamed = p.Steps()[0].Content;
  ASSERT_GT(streamed.parts().size(), 4u);
  EXPECT_EQ(shown.Steps()[0].Content.parts().back(), streamed.parts().back());
  p.restartStreamWithStep(1, 2);
  check("retry");
  p.AppendThoughtChunkWithStep(1, "second attempt\n");
  p.AddActionWithStep(1, "execute_command", {{"command", "df -h"}});
  p.AddObservationWithStep(1, "Filesystem Size\n/dev/sda1 10G");
  p.AddErrorWithStep(2, "it failed");
  p.markCutOffWithStep(2);
  check("tool steps");
  p.Complete("the answer\nin two lines");
  check("collapsed");
  p.setCollapsed(false);
  check("expanded");
}

}  // namespace
}  // namespace tovi::ui
