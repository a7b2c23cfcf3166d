/*
 * Implements the typed member reader. Each read looks its key up, first exactly and then, if the
 * rules allow, ignoring letter case. Absent and null members count as nothing to do. The member's
 * kind is then checked, and on a mismatch a Mismatch goes to the rules' describe function, whose
 * error is kept. Once err_ is set, find gives nullptr for every key, so each later read leaves its
 * target alone. Both JSON flavours are instantiated at the end of the file.
 */
#include "base/json_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace tovi::json {
namespace {

// Folds byte by byte with std::tolower, so only single-byte letters match across case: "Timeout"
// matches "TIMEOUT". Texts of different lengths fail before any byte is compared.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Object and StringMap share one test, as do Array and StringList; the items inside a list or map
// are checked by the reads themselves. Unsigned JSON integers also count as integers.
template <class J>
bool isKind(const J& v, Expected expected) {
  switch (expected) {
    case Expected::String:
      return v.is_string();
    case Expected::Boolean:
      return v.is_boolean();
    case Expected::Number:
      return v.is_number();
    case Expected::Object:
    case Expected::StringMap:
      return v.is_object();
    case Expected::Array:
    case Expected::StringList:
      return v.is_array();
    case Expected::Integer:
      return v.is_number_integer();
  }
  // Reached only for a value outside the enumerators, since each one has its case.
  return false;
}

// The value as a 64-bit integer, if it is one. Unsigned values beyond the signed range and
// fractions beyond it never reach a cast whose result would be undefined.
template <class J>
std::optional<int64_t> wholeNumber(const J& v, bool wholeFloats) {
  // Tested before the signed case because is_number_integer is true for unsigned values too. For
  // example, 18446744073709551615 gives nullopt instead of a wrapped negative number.
  if (v.is_number_unsigned()) {
    auto n = v.template get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (wholeFloats && v.is_number_float()) {
    constexpr double kTwoTo63 = 9223372036854775808.0;  // exact in a double; int64 stays below
    double d = v.template get<double>();
    // 45.0 gives 45, while 45.5, NaN and 9.3e18 give nullopt. The lower bound is inclusive because
    // -2^63 is int64's own minimum.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -kTwoTo63 && d < kTwoTo63) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view expectedNoun(Expected expected) {
  switch (expected) {
    case Expected::String:
      return "string";
    case Expected::Boolean:
      return "boolean";
    case Expected::Integer:
      return "integer";
    case Expected::Number:
      return "number";
    case Expected::StringList:
      return "array of strings";
    case Expected::StringMap:
      return "object of strings";
    case Expected::Object:
      return "object";
    case Expected::Array:
      return "array";
  }
  // Only for a value outside the enumerators; every named kind has its own noun above.
  return "value";
}

std::string expectedText(Expected expected) {
  std::string_view noun = expectedNoun(expected);
  // The article comes from the noun's first letter: "an integer", "an object", "an array", but "a
  // string". No noun is empty, so front() always has a character.
  bool vowel = std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

template <class J>
BasicFieldReader<J>::BasicFieldReader(const J& value, Rules rules, std::string where)
    : value_(&value), rules_(rules), where_(std::move(where)) {}

// owned_ is declared before value_, so it is built first and value_ can take the address of the
// heap copy. That address stays valid when the reader itself is moved.
template <class J>
BasicFieldReader<J>::BasicFieldReader(J&& value, Rules rules, std::string where)
    : owned_(std::make_unique<const J>(std::move(value))),
      value_(owned_.get()),
      rules_(rules),
      where_(std::move(where)) {}

// Checks the kind at once, so a non-object record is reported with an empty key instead of reading
// as an object without members.
template <class J>
BasicFieldReader<J> BasicFieldReader<J>::record(const J& value, Rules rules, std::string where) {
  BasicFieldReader r(value, rules, std::move(where));
  r.expectObject();
  return r;
}

// Overwrites err_ unconditionally. It is reached only before any error exists, because find,
// member and integer return early once err_ is set, and expectObject tests it.
template <class J>
void BasicFieldReader<J>::fail(std::string_view key, Expected expected, const J& got, int64_t min,
                               int64_t max) {
  err_ = rules_.describe(Mismatch{where_, key, expected, got, min, max});
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::expectObject() {
  if (!err_ && !value_->is_object()) fail("", Expected::Object, *value_);
  return *this;
}

// The exact key wins. With foldCase, the first member in iteration order that folds equal is
// taken: key order for Json, insertion order for OrderedJson. An exact match holding null hides
// any member spelt in other case.
template <class J>
const J* BasicFieldReader<J>::find(std::string_view key) const {
  if (err_ || !value_->is_object()) return nullptr;
  const J* found = nullptr;
  if (auto it = value_->find(key); it != value_->end()) {
    found = &*it;
  } else if (rules_.foldCase) {
    for (auto item = value_->begin(); item != value_->end(); ++item) {
      if (equalFold(item.key(), key)) {
        found = &item.value();
        break;
      }
    }
  }
  return found && !found->is_null() ? found : nullptr;
}

template <class J>
const J* BasicFieldReader<J>::member(std::string_view key, Expected expected) {
  const J* v = find(key);
  if (!v) return nullptr;
  if (!isKind(*v, expected)) {
    fail(key, expected, *v);
    return nullptr;
  }
  return v;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key, std::string& out) {
  if (const J* v = member(key, Expected::String)) out = v->template get<std::string>();
  return *this;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key, bool& out) {
  if (const J* v = member(key, Expected::Boolean)) out = v->template get<bool>();
  return *this;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key, double& out) {
  if (const J* v = member(key, Expected::Number)) out = v->template get<double>();
  return *this;
}

// Uses wholeNumber instead of isKind, so 45.0 is accepted only under wholeFloatsAreIntegers, and
// the string "45" always fails. The range travels in the Mismatch: reading 70000 with min 1 and
// max 65535 fails with those bounds.
template <class J>
std::optional<int64_t> BasicFieldReader<J>::integer(std::string_view key, int64_t min,
                                                    int64_t max) {
  const J* v = find(key);
  if (!v) return std::nullopt;
  auto whole = wholeNumber(*v, rules_.wholeFloatsAreIntegers);
  if (!whole || *whole < min || *whole > max) {
    fail(key, Expected::Integer, *v, min, max);
    return std::nullopt;
  }
  return whole;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key, int& out, int min, int max) {
  // The narrowing cast cannot overflow, because integer() has already held the value within the
  // int bounds min and max.
  if (auto n = integer(key, min, max)) out = static_cast<int>(*n);
  return *this;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key, int64_t& out) {
  // With the full int64 range, only non-integers and unsigned values above INT64_MAX fail.
  if (auto n =
          integer(key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())) {
    out = *n;
  }
  return *this;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key,
                                               std::vector<std::string>& out) {
  const J* v = member(key, Expected::StringList);
  if (!v) return *this;
  // Items are collected into a local first, so a bad item leaves out unchanged. For ["a", 3], out
  // keeps its old contents and the 3 is reported against the list's key.
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const J& item : *v) {
    if (item.is_null() && rules_.nullItemsAreEmpty) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.template get<std::string>());
    } else {
      fail(key, Expected::StringList, item);
      return *this;
    }
  }
  out = std::move(items);
  return *this;
}

template <class J>
BasicFieldReader<J>& BasicFieldReader<J>::read(std::string_view key,
                                               std::map<std::string, std::string>& out) {
  const J* v = member(key, Expected::StringMap);
  if (!v) return *this;
  std::map<std::string, std::string> items;
  for (auto item = v->begin(); item != v->end(); ++item) {
    // A null value inserts its key with an empty text whatever nullItemsAreEmpty says:
    // {"A":null,"B":"x"} gives A mapped to "" and B mapped to "x".
    if (item->is_null()) {
      items[item.key()];
    } else if (item->is_string()) {
      items[item.key()] = item->template get<std::string>();
    } else {
      // A bad item is reported as an expected string under the dotted key, such as "env.PATH",
      // rather than as the whole map.
      fail(std::string(key) + "." + item.key(), Expected::String, *item);
      return *this;
    }
  }
  out = std::move(items);
  return *this;
}

template <class J>
const J* BasicFieldReader<J>::object(std::string_view key) {
  return member(key, Expected::Object);
}

template <class J>
const J* BasicFieldReader<J>::array(std::string_view key) {
  return member(key, Expected::Array);
}

// These explicit instantiations pair with the extern declarations in the header, so the member
// templates are compiled only here.
template class BasicFieldReader<Json>;
template class BasicFieldReader<OrderedJson>;

}  // namespace tovi::json
