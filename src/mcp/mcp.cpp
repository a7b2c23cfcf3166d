/*
 * Converts MCP protocol records to and from ordered JSON and parses incoming message text. The
 * toJson writers leave out unset, empty or false members through the put helpers, so the output
 * carries only what was set. The fromJson readers go through an OrderedFieldReader with shared
 * rules, stop at the first field that does not fit and report it as a short phrase. parseMessage
 * repairs bad UTF-8 and drops containers nested past kMaxMessageDepth, leaving a marker that
 * jsonDepth reports as too deep. idNumber turns a message id into an integer where it can.
 */
#include "mcp/mcp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/text.h"

namespace tovi::mcp {

namespace {

// Written only when raw is set, so a null that was received and kept is written back rather than
// dropped.
void putRaw(OrderedJson& j, const char* key, const RawJSON& raw) {
  if (raw) j[key] = *raw;
}

// An empty string is left out, so an empty text and an absent one look the same to the peer.
void putText(OrderedJson& j, const char* key, const std::string& s) {
  if (!s.empty()) j[key] = s;
}

// Only a non-empty object is written; null, an array or an empty object leave the key out.
void putMap(OrderedJson& j, const char* key, const Json& m) {
  if (m.is_object() && !m.empty()) j[key] = OrderedJson(m);
}

// A false flag is left out, which the readers take as their default.
void putFlag(OrderedJson& j, const char* key, bool b) {
  if (b) j[key] = true;
}

using Reader = json::OrderedFieldReader;

// Where an integer was expected and the value is no number at all (say the string "3"), the phrase
// is "a number"; a number that is not whole keeps the library's wording.
std::string kindText(const json::OrderedMismatch& m) {
  if (m.expected == json::Expected::Integer && !m.got.is_number()) return "a number";
  return json::expectedText(m.expected);
}

// An empty key means the record itself was not an object, as in "cannot decode tool: not a JSON
// object"; otherwise the field is named, as in "cannot decode field name: not …".
Error describe(const json::OrderedMismatch& m) {
  if (m.key.empty()) return Error(fmt::format("cannot decode {}: not a JSON object", m.where));
  return Error(fmt::format("cannot decode field {}: not {}", m.key, kindText(m)));
}

// Peers may send a whole number as 3.0; it is still the integer 3.
constexpr json::OrderedReadRules kRules{describe, true, false};

// Raw members keep even an explicit null: it is a value that was sent.
void getRaw(const OrderedJson& j, const char* key, RawJSON& out) {
  auto it = j.find(key);
  if (it != j.end()) out = *it;
}

// An object member kept as a map.
void getMap(Reader& r, const char* key, Json& out) {
  if (const OrderedJson* m = r.object(key)) out = Json(*m);
}

Error fromJson(const OrderedJson& j, RootsCapability& out) {
  return Reader::record(j, kRules, "capability").read("listChanged", out.listChanged).error();
}

Error fromJson(const OrderedJson& j, ResourcesCapability& out) {
  return Reader::record(j, kRules, "capability")
      .read("subscribe", out.subscribe)
      .read("listChanged", out.listChanged)
      .error();
}

// A nested record, decoded once the fields before it have been read without fault.
template <class T>
Error getRecord(Reader& r, const char* key, T& out) {
  // A fault in a field read earlier wins over the nested record; an absent member is no error and
  // leaves out untouched.
  if (r.error()) return r.error();
  const OrderedJson* m = r.find(key);
  return m ? fromJson(*m, out) : Error();
}

template <class T>
Error getRecord(Reader& r, const char* key, std::optional<T>& out) {
  // Decodes into a fresh value and assigns only on success, so a record that fails leaves the
  // optional empty.
  if (r.error()) return r.error();
  const OrderedJson* m = r.find(key);
  if (!m) return Error();
  T v;
  if (Error e = fromJson(*m, v)) return e;
  out = std::move(v);
  return Error();
}

// Each item of an array member, decoded in turn.
template <class T>
Error getList(Reader& r, const char* key, std::vector<T>& out) {
  // A null list is either an absent member (no error) or the reader's error; items are decoded in
  // order and the first bad one stops the loop, leaving the items before it in out.
  const OrderedJson* list = r.array(key);
  if (!list) return r.error();
  for (const auto& item : *list) {
    T v;
    if (Error e = fromJson(item, v)) return e;
    out.push_back(std::move(v));
  }
  return Error();
}

}  // namespace

OrderedJson toJson(const JSONRPCRequest& v) {
  OrderedJson j = OrderedJson::object();
  j["jsonrpc"] = v.jsonrpc;
  // The id is left out when unset or null.
  if (v.id && !v.id->is_null()) j["id"] = *v.id;
  j["method"] = v.method;
  putRaw(j, "params", v.params);
  return j;
}

OrderedJson toJson(const JSONRPCError& v) {
  OrderedJson j = OrderedJson::object();
  j["code"] = v.code;
  j["message"] = v.message;
  putRaw(j, "data", v.data);
  return j;
}

OrderedJson toJson(const JSONRPCResponse& v) {
  OrderedJson j = OrderedJson::object();
  j["jsonrpc"] = v.jsonrpc;
  if (v.id && !v.id->is_null()) j["id"] = *v.id;
  putRaw(j, "result", v.result);
  // The error object is nested only when one is set; result and error are written independently.
  if (v.error) j["error"] = toJson(*v.error);
  return j;
}

OrderedJson toJson(const JSONRPCNotification& v) {
  OrderedJson j = OrderedJson::object();
  j["jsonrpc"] = v.jsonrpc;
  j["method"] = v.method;
  putRaw(j, "params", v.params);
  return j;
}

OrderedJson toJson(const ImplementationInfo& v) {
  return OrderedJson{{"name", v.name}, {"version", v.version}};
}

OrderedJson toJson(const RootsCapability& v) {
  OrderedJson j = OrderedJson::object();
  putFlag(j, "listChanged", v.listChanged);
  return j;
}

OrderedJson toJson(const ResourcesCapability& v) {
  OrderedJson j = OrderedJson::object();
  putFlag(j, "subscribe", v.subscribe);
  putFlag(j, "listChanged", v.listChanged);
  return j;
}

OrderedJson toJson(const ClientCapabilities& v) {
  OrderedJson j = OrderedJson::object();
  putMap(j, "experimental", v.experimental);
  putMap(j, "sampling", v.sampling);
  if (v.roots) j["roots"] = toJson(*v.roots);
  // Unlike sampling, elicitation is written whenever it is set, even as an empty object.
  if (v.elicitation) j["elicitation"] = OrderedJson(*v.elicitation);
  return j;
}

OrderedJson toJson(const ServerCapabilities& v) {
  OrderedJson j = OrderedJson::object();
  putMap(j, "experimental", v.experimental);
  putMap(j, "logging", v.logging);
  if (v.prompts) j["prompts"] = toJson(*v.prompts);
  if (v.resources) j["resources"] = toJson(*v.resources);
  if (v.tools) j["tools"] = toJson(*v.tools);
  return j;
}

OrderedJson toJson(const InitializeParams& v) {
  OrderedJson j = OrderedJson::object();
  j["protocolVersion"] = v.protocolVersion;
  j["capabilities"] = toJson(v.capabilities);
  j["clientInfo"] = toJson(v.clientInfo);
  return j;
}

OrderedJson toJson(const InitializeResult& v) {
  OrderedJson j = OrderedJson::object();
  j["protocolVersion"] = v.protocolVersion;
  j["capabilities"] = toJson(v.capabilities);
  j["serverInfo"] = toJson(v.serverInfo);
  putText(j, "instructions", v.instructions);
  return j;
}

OrderedJson toJson(const Tool& v) {
  OrderedJson j = OrderedJson::object();
  j["name"] = v.name;
  putText(j, "description", v.description);
  // The schema member is always present; a missing schema is written as JSON null.
  j["inputSchema"] = v.inputSchema ? *v.inputSchema : OrderedJson();
  return j;
}

OrderedJson toJson(const ListToolsResult& v) {
  OrderedJson j = OrderedJson::object();
  OrderedJson tools = OrderedJson::array();
  for (const auto& t : v.tools) tools.push_back(toJson(t));
  j["tools"] = std::move(tools);
  if (v.nextCursor) j["nextCursor"] = *v.nextCursor;
  return j;
}

OrderedJson toJson(const CallToolParams& v) {
  OrderedJson j = OrderedJson::object();
  j["name"] = v.name;
  putMap(j, "arguments", v.arguments);
  return j;
}

OrderedJson toJson(const Content& v) {
  OrderedJson j = OrderedJson::object();
  j["type"] = v.type;
  putText(j, "text", v.text);
  putText(j, "data", v.data);
  putText(j, "mimeType", v.mimeType);
  putText(j, "uri", v.uri);
  putRaw(j, "metadata", v.metadata);
  putText(j, "name", v.name);
  putRaw(j, "resource", v.resource);
  return j;
}

OrderedJson toJson(const CallToolResult& v) {
  OrderedJson j = OrderedJson::object();
  OrderedJson content = OrderedJson::array();
  for (const auto& c : v.content) content.push_back(toJson(c));
  j["content"] = std::move(content);
  putFlag(j, "isError", v.isError);
  putRaw(j, "structuredContent", v.structuredContent);
  return j;
}

Error fromJson(const OrderedJson& j, JSONRPCError& out) {
  auto r = Reader::record(j, kRules, "error");
  r.read("code", out.code).read("message", out.message);
  if (r.error()) return r.error();
  // data is taken raw only after code and message were read without fault.
  getRaw(j, "data", out.data);
  return Error();
}

Error fromJson(const OrderedJson& j, JSONRPCResponse& out) {
  auto r = Reader::record(j, kRules, "response");
  r.read("jsonrpc", out.jsonrpc);
  // id and result are kept as found, of any JSON type; a fault in jsonrpc surfaces through the
  // getRecord call below.
  if (const OrderedJson* id = r.find("id")) out.id = *id;
  if (const OrderedJson* result = r.find("result")) out.result = *result;
  return getRecord(r, "error", out.error);
}

Error fromJson(const OrderedJson& j, JSONRPCNotification& out) {
  auto r = Reader::record(j, kRules, "notification");
  r.read("jsonrpc", out.jsonrpc).read("method", out.method);
  if (r.error()) return r.error();
  getRaw(j, "params", out.params);
  return Error();
}

Error fromJson(const OrderedJson& j, ImplementationInfo& out) {
  return Reader::record(j, kRules, "implementation info")
      .read("name", out.name)
      .read("version", out.version)
      .error();
}

Error fromJson(const OrderedJson& j, ServerCapabilities& out) {
  auto r = Reader::record(j, kRules, "capabilities");
  getMap(r, "experimental", out.experimental);
  getMap(r, "logging", out.logging);
  if (Error e = getRecord(r, "prompts", out.prompts)) return e;
  if (Error e = getRecord(r, "resources", out.resources)) return e;
  return getRecord(r, "tools", out.tools);
}

Error fromJson(const OrderedJson& j, InitializeResult& out) {
  auto r = Reader::record(j, kRules, "initialize result");
  // A fault in protocolVersion is returned by the first getRecord, before capabilities are
  // decoded.
  r.read("protocolVersion", out.protocolVersion);
  if (Error e = getRecord(r, "capabilities", out.capabilities)) return e;
  if (Error e = getRecord(r, "serverInfo", out.serverInfo)) return e;
  return r.read("instructions", out.instructions).error();
}

Error fromJson(const OrderedJson& j, Tool& out) {
  auto r = Reader::record(j, kRules, "tool");
  r.read("name", out.name).read("description", out.description);
  if (r.error()) return r.error();
  // The schema is kept as sent and not checked to be an object.
  getRaw(j, "inputSchema", out.inputSchema);
  return Error();
}

Error fromJson(const OrderedJson& j, ListToolsResult& out) {
  auto r = Reader::record(j, kRules, "tool list");
  if (Error e = getList(r, "tools", out.tools)) return e;
  return r.read("nextCursor", out.nextCursor).error();
}

Error fromJson(const OrderedJson& j, Content& out) {
  auto r = Reader::record(j, kRules, "content");
  r.read("type", out.type)
      .read("text", out.text)
      .read("data", out.data)
      .read("mimeType", out.mimeType)
      .read("uri", out.uri)
      .read("name", out.name);
  if (r.error()) return r.error();
  getRaw(j, "metadata", out.metadata);
  getRaw(j, "resource", out.resource);
  return Error();
}

Error fromJson(const OrderedJson& j, CallToolResult& out) {
  auto r = Reader::record(j, kRules, "tool result");
  if (Error e = getList(r, "content", out.content)) return e;
  // structuredContent is kept raw; isError is read last, after the content list decoded.
  getRaw(j, "structuredContent", out.structuredContent);
  return r.read("isError", out.isError).error();
}

// The identity case, so getList and getRecord can hold plain JSON items.
Error fromJson(const OrderedJson& j, OrderedJson& out) {
  out = j;
  return Error();
}

// An exact match against the list; no prefix or ordering is considered.
bool isSupportedProtocolVersion(const std::string& version) {
  for (const char* v : kSupportedProtocolVersions) {
    if (version == v) return true;
  }
  return false;
}

Result<OrderedJson> parseMessage(std::string_view text) {
  std::string clean;
  // Bad UTF-8 is repaired rather than refused; clean owns the repaired bytes and must live through
  // the parse because text then points into it.
  if (!text::isValidUTF8(text)) {
    clean = text::sanitizeUTF8(text);
    text = clean;
  }
  // The library parses iteratively; only the values it keeps could be deep, and the
  // callback keeps nothing below the limit. Containers that lost a child become markers.
  bool cut = false;
  // Depth is the nesting level of a container, 0 for the top one. Returning false drops a
  // container opening at the limit and sets cut; when the enclosing container at the level above
  // ends, it is replaced by {kTooDeepMarker: true}. Were the limit 3, "[[[[1]]]]" would drop the
  // innermost array and come out as [[{marker}]].
  auto keep = [&cut](int depth, OrderedJson::parse_event_t event, OrderedJson& parsed) {
    using E = OrderedJson::parse_event_t;
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxMessageDepth) {
      cut = true;
      return false;
    }
    if ((event == E::object_end || event == E::array_end) && depth == kMaxMessageDepth - 1 &&
        cut) {
      cut = false;
      parsed = OrderedJson::object();
      parsed[kTooDeepMarker] = true;
    }
    return true;
  };
  try {
    return OrderedJson::parse(text.begin(), text.end(), keep);
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // The library's text begins with a bracketed exception id followed by "] "; only the
    // description after it is kept.
    if (auto pos = msg.find("] "); pos != std::string::npos) msg = msg.substr(pos + 2);
    return Error(msg);
  }
}

// Scalars are 0 and each container level adds one: [1] is 1, [[]] is 2, {} is 1.
int jsonDepth(const OrderedJson& value) {
  if (!value.is_structured()) return 0;
  // A marker object counts as past the limit, so a message that was cut still compares as too deep
  // although what was kept is shallow.
  if (value.is_object() && value.contains(kTooDeepMarker)) return kMaxMessageDepth + 1;
  int deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, jsonDepth(child));
  return deepest + 1;
}

// Integers are returned as they are; other types give no number.
std::optional<int64_t> idNumber(const OrderedJson& id) {
  if (id.is_number_integer()) return id.get<int64_t>();
  if (id.is_number_float()) {
    double d = id.get<double>();
    // Finite floats below about 9.2e18 in size are truncated toward zero, 3.0 to 3 and 2.7 to 2;
    // the bound keeps the cast inside the int64_t range.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace tovi::mcp
