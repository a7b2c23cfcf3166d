// Splits a shell command line into the simple commands the shell will run, the way bash
// reads it: lists, pipelines, subshells, groups, compound commands, substitutions, here-
// documents, redirections, assignments and quoting. Only the structure is recovered; nothing
// is expanded or run. Malformed input never fails: the parser keeps what it could read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::tools::shell {

struct Script;

struct WordPart {
  enum class Kind { Literal, Parameter, Command, ProcessIn, ProcessOut, Arithmetic };
  Kind kind = Kind::Literal;
  // Literal: the text after quote removal. Parameter: the name ("HOME", "1", "@"). Command and
  // Arithmetic: the text between the delimiters, as written.
  std::string text;
  bool quoted = false;
  // An unquoted literal holding *, ? or [ ... ], or braces: its value is not the text itself.
  bool glob = false;
  // What a command or process substitution runs.
  std::shared_ptr<Script> body;
};

struct Word {
  std::vector<WordPart> parts;

  // True when the word is made only of literal text, without expansions.
  bool isStatic() const;
  // The literal parts joined; expansions are left out.
  std::string literal() const;
};

struct HereDoc {
  std::string delimiter;
  bool quoted = false;     // a quoted delimiter: the body is taken as written
  bool stripTabs = false;  // <<-
  Word body;
};

struct Redirect {
  int fd = -1;     // -1: the operator's default
  std::string op;  // "<", ">", ">>", ">|", "<>", "<&", ">&", "&>", "&>>", "<<", "<<-", "<<<"
  Word target;     // the file, descriptor, here-string or here-document delimiter
  std::shared_ptr<HereDoc> hereDoc;

  bool writes() const;
};

struct Command {
  enum class Kind {
    Simple,       // assignments, words and redirections
    Subshell,     // ( body )
    Group,        // { body; }
    Compound,     // if/while/until/for/select/case: words holds for/case header words
    Function,     // name () body
    Arithmetic,   // (( words ))
    Conditional,  // [[ words ]]
  };
  Kind kind = Kind::Simple;
  std::vector<Word> assignments;
  std::vector<Word> words;
  std::vector<Redirect> redirects;
  std::shared_ptr<Script> body;
  std::string name;    // a function's name, a compound command's keyword
  std::string source;  // a simple command as written
};

struct Pipeline {
  std::vector<Command> commands;
};

struct Script {
  std::vector<Pipeline> pipelines;
};

struct ParseResult {
  Script script;
  // The nesting went deeper than the parser follows; the rest of the input was not read.
  bool tooDeep = false;
};

// Nesting the parser follows (substitutions, subshells, groups, compound commands).
inline constexpr int kMaxNesting = 48;

ParseResult parse(std::string_view text);

// The basename of a command word: "/usr/bin/rm" is "rm".
std::string commandBaseName(const std::string& word);

}  // namespace tovi::tools::shell
