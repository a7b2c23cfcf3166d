/*
 * Converts conversation turns between the in-memory Content and Part records and their stored JSON
 * form. Writing builds ordered objects field by field and leaves empty members out. Reading walks
 * a FieldReader over each record, matching keys by the case-insensitive rules, and decodes a
 * nested record only after the fields before it read without fault. marshalContents and
 * unmarshalContents apply this to a whole conversation, and the first error met while reading is
 * returned as the result.
 */
#include "llm/types.h"

#include <fmt/format.h>

#include "base/format.h"
#include "base/json_reader.h"

namespace tovi::llm {

namespace {

using json::OrderedJson;

using json::FieldReader;

// Turns a reader mismatch into an error message; an empty key means the value itself was not an
// object, so only the place being read is named.
Error describe(const json::Mismatch& m) {
  if (m.key.empty()) {
    return Error(
        fmt::format("cannot read {}: expected an object, got {}", m.where, m.got.type_name()));
  }
  return Error(fmt::format("cannot read {} field {}: expected {}, got {}", m.where, quote(m.key),
                           json::expectedText(m.expected), m.got.type_name()));
}

// Key names match in any letter case; the exact spelling wins.
constexpr json::ReadRules kRules{describe, false, true};

// A nested record, decoded once the fields before it have been read without fault.
template <class T>
Error readRecord(FieldReader& r, std::string_view key, Result<T> (*decode)(const Json&),
                 std::optional<T>& out) {
  // An earlier fault in the same record is returned before this key is looked up, so the first
  // error in reading order is the one reported.
  if (r.error()) return r.error();
  const Json* v = r.find(key);
  // A missing key leaves out empty and is not an error.
  if (!v) return {};
  auto decoded = decode(*v);
  if (!decoded) return decoded.error();
  out = std::move(*decoded);
  return {};
}

OrderedJson toOrdered(const Json& value) {
  // Maps keep their ascending key order; only the container type changes. Tool output may
  // hold bytes that are not UTF-8; they become U+FFFD instead of aborting the program.
  return OrderedJson::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Result<FunctionCall> functionCallFromJSON(const Json& value) {
  FunctionCall call;
  auto r = FieldReader::record(value, kRules, "functionCall");
  r.read("name", call.Name);
  if (const Json* args = r.object("args")) call.Args = *args;
  // This single check also reports a fault met while reading "name" or "args", because the reader
  // keeps its error across reads.
  if (Error err = r.read("id", call.ID).error()) return err;
  return call;
}

Result<FunctionResponse> functionResponseFromJSON(const Json& value) {
  FunctionResponse resp;
  auto r = FieldReader::record(value, kRules, "functionResponse");
  r.read("name", resp.Name);
  if (const Json* response = r.object("response")) resp.Response = *response;
  if (Error err = r.read("id", resp.ID).error()) return err;
  return resp;
}

Result<InlineData> inlineDataFromJSON(const Json& value) {
  InlineData data;
  auto r = FieldReader::record(value, kRules, "inlineData");
  if (Error err = r.read("mimeType", data.MimeType).read("data", data.Data).error()) return err;
  return data;
}

}  // namespace

OrderedJson partToJson(const Part& part) {
  OrderedJson out = OrderedJson::object();
  // Keys go in by insertion order, which fixes the stored key order; empty text is omitted, so it
  // reads back as empty.
  if (!part.Text.empty()) out["text"] = part.Text;
  if (part.FunctionCall) {
    OrderedJson call = OrderedJson::object();
    call["name"] = part.FunctionCall->Name;
    // A call whose Args is null is still written, with "args": null.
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

OrderedJson contentToJson(const Content& content) {
  OrderedJson out = OrderedJson::object();
  // "Role" and "Parts" are capitalised unlike the part keys; reading still finds them because keys
  // match in any case.
  out["Role"] = content.Role;
  OrderedJson parts = OrderedJson::array();
  for (const auto& p : content.Parts) parts.push_back(partToJson(p));
  out["Parts"] = std::move(parts);
  return out;
}

Result<Part> partFromJson(const Json& value) {
  Part part;
  auto r = FieldReader::record(value, kRules, "part");
  std::string text;
  // A missing "text" leaves the string empty, and that empty text goes into the Part.
  r.read("text", text);
  part.Text = std::move(text);
  // Each nested record is tried in turn, and the first that fails ends the decode with its error.
  if (auto err = readRecord(r, "functionCall", functionCallFromJSON, part.FunctionCall)) {
    return err;
  }
  if (auto err =
          readRecord(r, "functionResponse", functionResponseFromJSON, part.FunctionResponse)) {
    return err;
  }
  if (auto err = readRecord(r, "inlineData", inlineDataFromJSON, part.InlineData)) return err;
  std::string thought;
  if (Error err =
          r.read("thought", thought).read("thoughtSignature", part.ThoughtSignature).error()) {
    return err;
  }
  part.Thought = std::move(thought);
  return part;
}

Result<Content> contentFromJson(const Json& value) {
  Content content;
  auto r = FieldReader::record(value, kRules, "content");
  r.read("Role", content.Role);
  // A turn without "Parts" gets no parts; an error in one part returns at once, before the
  // reader's own error is checked.
  if (const Json* parts = r.array("Parts")) {
    for (const auto& p : *parts) {
      auto part = partFromJson(p);
      if (!part) return part.error();
      content.Parts.push_back(std::move(*part));
    }
  }
  // Reports a fault from "Role" or from a "Parts" value of the wrong type.
  if (r.error()) return r.error();
  return content;
}

// The indent is passed on to json::dump; the default of -1 comes from the header.
std::string marshalContents(const std::vector<Content>& contents, int indent) {
  OrderedJson out = OrderedJson::array();
  for (const auto& c : contents) out.push_back(contentToJson(c));
  return json::dump(out, indent);
}

Result<std::vector<Content>> unmarshalContents(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  std::vector<Content> out;
  // The text "null" reads as an empty conversation rather than an error.
  if (parsed->is_null()) return out;
  if (!parsed->is_array()) {
    return Error(
        fmt::format("cannot read conversation: expected an array, got {}", parsed->type_name()));
  }
  for (const auto& c : *parsed) {
    auto content = contentFromJson(c);
    if (!content) return content.error();
    out.push_back(std::move(*content));
  }
  return out;
}

}  // namespace tovi::llm
