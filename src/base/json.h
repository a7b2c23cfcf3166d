// The one place that turns JSON values into text and text into JSON values.
// Maps built by the system use nlohmann::json (keys in ascending byte order);
// records with a fixed field order use nlohmann::ordered_json.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tovi::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Serialises compactly (indent < 0) or with the given indent. Invalid UTF-8 in strings
// is replaced with U+FFFD, and '<', '>', '&' are written as \u003c, \u003e, \u0026 so
// the text can be embedded anywhere.
std::string dump(const Json& value, int indent = -1);
std::string dump(const OrderedJson& value, int indent = -1);
// As it reads inside a document dumped with that indent, at depth columns: the first line
// as it is, the later ones indented from depth.
std::string dump(const OrderedJson& value, int indent, int depth);
// The same text, handed to write in pieces of about 64 KiB as it is produced, for values
// too large to be held as one text as well. The first error write returns ends it.
Error dumpTo(const Json& value, int indent, const std::function<Error(std::string_view)>& write);
Error dumpTo(const OrderedJson& value, int indent,
             const std::function<Error(std::string_view)>& write);

class PieceOutput;

// Writes one document, as dumpTo with an indent would, that the caller assembles from its
// structure, values, and strings written straight from their text: a string of megabytes
// is escaped a slice at a time instead of being copied into a value first.
class Writer {
 public:
  explicit Writer(const std::function<Error(std::string_view)>& write);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Text that is already JSON: the document's structure, or a value dumped on its own.
  void raw(std::string_view text);
  // A string value, exactly as a value holding text would be written.
  void string(std::string_view text);
  // Sends what is held back; the first error of write.
  Error finish();

 private:
  std::shared_ptr<PieceOutput> out_;
};

// Parses without throwing. The error text reads like "invalid character 'x' at line 1,
// column 3" or "unexpected end of JSON input".
Result<Json> parse(std::string_view text);
Result<OrderedJson> parseOrdered(std::string_view text);

}  // namespace tovi::json
