/*
 * Implements the smart_edit tool, which replaces text in a file by trying three matching
 * strategies in a fixed order: exact substring, then line-by-line with surrounding whitespace
 * ignored, then a token regex tried only at the start of the file. performSmartEdit first turns CR
 * LF into LF in the file and in both strings. It keeps the first strategy whose replacement count
 * equals the expected count, and writes the result back with CR LF restored when most of the
 * original breaks used it. smartEditHandler decodes the parameters, reads the file with a size
 * bound, or creates it when it is missing and old_string is empty, then hands off to
 * performSmartEdit. SmartEditTool wraps the handler with its name, description and JSON schema.
 */
#include "tools/smart_edit.h"

#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"
#include "tools/files.h"
#include "tools/log.h"
#include "tools/params.h"

namespace tovi::tools {

// A CR is dropped only when an LF follows it, so lone CRs stay: "a\r\nb\rc" becomes "a\nb\rc".
std::string normalizeNewlines(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

namespace {

// One strategy's result: the whole edited file and how many replacements produced it.
struct Candidate {
  std::string content;
  int count = 0;
};

// Whether most line breaks of s are CR LF, so that an edit keeps them so.
bool mostlyCrlf(const std::string& s) {
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\n') continue;
    if (i > 0 && s[i - 1] == '\r') {
      ++crlf;
    } else {
      ++lf;
    }
  }
  // A tie counts as LF, so two CR LF and two LF breaks give false and the file is written with
  // plain LF.
  return crlf > lf;
}

std::string toCrlf(const std::string& s) {
  std::string out;
  // Every LF gains a CR, so the reserve guesses about one line break per 16 bytes.
  out.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string leadingIndent(const std::string& line) {
  // For a line of only spaces and tabs, find gives npos and the whole line is returned as the
  // indent.
  return line.substr(0, line.find_first_not_of(" \t"));
}

std::string indentLines(const std::vector<std::string>& lines, const std::string& indent) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& l : lines) out.push_back(indent + l);
  // The indent goes on every line, the first included, and no trailing newline is added after the
  // last.
  return text::join(out, "\n");
}

std::optional<Candidate> tryExactMatch(const std::string& content, const std::string& oldStr,
                                       const std::string& newStr) {
  // An empty text occurs everywhere and nowhere; it stands only for a file that is empty.
  if (oldStr.empty()) {
    if (!content.empty()) return std::nullopt;
    return Candidate{newStr, 1};
  }
  Candidate c;
  size_t from = 0;
  // The scan is left to right and non-overlapping, because it resumes after each match: "aaa" with
  // old "aa" gives count 1.
  for (size_t at; (at = content.find(oldStr, from)) != std::string::npos;) {
    c.content.append(content, from, at - from);
    c.content += newStr;
    from = at + oldStr.size();
    ++c.count;
  }
  if (c.count == 0) return std::nullopt;
  c.content.append(content, from, std::string::npos);
  return c;
}

std::optional<Candidate> tryFlexibleMatch(const std::string& content, const std::string& oldStr,
                                          const std::string& newStr) {
  // Lines are compared after trimSpace, so "    foo();" in the file matches an old line "foo();".
  if (oldStr.empty()) return std::nullopt;
  std::vector<std::string> lines = text::splitLines(content);
  std::vector<std::string> oldLines = text::splitLines(oldStr);
  std::vector<std::string> newLines = text::splitLines(newStr);
  std::vector<std::string> trimmedOld;
  for (const auto& l : oldLines) trimmedOld.push_back(text::trimSpace(l));

  Candidate c;
  size_t i = 0;
  while (i + oldLines.size() <= lines.size()) {
    bool match = true;
    for (size_t j = 0; j < oldLines.size() && match; ++j) {
      match = text::trimSpace(lines[i + j]) == trimmedOld[j];
    }
    if (!match) {
      ++i;
      continue;
    }
    // Each new line gets the indent of the first matched file line added in front of its own text.
    // For example, "    foo();" replaced by "bar();" becomes "    bar();".
    std::string indent = leadingIndent(lines[i]);
    std::vector<std::string> replacement;
    for (const auto& l : newLines) replacement.push_back(indent + l);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                lines.begin() + static_cast<std::ptrdiff_t>(i + oldLines.size()));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), replacement.begin(),
                 replacement.end());
    ++c.count;
    // Scanning resumes after the inserted lines, so replacement text is never matched again within
    // the same edit.
    i += replacement.size();
  }
  if (c.count == 0) return std::nullopt;
  // The file is rebuilt from the split lines, so the edited content is joined with "\n" whatever
  // text::splitLines kept of the line ends.
  c.content = text::join(lines, "\n");
  return c;
}

