#include "tools/params.h"

#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

namespace tovi::tools {
namespace {

std::string kindOf(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::boolean:
      return "bool";
    case json::Json::value_t::string:
      return "string";
    case json::Json::value_t::array:
      return "array";
    case json::Json::value_t::object:
      return "object";
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      return "number " + json::dump(v);
    default:
      return "value";
  }
}

}  // namespace

Result<ParamDecoder> ParamDecoder::New(const Params& params) {
  std::string text;
  try {
    text = json::dump(params);
  } catch (const std::exception& e) {
    return Error(fmt::format("failed to marshal params: {}", e.what()));
  }
  auto parsed = json::parse(text);
  if (!parsed) return wrap("failed to parse params", parsed.error());
  if (!parsed->is_object() && !parsed->is_null()) {
    return Error(
        fmt::format("failed to parse params: cannot unmarshal {} into an object", kindOf(*parsed)));
  }
  return ParamDecoder(std::move(*parsed));
}

const json::Json* ParamDecoder::member(std::string_view key) const {
  if (!problem_.empty() || !value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

void ParamDecoder::fail(std::string_view key, std::string_view type, const json::Json& got) {
  problem_ =
      fmt::format("cannot unmarshal {} into parameter \"{}\" of type {}", kindOf(got), key, type);
}

ParamDecoder& ParamDecoder::read(std::string_view key, std::string& out) {
  const json::Json* v = member(key);
  if (!v) return *this;
  if (!v->is_string()) {
    fail(key, "string", *v);
  } else {
    out = v->get<std::string>();
  }
  return *this;
}

ParamDecoder& ParamDecoder::read(std::string_view key, int& out) {
  const json::Json* v = member(key);
  if (!v) return *this;
  constexpr double kMin = std::numeric_limits<int>::min();
  constexpr double kMax = std::numeric_limits<int>::max();
  if (v->is_number()) {
    // Compared as doubles: every int is exact in a double, and a whole-numbered float
    // (45.0) is as good as the integer.
    double d = v->get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= kMin && d <= kMax) {
      if (v->is_number_integer()) {
        out = static_cast<int>(v->get<int64_t>());
      } else {
        out = static_cast<int>(d);
      }
      return *this;
    }
  }
  fail(key, "integer", *v);
  return *this;
}

ParamDecoder& ParamDecoder::read(std::string_view key, bool& out) {
  const json::Json* v = member(key);
  if (!v) return *this;
  if (!v->is_boolean()) {
    fail(key, "bool", *v);
  } else {
    out = v->get<bool>();
  }
  return *this;
}

ParamDecoder& ParamDecoder::read(std::string_view key, std::vector<std::string>& out) {
  const json::Json* v = member(key);
  if (!v) return *this;
  if (!v->is_array()) {
    fail(key, "array of strings", *v);
    return *this;
  }
  std::vector<std::string> items;
  for (const json::Json& item : *v) {
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      fail(key, "array of strings", item);
      return *this;
    }
  }
  out = std::move(items);
  return *this;
}

Error ParamDecoder::error() const {
  if (problem_.empty()) return Error();
  return wrap("failed to parse params", Error(problem_));
}

bool defaultsToTrue(const Params& params, std::string_view key, bool decoded) {
  if (!params.is_object()) return true;
  auto it = params.find(key);
  if (it == params.end() || it->is_null()) return true;
  return decoded;
}

}  // namespace tovi::tools

namespace tovi::tools {

Params schemaProperty(std::string_view type, std::string_view description) {
  return Params{{"type", type}, {"description", description}};
}

Params objectSchema(Params properties, std::vector<std::string> required) {
  return Params{{"type", "object"}, {"properties", std::move(properties)}, {"required", required}};
}

}  // namespace tovi::tools
