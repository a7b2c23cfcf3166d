#include "llm/types.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/format.h"

namespace tovi::llm {

namespace {

using json::OrderedJson;

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The member named key: the exact spelling when present, else the first that differs
// only in letter case. Null members count as absent.
const Json* member(const Json& object, std::string_view key) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) {
      found = &it.value();
      break;
    }
    if (!found && equalFold(it.key(), key)) found = &it.value();
  }
  return found && !found->is_null() ? found : nullptr;
}

Error typeError(std::string_view record, std::string_view key, std::string_view expected,
                const Json& got) {
  return Error(fmt::format("cannot read {} field {}: expected {}, got {}", record, quote(key),
                           expected, got.type_name()));
}

Error readString(const Json& object, std::string_view record, std::string_view key,
                 std::string& out) {
  const Json* v = member(object, key);
  if (!v) return {};
  if (!v->is_string()) return typeError(record, key, "a string", *v);
  out = v->get<std::string>();
  return {};
}

Error readObject(const Json& object, std::string_view record, std::string_view key, Json& out) {
  const Json* v = member(object, key);
  if (!v) return {};
  if (!v->is_object()) return typeError(record, key, "an object", *v);
  out = *v;
  return {};
}

Error expectObject(const Json& value, std::string_view record) {
  if (value.is_object()) return {};
  return Error(
      fmt::format("cannot read {}: expected an object, got {}", record, value.type_name()));
}

OrderedJson toOrdered(const Json& value) {
  // Maps keep their ascending key order; only the container type changes. Tool output may
  // hold bytes that are not UTF-8; they become U+FFFD instead of aborting the program.
  return OrderedJson::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<FunctionCall> functionCallFromJSON(const Json& value) {
  if (auto err = expectObject(value, "functionCall")) return err;
  FunctionCall call;
  if (auto err = readString(value, "functionCall", "name", call.Name)) return err;
  if (auto err = readObject(value, "functionCall", "args", call.Args)) return err;
  if (auto err = readString(value, "functionCall", "id", call.ID)) return err;
  return call;
}

Result<FunctionResponse> functionResponseFromJSON(const Json& value) {
  if (auto err = expectObject(value, "functionResponse")) return err;
  FunctionResponse resp;
  if (auto err = readString(value, "functionResponse", "name", resp.Name)) return err;
  if (auto err = readObject(value, "functionResponse", "response", resp.Response)) return err;
  if (auto err = readString(value, "functionResponse", "id", resp.ID)) return err;
  return resp;
}

Result<InlineData> inlineDataFromJSON(const Json& value) {
  if (auto err = expectObject(value, "inlineData")) return err;
  InlineData data;
  if (auto err = readString(value, "inlineData", "mimeType", data.MimeType)) return err;
  if (auto err = readString(value, "inlineData", "data", data.Data)) return err;
  return data;
}

}  // namespace

OrderedJson PartToJSON(const Part& part) {
  OrderedJson out = OrderedJson::object();
  if (!part.Text.empty()) out["text"] = part.Text;
  if (part.FunctionCall) {
    OrderedJson call = OrderedJson::object();
    call["name"] = part.FunctionCall->Name;
    call["args"] = toOrdered(part.FunctionCall->Args);
    if (!part.FunctionCall->ID.empty()) call["id"] = part.FunctionCall->ID;
    out["functionCall"] = std::move(call);
  }
  if (part.FunctionResponse) {
    OrderedJson resp = OrderedJson::object();
    resp["name"] = part.FunctionResponse->Name;
    resp["response"] = toOrdered(part.FunctionResponse->Response);
    if (!part.FunctionResponse->ID.empty()) resp["id"] = part.FunctionResponse->ID;
    out["functionResponse"] = std::move(resp);
  }
  if (part.InlineData) {
    OrderedJson data = OrderedJson::object();
    data["mimeType"] = part.InlineData->MimeType;
    data["data"] = part.InlineData->Data;
    out["inlineData"] = std::move(data);
  }
  if (!part.Thought.empty()) out["thought"] = part.Thought;
  if (!part.ThoughtSignature.empty()) out["thoughtSignature"] = part.ThoughtSignature;
  return out;
}

OrderedJson ContentToJSON(const Content& content) {
  OrderedJson out = OrderedJson::object();
  out["Role"] = content.Role;
  OrderedJson parts = OrderedJson::array();
  for (const auto& p : content.Parts) parts.push_back(PartToJSON(p));
  out["Parts"] = std::move(parts);
  return out;
}

Result<Part> PartFromJSON(const Json& value) {
  if (auto err = expectObject(value, "part")) return err;
  Part part;
  if (auto err = readString(value, "part", "text", part.Text)) return err;
  if (const Json* v = member(value, "functionCall")) {
    auto call = functionCallFromJSON(*v);
    if (!call) return call.error();
    part.FunctionCall = std::move(*call);
  }
  if (const Json* v = member(value, "functionResponse")) {
    auto resp = functionResponseFromJSON(*v);
    if (!resp) return resp.error();
    part.FunctionResponse = std::move(*resp);
  }
  if (const Json* v = member(value, "inlineData")) {
    auto data = inlineDataFromJSON(*v);
    if (!data) return data.error();
    part.InlineData = std::move(*data);
  }
  if (auto err = readString(value, "part", "thought", part.Thought)) return err;
  if (auto err = readString(value, "part", "thoughtSignature", part.ThoughtSignature)) return err;
  return part;
}

Result<Content> ContentFromJSON(const Json& value) {
  if (auto err = expectObject(value, "content")) return err;
  Content content;
  if (auto err = readString(value, "content", "Role", content.Role)) return err;
  if (const Json* parts = member(value, "Parts")) {
    if (!parts->is_array()) return typeError("content", "Parts", "an array", *parts);
    for (const auto& p : *parts) {
      auto part = PartFromJSON(p);
      if (!part) return part.error();
      content.Parts.push_back(std::move(*part));
    }
  }
  return content;
}

std::string MarshalContents(const std::vector<Content>& contents, int indent) {
  OrderedJson out = OrderedJson::array();
  for (const auto& c : contents) out.push_back(ContentToJSON(c));
  return json::dump(out, indent);
}

Result<std::vector<Content>> UnmarshalContents(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  std::vector<Content> out;
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) {
    return Error(
        fmt::format("cannot read conversation: expected an array, got {}", parsed->type_name()));
  }
  for (const auto& c : *parsed) {
    auto content = ContentFromJSON(c);
    if (!content) return content.error();
    out.push_back(std::move(*content));
  }
  return out;
}

}  // namespace tovi::llm
