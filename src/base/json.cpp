#include "base/json.h"

#include <algorithm>
#include <memory>
#include <string>

namespace tovi::json {

namespace {

// The escaped form of an HTML-sensitive byte, empty for any other. They can only occur
// inside strings in valid JSON.
std::string_view htmlEscape(char c) {
  switch (c) {
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      return {};
  }
}

std::string escapeHTML(std::string s) {
  size_t extra = 0;
  for (char c : s) extra += htmlEscape(c).empty() ? 0 : 5;
  if (extra == 0) return s;
  std::string out;
  out.reserve(s.size() + extra);
  for (char c : s) {
    std::string_view e = htmlEscape(c);
    if (e.empty()) {
      out += c;
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace

// Takes the serialiser's output, escapes it as escapeHTML does and passes it on in pieces.
class PieceOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit PieceOutput(const std::function<Error(std::string_view)>& write) : write_(write) {
    buf_.reserve(kPiece + 8);
  }
  void write_character(char c) override { put(c); }
  void write_characters(const char* s, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) put(s[i]);
  }
  Error finish() {
    flush();
    return err_;
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  void put(char c) {
    std::string_view e = htmlEscape(c);
    if (e.empty()) {
      buf_ += c;
    } else {
      buf_ += e;
    }
    if (buf_.size() >= kPiece) flush();
  }
  void flush() {
    if (!err_ && !buf_.empty()) err_ = write_(buf_);
    buf_.clear();
  }

  // Its own copy: a writer may outlive the function it was given.
  std::function<Error(std::string_view)> write_;
  std::string buf_;
  Error err_;
};

namespace {

template <class J>
Error dumpToImpl(const J& value, int indent,
                 const std::function<Error(std::string_view)>& write) {
  auto out = std::make_shared<PieceOutput>(write);
  nlohmann::detail::serializer<J> serializer(out, ' ', nlohmann::detail::error_handler_t::replace);
  if (indent >= 0) {
    serializer.dump(value, true, false, static_cast<unsigned int>(indent));
  } else {
    serializer.dump(value, false, false, 0);
  }
  return out->finish();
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
std::string dump(const OrderedJson& value, int indent, int depth) {
  std::string out;
  nlohmann::detail::serializer<OrderedJson> serializer(
      nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace);
  serializer.dump(value, true, false, static_cast<unsigned int>(indent),
                  static_cast<unsigned int>(depth));
  return escapeHTML(std::move(out));
}
Error dumpTo(const Json& value, int indent, const std::function<Error(std::string_view)>& write) {
  return dumpToImpl(value, indent, write);
}
Error dumpTo(const OrderedJson& value, int indent,
             const std::function<Error(std::string_view)>& write) {
  return dumpToImpl(value, indent, write);
}

Writer::Writer(const std::function<Error(std::string_view)>& write)
    : out_(std::make_shared<PieceOutput>(write)) {}

Writer::~Writer() = default;

void Writer::raw(std::string_view text) {
  out_->write_characters(text.data(), text.size());
}

void Writer::string(std::string_view text) {
  // Each slice is escaped as a value of its own. A slice ends before a byte that starts a
  // character (or three continuation bytes back at most, where no character can still be
  // open), so the replacement of invalid UTF-8 comes out as for the whole text.
  constexpr size_t kSlice = 64 * 1024;
  auto continues = [&](size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  raw("\"");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + kSlice);
    if (end < text.size()) {
      size_t cut = end;
      while (cut > at && end - cut < 3 && continues(cut)) --cut;
      if (cut > at && !continues(cut)) end = cut;
    }
    std::string escaped = Json(std::string(text.substr(at, end - at)))
                              .dump(-1, ' ', false, Json::error_handler_t::replace);
    raw(std::string_view(escaped).substr(1, escaped.size() - 2));
    at = end;
  }
  raw("\"");
}

Error Writer::finish() {
  return out_->finish();
}

Result<Json> parse(std::string_view text) {
  return parseImpl<Json>(text);
}
Result<OrderedJson> parseOrdered(std::string_view text) {
  return parseImpl<OrderedJson>(text);
}

}  // namespace tovi::json
