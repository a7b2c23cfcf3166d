#include "mcp/mcp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace tovi::mcp {

namespace {

void putRaw(OrderedJson& j, const char* key, const RawJSON& raw) {
  if (raw) j[key] = *raw;
}

void putText(OrderedJson& j, const char* key, const std::string& s) {
  if (!s.empty()) j[key] = s;
}

void putMap(OrderedJson& j, const char* key, const Json& m) {
  if (m.is_object() && !m.empty()) j[key] = OrderedJson(m);
}

void putFlag(OrderedJson& j, const char* key, bool b) {
  if (b) j[key] = true;
}

Error typeError(std::string_view key, std::string_view want) {
  return Error(fmt::format("cannot decode field {}: not {}", key, want));
}

Error requireObject(const OrderedJson& j, std::string_view what) {
  if (!j.is_object()) return Error(fmt::format("cannot decode {}: not a JSON object", what));
  return Error();
}

// The member at key, or nullptr when it is missing or null (both leave the zero value).
const OrderedJson* member(const OrderedJson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

Error getText(const OrderedJson& j, const char* key, std::string& out) {
  const OrderedJson* m = member(j, key);
  if (!m) return Error();
  if (!m->is_string()) return typeError(key, "a string");
  out = m->get<std::string>();
  return Error();
}

Error getFlag(const OrderedJson& j, const char* key, bool& out) {
  const OrderedJson* m = member(j, key);
  if (!m) return Error();
  if (!m->is_boolean()) return typeError(key, "a boolean");
  out = m->get<bool>();
  return Error();
}

Error getMap(const OrderedJson& j, const char* key, Json& out) {
  const OrderedJson* m = member(j, key);
  if (!m) return Error();
  if (!m->is_object()) return typeError(key, "an object");
  out = Json(*m);
  return Error();
}

// Raw members keep even an explicit null: it is a value that was sent.
void getRaw(const OrderedJson& j, const char* key, RawJSON& out) {
  auto it = j.find(key);
  if (it != j.end()) out = *it;
}

Error fromJson(const OrderedJson& j, RootsCapability& out) {
  if (Error e = requireObject(j, "capability")) return e;
  return getFlag(j, "listChanged", out.listChanged);
}

Error fromJson(const OrderedJson& j, ResourcesCapability& out) {
  if (Error e = requireObject(j, "capability")) return e;
  if (Error e = getFlag(j, "subscribe", out.subscribe)) return e;
  return getFlag(j, "listChanged", out.listChanged);
}

template <class T>
Error getRecord(const OrderedJson& j, const char* key, std::optional<T>& out) {
  const OrderedJson* m = member(j, key);
  if (!m) return Error();
  T v;
  if (Error e = fromJson(*m, v)) return e;
  out = std::move(v);
  return Error();
}

}  // namespace

OrderedJson toJson(const JSONRPCRequest& v) {
  OrderedJson j = OrderedJson::object();
  j["jsonrpc"] = v.jsonrpc;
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
  if (Error e = requireObject(j, "error")) return e;
  if (const OrderedJson* code = member(j, "code")) {
    if (!code->is_number()) return typeError("code", "a number");
    double d = code->get<double>();
    if (!code->is_number_integer() && d != std::trunc(d)) return typeError("code", "an integer");
    out.code = code->is_number_integer() ? code->get<int64_t>() : static_cast<int64_t>(d);
  }
  if (Error e = getText(j, "message", out.message)) return e;
  getRaw(j, "data", out.data);
  return Error();
}

Error fromJson(const OrderedJson& j, JSONRPCResponse& out) {
  if (Error e = requireObject(j, "response")) return e;
  if (Error e = getText(j, "jsonrpc", out.jsonrpc)) return e;
  if (const OrderedJson* id = member(j, "id")) out.id = *id;
  if (auto it = j.find("result"); it != j.end() && !it->is_null()) out.result = *it;
  return getRecord(j, "error", out.error);
}

Error fromJson(const OrderedJson& j, JSONRPCNotification& out) {
  if (Error e = requireObject(j, "notification")) return e;
  if (Error e = getText(j, "jsonrpc", out.jsonrpc)) return e;
  if (Error e = getText(j, "method", out.method)) return e;
  getRaw(j, "params", out.params);
  return Error();
}

Error fromJson(const OrderedJson& j, ImplementationInfo& out) {
  if (Error e = requireObject(j, "implementation info")) return e;
  if (Error e = getText(j, "name", out.name)) return e;
  return getText(j, "version", out.version);
}

Error fromJson(const OrderedJson& j, ServerCapabilities& out) {
  if (Error e = requireObject(j, "capabilities")) return e;
  if (Error e = getMap(j, "experimental", out.experimental)) return e;
  if (Error e = getMap(j, "logging", out.logging)) return e;
  if (Error e = getRecord(j, "prompts", out.prompts)) return e;
  if (Error e = getRecord(j, "resources", out.resources)) return e;
  return getRecord(j, "tools", out.tools);
}

Error fromJson(const OrderedJson& j, InitializeResult& out) {
  if (Error e = requireObject(j, "initialize result")) return e;
  if (Error e = getText(j, "protocolVersion", out.protocolVersion)) return e;
  if (const OrderedJson* caps = member(j, "capabilities")) {
    if (Error e = fromJson(*caps, out.capabilities)) return e;
  }
  if (const OrderedJson* info = member(j, "serverInfo")) {
    if (Error e = fromJson(*info, out.serverInfo)) return e;
  }
  return getText(j, "instructions", out.instructions);
}

Error fromJson(const OrderedJson& j, Tool& out) {
  if (Error e = requireObject(j, "tool")) return e;
  if (Error e = getText(j, "name", out.name)) return e;
  if (Error e = getText(j, "description", out.description)) return e;
  getRaw(j, "inputSchema", out.inputSchema);
  return Error();
}

Error fromJson(const OrderedJson& j, ListToolsResult& out) {
  if (Error e = requireObject(j, "tool list")) return e;
  if (const OrderedJson* tools = member(j, "tools")) {
    if (!tools->is_array()) return typeError("tools", "an array");
    for (const auto& t : *tools) {
      Tool tool;
      if (Error e = fromJson(t, tool)) return e;
      out.tools.push_back(std::move(tool));
    }
  }
  if (const OrderedJson* cursor = member(j, "nextCursor")) {
    if (!cursor->is_string()) return typeError("nextCursor", "a string");
    out.nextCursor = cursor->get<std::string>();
  }
  return Error();
}

Error fromJson(const OrderedJson& j, Content& out) {
  if (Error e = requireObject(j, "content")) return e;
  for (auto [key, field] :
       {std::pair{"type", &out.type}, std::pair{"text", &out.text}, std::pair{"data", &out.data},
        std::pair{"mimeType", &out.mimeType}, std::pair{"uri", &out.uri},
        std::pair{"name", &out.name}}) {
    if (Error e = getText(j, key, *field)) return e;
  }
  getRaw(j, "metadata", out.metadata);
  getRaw(j, "resource", out.resource);
  return Error();
}

Error fromJson(const OrderedJson& j, CallToolResult& out) {
  if (Error e = requireObject(j, "tool result")) return e;
  if (const OrderedJson* content = member(j, "content")) {
    if (!content->is_array()) return typeError("content", "an array");
    for (const auto& c : *content) {
      Content item;
      if (Error e = fromJson(c, item)) return e;
      out.content.push_back(std::move(item));
    }
  }
  getRaw(j, "structuredContent", out.structuredContent);
  return getFlag(j, "isError", out.isError);
}

Error fromJson(const OrderedJson& j, OrderedJson& out) {
  out = j;
  return Error();
}

bool isSupportedProtocolVersion(const std::string& version) {
  for (const char* v : kSupportedProtocolVersions) {
    if (version == v) return true;
  }
  return false;
}

Result<OrderedJson> parseMessage(std::string_view text) {
  std::string clean;
  if (!text::isValidUTF8(text)) {
    clean = text::sanitizeUTF8(text);
    text = clean;
  }
  // The library parses iteratively; only the values it keeps could be deep, and the
  // callback keeps nothing below the limit. Containers that lost a child become markers.
  bool cut = false;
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
    if (auto pos = msg.find("] "); pos != std::string::npos) msg = msg.substr(pos + 2);
    return Error(msg);
  }
}

int jsonDepth(const OrderedJson& value) {
  if (!value.is_structured()) return 0;
  if (value.is_object() && value.contains(kTooDeepMarker)) return kMaxMessageDepth + 1;
  int deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, jsonDepth(child));
  return deepest + 1;
}

std::optional<int64_t> idNumber(const OrderedJson& id) {
  if (id.is_number_integer()) return id.get<int64_t>();
  if (id.is_number_float()) {
    double d = id.get<double>();
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace tovi::mcp
