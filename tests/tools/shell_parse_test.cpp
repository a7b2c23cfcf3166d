/*
 * Tests the shell parser by flattening its result back into readable commands. collect walks a
 * Script depth first and renders each simple command's words through show, after first visiting
 * every substitution nested in its assignments, words, redirect targets and here-document bodies.
 * A substitution's commands therefore appear before the command that contains them, and compound
 * commands contribute only the commands in their bodies. Further tests check redirect records,
 * recovery from malformed text, the nesting limit reported through tooDeep, and commandBaseName.
 */
#include "tools/shell_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovi::tools::shell {
namespace {

// Every simple command, depth first, as its words with expansions shown as $name / $(...).
void collect(const Script& s, std::vector<std::string>& out);

// Concatenates the parts of a word and replaces each expansion with a fixed marker; only
// parameters keep their name, so ${x:-$(rm -rf /)} shows as $x$(...).
std::string show(const Word& w) {
  std::string out;
  for (const auto& p : w.parts) {
    switch (p.kind) {
      case WordPart::Kind::Literal:
        out += p.text;
        break;
      case WordPart::Kind::Parameter:
        out += "$" + p.text;
        break;
      case WordPart::Kind::Command:
        out += "$(...)";
        break;
      case WordPart::Kind::ProcessIn:
        out += "<(...)";
        break;
      case WordPart::Kind::ProcessOut:
        out += ">(...)";
        break;
      case WordPart::Kind::Arithmetic:
        out += "$((...))";
        break;
    }
  }
  return out;
}

void collectWord(const Word& w, std::vector<std::string>& out) {
  for (const auto& p : w.parts) {
    // Parts without a body hold no nested commands and are skipped.
    if (p.body) collect(*p.body, out);
  }
}

void collect(const Script& s, std::vector<std::string>& out) {
  for (const auto& pipe : s.pipelines) {
    for (const auto& c : pipe.commands) {
      for (const auto& w : c.assignments) collectWord(w, out);
      for (const auto& w : c.words) collectWord(w, out);
      for (const auto& r : c.redirects) {
        collectWord(r.target, out);
        if (r.hereDoc) collectWord(r.hereDoc->body, out);
      }
      // Compound commands, and simple commands with no words such as bare assignments, add no
      // line; for X=1 Y=$(date) env, the assignment yields date first, then env.
      if (c.kind == Command::Kind::Simple && !c.words.empty()) {
        std::string line;
        for (const auto& w : c.words) line += (line.empty() ? "" : " ") + show(w);
        out.push_back(line);
      }
      // A compound command adds only the commands of its body, so if, while, for, case, groups and
      // function definitions show up as their inner commands alone.
      if (c.body) collect(*c.body, out);
    }
  }
}

std::vector<std::string> commands(const std::string& text) {
  std::vector<std::string> out;
  collect(parse(text).script, out);
  return out;
}

using Lines = std::vector<std::string>;

TEST(ShellParse, SplitsIntoTheSimpleCommandsTheShellRuns) {
  struct Case {
    std::string text;
    Lines want;
  };
  // Quotes, escapes and line continuations are resolved before rendering, so differently spelled
  // forms give the same line; comments and a quoted here-document add nothing.
  const std::vector<Case> cases = {
      {"ls -la", {"ls -la"}},
      {"a | b |& c; d && e || f & g\nh", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"r\\m  -rf\t/", {"rm -rf /"}},
      {"\"rm\" '-rf' /", {"rm -rf /"}},
      {"$'\\x72\\x6d' -rf /", {"rm -rf /"}},
      {"( cd /tmp && rm x ) ; { echo a; echo b; }", {"cd /tmp", "rm x", "echo a", "echo b"}},
      {"echo $(whoami) `id -u`", {"whoami", "id -u", "echo $(...) $(...)"}},
      {"diff <(ls a) >(cat)", {"ls a", "cat", "diff <(...) >(...)"}},
      {"X=1 Y=$(date) env", {"date", "env"}},
      {"if true; then rm a; elif x; then y; else z; fi", {"true", "rm a", "x", "y", "z"}},
      {"while read l; do echo \"$l\"; done < f", {"read l", "echo $l"}},
      {"for f in $(ls); do rm \"$f\"; done", {"ls", "rm $f"}},
      {"case $x in a|b) one;; *) two;; esac", {"one", "two"}},
      {"f() { g; }; f", {"g", "f"}},
      {"function f { g; }", {"g"}},
      {"[[ -f a && -d b ]] && echo ok", {"echo ok"}},
      {"(( i++ )) || echo no", {"echo no"}},
      {"echo ${x:-$(rm -rf /)}", {"rm -rf /", "echo $x$(...)"}},
      {"echo $(( $(nproc) * 2 ))", {"nproc", "echo $((...))$(...)"}},
      {"echo a # rm -rf /", {"echo a"}},
      {"cat <<EOF\n$(rm x)\nEOF\necho done", {"rm x", "cat", "echo done"}},
      {"cat <<'EOF'\n$(rm x)\nEOF", {"cat"}},
      {"cat <<-EOF | sh\n\techo hi\n\tEOF\nls", {"cat", "sh", "ls"}},
      {"echo a \\\n  b", {"echo a b"}},
      {"echo \"a \\\"b\\\" $HOME\"", {"echo a \"b\" $HOME"}},
      {"`echo rm` -rf /", {"echo rm", "$(...) -rf /"}},
      {"echo `echo \\`id\\``", {"id", "echo $(...)", "echo $(...)"}},
      {"arr=(a $(b) c); echo", {"b", "echo"}},
      {"ls 2>/dev/null >&2 &>x", {"ls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(commands(c.text), c.want);
  }
}

TEST(ShellParse, RedirectionsAndHereDocuments) {
  // The fd field is -1 where the operator has no explicit descriptor, and the command's source
  // text stops before the here-document body.
  Script s = parse("2>>log cmd <in >|out 3<&0 <<<word <<X\nbody $v\nX\n").script;
  ASSERT_EQ(s.pipelines.size(), 1u);
  const Command& c = s.pipelines[0].commands[0];
  std::vector<std::string> ops;
  for (const auto& r : c.redirects) ops.push_back(std::to_string(r.fd) + r.op + show(r.target));
  EXPECT_EQ(ops, (Lines{"2>>log", "-1<in", "-1>|out", "3<&0", "-1<<<word", "-1<<X"}));
  ASSERT_TRUE(c.redirects.back().hereDoc);
  // With an unquoted delimiter, $v stays a parameter in the body, and the body keeps its final
  // newline.
  EXPECT_EQ(show(c.redirects.back().hereDoc->body), "body $v\n");
  EXPECT_TRUE(c.redirects[0].writes());
  EXPECT_FALSE(c.redirects[1].writes());
  EXPECT_EQ(c.source, "2>>log cmd <in >|out 3<&0 <<<word <<X");
}

TEST(ShellParse, MalformedInputKeepsWhatCanBeRead) {
  // Unterminated quotes, substitutions and groups, stray closers: no crash, no hang, and the
  // commands before the damage are still there.
  for (const char* text :
       {"echo 'abc", "echo \"abc", "echo $(ls", "echo `ls", "( ls", "{ ls", "ls )", "}",
        "fi; done; esac", "case x in", "for", "if", "cat <<EOF", "echo ${", "$((", "<(", "&&",
        "|", ";;", "a\\", "f()", "function", "[[ -f", "echo $'\\x", "echo $'\\777"}) {
    SCOPED_TRACE(text);
    // Each broken input must return without ever reaching the depth limit.
    ParseResult r = parse(text);
    EXPECT_FALSE(r.tooDeep);
  }
  // Text that parses is kept: the unterminated quote still yields echo abc, and the stray closers
  // are passed over so that rm x after them remains.
  EXPECT_EQ(commands("ls; echo 'abc"), (Lines{"ls", "echo abc"}));
  EXPECT_EQ(commands("ls )) ; rm x"), (Lines{"ls", "rm x"}));
}

TEST(ShellParse, DeepNestingIsCutOffNotFollowed) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "$(";
  // 5000 nested substitutions or subshells exceed the limit and set tooDeep instead of recursing
  // further, while ten levels stay under it.
  EXPECT_TRUE(parse(deep).tooDeep);
  std::string groups;
  for (int i = 0; i < 5000; ++i) groups += "( ";
  EXPECT_TRUE(parse(groups).tooDeep);
  std::string ticks = "echo ";
  for (int i = 0; i < 200; ++i) ticks += "\\`";
  (void)parse(ticks);  // escaped backquotes nest in the content; must stay bounded
  std::string shallow;
  for (int i = 0; i < 10; ++i) shallow += "$(";
  EXPECT_FALSE(parse(shallow).tooDeep);
}

TEST(ShellParse, CommandBaseName) {
  EXPECT_EQ(commandBaseName("/usr/bin/rm"), "rm");
  EXPECT_EQ(commandBaseName("rm"), "rm");
  // With a trailing slash there is nothing after the last slash, so the text comes back whole.
  EXPECT_EQ(commandBaseName("./x/"), "./x/");
}

}  // namespace
}  // namespace tovi::tools::shell
