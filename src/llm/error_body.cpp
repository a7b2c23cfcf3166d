/*
 * Turns an error body received from outside into one short printable line and, for JSON, the
 * provider's code. summarizeErrorBody tries the body's shapes in turn. For a JSON object it uses
 * the error member through summarizeErrorValue, then a message, detail or msg string, then the
 * whole object. For an HTML page it uses the title, else the first line of text, and for anything
 * else the first non-blank line. Every result passes through oneLine, which strips escape
 * sequences and control bytes, collapses blanks and bounds the length.
 */
#include "llm/error_body.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace tovi::llm {

namespace {

using text::sanitizeUTF8;
using text::splitLines;
using text::stripANSI;
using text::trimSpace;
using text::utf8SafeCut;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One line without control characters (escape sequences included), blanks collapsed,
// cut at a character boundary.
std::string oneLine(std::string_view text) {
  std::string clean = sanitizeUTF8(stripANSI(text));
  std::string out;
  bool blank = false;
  for (unsigned char c : clean) {
    if (c < 0x20 || c == 0x7f || c == ' ') {
      // Blanks before the first kept character never produce a space, and a run of blanks becomes
      // one space only when another character follows it, so "\t a\n\n b " becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  // The cut lands on a character boundary at or below kMaxErrorSummary bytes, and the ellipsis
  // goes after it, so the result can be longer than the bound by the ellipsis's own bytes.
  if (out.size() > kMaxErrorSummary) {
    out.resize(utf8SafeCut(out, kMaxErrorSummary));
    out += "…";
  }
  return out;
}

// Only strings and integers give text; a float, boolean, object or null gives empty, the same as
// an absent member.
std::string scalarText(const json::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return {};
}

std::string decodeEntities(std::string_view s) {
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
      {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      // Only the entities in this list are decoded, and in a single pass: any other & sequence is
      // copied as it is, and &amp;lt; becomes &lt;.
      for (const auto& [from, to] : kEntities) {
        if (s.substr(i, from.size()) == from) {
          out += to;
          i += from.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// Text of an HTML document with its tags, scripts and styles removed.
std::string htmlText(std::string_view html) {
  std::string low = lower(html);
  std::string out;
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      // Lines of a page break at its tags; breaks inside a text are only layout.
      out += html[i] == '\n' || html[i] == '\r' ? ' ' : html[i];
      ++i;
      continue;
    }
    // For a script or style element, i jumps to the start of its closing tag, and the '>' search
    // below then skips that tag too, so the element's body never reaches the output; with no
    // closing tag, the rest of the page is dropped.
    for (std::string_view skipped : {"<script", "<style"}) {
      if (low.compare(i, skipped.size(), skipped) == 0) {
        std::string closing = "</" + std::string(skipped.substr(1));
        size_t end = low.find(closing, i);
        i = end == std::string::npos ? html.size() : end;
        break;
      }
    }
    size_t close = html.find('>', i);
    i = close == std::string_view::npos ? html.size() : close + 1;
    // Every tag becomes a line break, so text between tags ends up on separate lines for
    // splitLines.
    out += '\n';
  }
  return decodeEntities(out);
}

std::string htmlSummary(std::string_view body) {
  std::string low = lower(body);
  // The title is used when its '>' and its closing tag are both found in that order and its
  // decoded text is not blank; otherwise the first non-blank line of the page's text is used.
  if (size_t open = low.find("<title"); open != std::string::npos) {
    size_t start = low.find('>', open);
    size_t end = low.find("</title", open);
    if (start != std::string::npos && end != std::string::npos && start < end) {
      std::string title = oneLine(decodeEntities(body.substr(start + 1, end - start - 1)));
      if (!title.empty()) return title;
    }
  }
  for (const auto& line : splitLines(htmlText(body))) {
    std::string text = oneLine(line);
    if (!text.empty()) return text;
  }
  return {};
}

bool looksLikeHtml(std::string_view body) {
  // Only the first 512 bytes are looked at, lowercased, for one of the usual opening tags.
  std::string head = lower(body.substr(0, 512));
  return head.find("<!doctype html") != std::string::npos ||
         head.find("<html") != std::string::npos || head.find("<head") != std::string::npos ||
         head.find("<title") != std::string::npos || head.find("<body") != std::string::npos;
}

}  // namespace

bool summarizeErrorValue(const json::Json& value, ErrorBodySummary& out) {
  if (value.is_string()) {
    out.Message = oneLine(value.get<std::string>());
    return !out.Message.empty();
  }
  // Arrays, numbers and booleans are not an error value.
  if (!value.is_object()) return false;
  auto member = [&](const char* key) {
    auto it = value.find(key);
    return it == value.end() ? std::string() : scalarText(*it);
  };
  out.Message = oneLine(member("message"));
  out.Code = oneLine(member("code"));
  // When the code is missing or not a scalar, the type member is used instead.
  if (out.Code.empty()) out.Code = oneLine(member("type"));
  return !out.Message.empty() || !out.Code.empty();
}

ErrorBodySummary summarizeErrorBody(std::string_view body) {
  ErrorBodySummary out;
  std::string trimmed = trimSpace(body);
  if (trimmed.empty()) return out;
  // A body that starts with '{' but does not parse as an object falls through to the HTML and
  // plain-text handling below.
  if (trimmed.front() == '{') {
    if (auto parsed = json::parse(trimmed); parsed && parsed->is_object()) {
      const json::Json& root = *parsed;
      if (auto it = root.find("error"); it != root.end() && summarizeErrorValue(*it, out)) {
        // An error object that has only a code uses the code as its message too.
        if (out.Message.empty()) out.Message = out.Code;
        return out;
      }
      // An error member that yields nothing is passed over, and these top-level strings are tried
      // next.
      for (const char* key : {"message", "detail", "msg"}) {
        if (auto it = root.find(key); it != root.end() && it->is_string()) {
          out.Message = oneLine(it->get<std::string>());
          if (!out.Message.empty()) return out;
        }
      }
      // With no recognised member, the compact JSON itself, cut to one line, becomes the message.
      out.Message = oneLine(json::dump(root));
      return out;
    }
  }
  if (trimmed.front() == '<' && looksLikeHtml(trimmed)) {
    out.Message = htmlSummary(trimmed);
    if (!out.Message.empty()) return out;
  }
  // Plain text, and HTML from which nothing was taken, end at the first line that still has text
  // after cleaning; a body of only blanks and control bytes gives an empty message.
  for (const auto& line : splitLines(trimmed)) {
    out.Message = oneLine(line);
    if (!out.Message.empty()) break;
  }
  return out;
}

}  // namespace tovi::llm
