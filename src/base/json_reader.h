// Typed reading of the members of a JSON object, shared by the records the system reads:
// configuration files, tool parameters, MCP messages, stored sessions and conversations.
// One reader decides what is wrong with a member; each family of records only words the
// failure the way its readers expect (ReadRules).
//
// Absent and null members leave the target untouched. The first member of the wrong kind
// is remembered and later reads do nothing, so a decoder reads every field and checks
// error() once.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tovi::json {

// What a member should have held.
enum class Expected { String, Boolean, Integer, Number, StringList, StringMap, Object, Array };

// "string", "integer", "array of strings": the plain English for what was expected.
std::string_view expectedNoun(Expected expected);
// The same with its article: "a string", "an integer".
std::string expectedText(Expected expected);

template <class J>
struct BasicMismatch {
  std::string_view where;  // the reader's name for its object: a dotted path, a record, or ""
  // The member, or "" when the value read is not an object at all. An item of a map
  // is named "key.item".
  std::string_view key;
  Expected expected;
  const J& got;  // the offending value: the member itself, or the item of a list or map
  // Integers only: the accepted range.
  int64_t min = 0;
  int64_t max = 0;
};

template <class J>
struct BasicReadRules {
  // The error for a member of the wrong kind.
  Error (*describe)(const BasicMismatch<J>&) = nullptr;
  // A whole number written with a fraction (45.0) reads as the integer 45.
  bool wholeFloatsAreIntegers = false;
  // A key also matches a member spelt in other letter case; the exact spelling wins.
  bool foldCase = false;
  // A null item of a list reads as an empty text; otherwise the list is refused.
  bool nullItemsAreEmpty = false;
};

template <class J>
class BasicFieldReader {
 public:
  using Mismatch = BasicMismatch<J>;
  using Rules = BasicReadRules<J>;

  // Reads value, which must outlive the reader. A value that is not an object reads as
  // one without members unless expectObject() is called. where names it in errors.
  BasicFieldReader(const J& value, Rules rules, std::string where = {});
  // Keeps value, for a record made on the spot.
  BasicFieldReader(J&& value, Rules rules, std::string where = {});
  // A reader of a record that must be an object: anything else is its first failure.
  static BasicFieldReader record(const J& value, Rules rules, std::string where);
  static BasicFieldReader record(J&& value, Rules rules, std::string where) = delete;

  // Fails unless the value is an object (null included: callers that take null for an
  // empty record test it first).
  BasicFieldReader& expectObject();

  BasicFieldReader& read(std::string_view key, std::string& out);
  BasicFieldReader& read(std::string_view key, bool& out);
  BasicFieldReader& read(std::string_view key, double& out);
  BasicFieldReader& read(std::string_view key, int& out, int min = std::numeric_limits<int>::min(),
                         int max = std::numeric_limits<int>::max());
  BasicFieldReader& read(std::string_view key, int64_t& out);
  // Null items are refused unless the rules read them as empty texts.
  BasicFieldReader& read(std::string_view key, std::vector<std::string>& out);
  // Null values read as empty texts, like absent members.
  BasicFieldReader& read(std::string_view key, std::map<std::string, std::string>& out);

  // Set only when the member is present, not null and of the right kind.
  template <class T>
  BasicFieldReader& read(std::string_view key, std::optional<T>& out) {
    if (!find(key)) return *this;
    T value{};
    read(key, value);
    if (!err_) out = std::move(value);
    return *this;
  }

  // The member when it is an object (or an array), kept undecoded; nullptr when absent,
  // null or of the wrong kind.
  const J* object(std::string_view key);
  const J* array(std::string_view key);
  // The member of any kind; nullptr when absent or null, or once a read has failed.
  const J* find(std::string_view key) const;

  const Error& error() const { return err_; }

 private:
  void fail(std::string_view key, Expected expected, const J& got, int64_t min = 0,
            int64_t max = 0);
  // The member when it is of the expected kind; otherwise fails and gives nullptr.
  const J* member(std::string_view key, Expected expected);
  std::optional<int64_t> integer(std::string_view key, int64_t min, int64_t max);

  std::unique_ptr<const J> owned_;
  const J* value_;
  Rules rules_;
  std::string where_;
  Error err_;
};

using Mismatch = BasicMismatch<Json>;
using ReadRules = BasicReadRules<Json>;
using FieldReader = BasicFieldReader<Json>;
using OrderedMismatch = BasicMismatch<OrderedJson>;
using OrderedReadRules = BasicReadRules<OrderedJson>;
using OrderedFieldReader = BasicFieldReader<OrderedJson>;

extern template class BasicFieldReader<Json>;
extern template class BasicFieldReader<OrderedJson>;

}  // namespace tovi::json