std::optional<Candidate> tryRegexMatch(const std::string& content, const std::string& oldStr,
                                       const std::string& newStr) {
  std::string spaced;
  for (char ch : oldStr) {
    // These characters are padded with spaces so that each becomes a token of its own, letting
    // whitespace around it vary.
    if (std::string_view("():[]{}><=").find(ch) != std::string_view::npos) {
      spaced += ' ';
      spaced += ch;
      spaced += ' ';
    } else {
      spaced += ch;
    }
  }
  std::vector<std::string> tokens;
  size_t pos = 0;
  while ((pos = spaced.find_first_not_of(" \t\n\r\f\v", pos)) != std::string::npos) {
    size_t end = spaced.find_first_of(" \t\n\r\f\v", pos);
    // Tokens are escaped and later joined with \s*, so "foo(a, b)" also matches "foo ( a,b )" and
    // "foo(a,\n b)".
    tokens.push_back(RE2::QuoteMeta(spaced.substr(pos, end - pos)));
    pos = end;
  }
  if (tokens.empty()) return std::nullopt;
  // Not multi-line: "^" is the start of the file, so this only finds text there.
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re("^(\\s*)" + text::join(tokens, "\\s*"), opts);
  if (!re.ok()) return std::nullopt;
  re2::StringPiece groups[2];
  // groups[0] is the whole match and groups[1] the leading whitespace, which becomes the indent of
  // every new line.
  if (!re.Match(content, 0, content.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
  // The match views point into content, so the pointer difference gives the byte offset of the
  // match.
  size_t start = static_cast<size_t>(groups[0].data() - content.data());
  std::string replacement =
      indentLines(text::splitLines(newStr), std::string(groups[1].data(), groups[1].size()));
  Candidate c;
  c.content = content.substr(0, start) + replacement + content.substr(start + groups[0].size());
  // At most one place can match, so this strategy succeeds only when one replacement is expected.
  c.count = 1;
  return c;
}

Error writeEdited(const std::string& path, const std::string& content) {
  size_t slash = path.find_last_of('/');
  // Parent directories are created unless there is no slash or the only one is the leading slash
  // of a root-level path.
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeDirs(path.substr(0, slash))) {
      return wrap("failed to create directory", err);
    }
  }
  if (Error err = replaceFile(path, content)) return wrap("failed to write file", err);
  return Error();
}

Result<std::string> smartEditHandler(const WorkDirRef& wd, const Params& params) {
  auto dec = readParams(params);
  if (!dec) return dec.error();
  SmartEditToolParams p;
  if (Error err = dec->read("file_path", p.FilePath)
                      .read("old_string", p.OldString)
                      .read("new_string", p.NewString)
                      .read("instruction", p.Instruction)
                      .read("expected_replacements", p.ExpectedReplacements)
                      .error()) {
    return err;
  }
  // An absent or zero count means one replacement, which matches the schema's documented default.
  if (p.ExpectedReplacements == 0) p.ExpectedReplacements = 1;

  // Edits hold the whole file in memory twice; nothing this large is edited by hand.
  constexpr size_t kMaxEditSize = 64 * 1024 * 1024;
  std::string target = resolvePath(currentDir(wd), p.FilePath);
  auto read = readFileBounded(target, kMaxEditSize);
  if (!read) {
    // A missing file is created only when old_string is empty; every other read error is returned.
    // An existing empty file instead goes through the exact strategy.
    if (isNotExist(read.error()) && p.OldString.empty()) {
      size_t slash = target.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        if (Error err = makeDirs(target.substr(0, slash))) {
          return wrap("failed to create directory", err);
        }
      }
      if (Error err = replaceFile(target, p.NewString)) {
        return wrap("failed to create file", err);
      }
      return fmt::format("Created new file: {} with provided content", p.FilePath);
    }
    return wrap("failed to read file", read.error());
  }
  // A truncated read is refused, because editing it would write back the file without its tail.
  if (read->truncated) {
    return Error(
        fmt::format("failed to read file: {} is larger than {} bytes", p.FilePath, kMaxEditSize));
  }
  // The resolved path is used for writing, while messages name the path as the caller gave it.
  SmartEditOutcome outcome = performSmartEdit(read->data, p.FilePath, p.OldString, p.NewString,
                                              p.ExpectedReplacements, target);
  if (!outcome.Success) return Error(outcome.Message);
  logDebug("smart_edit of {} used the {} strategy", p.FilePath, outcome.Strategy);
  return outcome.Message;
}

}  // namespace

