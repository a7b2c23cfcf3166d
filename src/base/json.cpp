#include "base/json.h"

#include <string>

namespace tovi::json {

namespace {

// Escapes the HTML-sensitive bytes; they can only occur inside strings in valid JSON.
std::string escapeHTML(std::string s) {
  size_t extra = 0;
  for (char c : s) {
    if (c == '<' || c == '>' || c == '&') extra += 5;
  }
  if (extra == 0) return s;
  std::string out;
  out.reserve(s.size() + extra);
  for (char c : s) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <class J>
std::string dumpImpl(const J& value, int indent) {
  return escapeHTML(value.dump(indent, ' ', false, J::error_handler_t::replace));
}

std::string describeParseError(const nlohmann::json::exception& e, std::string_view text) {
  std::string msg = e.what();
  // Drop the library's "[json.exception.parse_error.101] " tag.
  if (auto pos = msg.find("] "); msg.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
    msg = msg.substr(pos + 2);
  }
  bool onlySpace = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (onlySpace || msg.find("unexpected end of input") != std::string::npos) {
    return "unexpected end of JSON input";
  }
  return msg;
}

template <class J>
Result<J> parseImpl(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Error(describeParseError(e, text));
  }
}

}  // namespace

std::string dump(const Json& value, int indent) {
  return dumpImpl(value, indent);
}
std::string dump(const OrderedJson& value, int indent) {
  return dumpImpl(value, indent);
}

Result<Json> parse(std::string_view text) {
  return parseImpl<Json>(text);
}
Result<OrderedJson> parseOrdered(std::string_view text) {
  return parseImpl<OrderedJson>(text);
}

}  // namespace tovi::json