SmartEditOutcome performSmartEdit(const std::string& rawContent, const std::string& path,
                                  const std::string& rawOld, const std::string& rawNew,
                                  int expected, const std::string& writePath) {
  // Line-break style is judged on the raw text, since normalizing removes the CR LF pairs it
  // counts.
  bool crlf = mostlyCrlf(rawContent);
  std::string content = normalizeNewlines(rawContent);
  std::string oldStr = normalizeNewlines(rawOld);
  std::string newStr = normalizeNewlines(rawNew);

  struct Strategy {
    const char* name;
    std::optional<Candidate> (*attempt)(const std::string&, const std::string&, const std::string&);
  };
  for (const Strategy& s :
       {Strategy{"exact", tryExactMatch}, Strategy{"flexible", tryFlexibleMatch},
        Strategy{"regex", tryRegexMatch}}) {
    auto candidate = s.attempt(content, oldStr, newStr);
    // A strategy is also skipped when its count differs from the expected one. Exact finding 2
    // where 1 is expected falls through to flexible and regex, and the message below is returned
    // if none fits.
    if (!candidate || candidate->count != expected) continue;
    // An empty writePath means the display path is also the file written.
    if (Error err = writeEdited(writePath.empty() ? path : writePath,
                                crlf ? toCrlf(candidate->content) : candidate->content)) {
      return SmartEditOutcome{false, err.message(), 0, ""};
    }
    return SmartEditOutcome{
        true,
        fmt::format("Successfully modified file: {} ({} replacements using {} match)", path,
                    candidate->count, s.name),
        candidate->count, s.name};
  }
  return SmartEditOutcome{false,
                          fmt::format("Failed to edit: 0 occurrences found for old_string in {}. "
                                      "No edits made. Use read_file to verify current content.",
                                      path),
                          0, ""};
}

Tool SmartEditTool(WorkDirRef workDir) {
  Tool t;
  t.Name = "smart_edit";
  t.Description =
      "Replaces text within a file using multiple matching strategies. By default, replaces a "
      "single occurrence, but can replace multiple occurrences when `expected_replacements` is "
      "specified. This tool uses flexible matching to handle whitespace and indentation "
      "variations.";
  Params expected = schemaProperty(
      "integer",
      "Number of replacements expected. Defaults to 1 if not specified. Use when you want to "
      "replace multiple occurrences.");
  // The schema asks for at least 1, and the handler separately maps 0 to 1.
  expected["minimum"] = 1;
  t.Parameters = objectSchema(
      {{"file_path", schemaProperty("string", "The path to the file to modify.")},
       {"instruction",
        schemaProperty("string",
                       "A clear, semantic instruction explaining WHY the change is needed, WHERE "
                       "it should happen, and WHAT the desired outcome is.")},
       {"old_string", schemaProperty("string",
                                     "The exact literal text to replace. Include at least 3 lines "
                                     "of context BEFORE and AFTER the target text for unique "
                                     "identification.")},
       {"new_string",
        schemaProperty("string",
                       "The exact literal text to replace `old_string` with. Ensure the resulting "
                       "code is correct and idiomatic.")},
       {"expected_replacements", expected}},
      {"file_path", "instruction", "old_string", "new_string"});
  // workDir is captured by value, and the handler ignores the call's Context.
  t.Handler = [workDir](const Context&, const Params& params) {
    return smartEditHandler(workDir, params);
  };
  return t;
}

}  // namespace tovi::tools
