// The MCP records exchanged with servers as JSON-RPC 2.0 messages. Records keep their
// field order on the wire; keys described as optional are left out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tovi::mcp {

using json::Json;
using json::OrderedJson;

// A JSON value passed through without being decoded; nullopt is the empty value.
using RawJSON = std::optional<OrderedJson>;

// The revision offered in the handshake, and every revision accepted in the answer.
inline constexpr const char* kProtocolVersion = "2025-11-25";
inline constexpr const char* kSupportedProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                             "2025-03-26", "2024-11-05"};
bool isSupportedProtocolVersion(const std::string& version);

// How deep JSON from a server may nest. Deeper parts are cut off while parsing, before
// any recursive copy, print or comparison could run out of stack on them, and replaced
// by a marker object that makes every later depth check refuse them.
inline constexpr int kMaxMessageDepth = 100;
inline constexpr const char* kTooDeepMarker = "__tovi_too_deep__";

struct JSONRPCRequest {
  std::string jsonrpc = "2.0";
  std::optional<OrderedJson> id;
  std::string method;
  RawJSON params;
};

struct JSONRPCError {
  int64_t code = 0;
  std::string message;
  RawJSON data;
};

struct JSONRPCResponse {
  std::string jsonrpc;
  std::optional<OrderedJson> id;
  RawJSON result;
  std::optional<JSONRPCError> error;
};

struct JSONRPCNotification {
  std::string jsonrpc = "2.0";
  std::string method;
  RawJSON params;
};

struct ImplementationInfo {
  std::string name;
  std::string version;
};

struct RootsCapability {
  bool listChanged = false;
};
using PromptsCapability = RootsCapability;
using ToolsCapability = RootsCapability;

struct ResourcesCapability {
  bool subscribe = false;
  bool listChanged = false;
};

struct ClientCapabilities {
  Json experimental = Json::object();
  Json sampling = Json::object();
  std::optional<RootsCapability> roots;
  std::optional<Json> elicitation;  // sent, even empty, only when set
};

struct ServerCapabilities {
  Json experimental = Json::object();
  Json logging = Json::object();
  std::optional<PromptsCapability> prompts;
  std::optional<ResourcesCapability> resources;
  std::optional<ToolsCapability> tools;
};

struct InitializeParams {
  std::string protocolVersion;
  ClientCapabilities capabilities;
  ImplementationInfo clientInfo;
};

struct InitializeResult {
  std::string protocolVersion;
  ServerCapabilities capabilities;
  ImplementationInfo serverInfo;
  std::string instructions;
};

struct Tool {
  std::string name;
  std::string description;
  RawJSON inputSchema;
};

struct ListToolsResult {
  std::vector<Tool> tools;
  std::optional<std::string> nextCursor;
};

struct CallToolParams {
  std::string name;
  Json arguments = Json::object();
};

struct Content {
  std::string type;
  std::string text;
  std::string data;
  std::string mimeType;
  std::string uri;
  RawJSON metadata;
  std::string name;   // resource links
  RawJSON resource;   // embedded resources: {uri, mimeType, text | blob}
};

struct CallToolResult {
  std::vector<Content> content;
  bool isError = false;
  RawJSON structuredContent;
};

// Encoding. Every record becomes a JSON object in its field order.
OrderedJson toJson(const JSONRPCRequest& v);
OrderedJson toJson(const JSONRPCResponse& v);
OrderedJson toJson(const JSONRPCError& v);
OrderedJson toJson(const JSONRPCNotification& v);
OrderedJson toJson(const ImplementationInfo& v);
OrderedJson toJson(const RootsCapability& v);
OrderedJson toJson(const ResourcesCapability& v);
OrderedJson toJson(const ClientCapabilities& v);
OrderedJson toJson(const ServerCapabilities& v);
OrderedJson toJson(const InitializeParams& v);
OrderedJson toJson(const InitializeResult& v);
OrderedJson toJson(const Tool& v);
OrderedJson toJson(const ListToolsResult& v);
OrderedJson toJson(const CallToolParams& v);
OrderedJson toJson(const Content& v);
OrderedJson toJson(const CallToolResult& v);

// Decoding. A missing key leaves the field at its zero value; a key of the wrong type
// fails, like a strict decoder would, with a text naming the key.
Error fromJson(const OrderedJson& j, JSONRPCResponse& out);
Error fromJson(const OrderedJson& j, JSONRPCNotification& out);
Error fromJson(const OrderedJson& j, JSONRPCError& out);
Error fromJson(const OrderedJson& j, ImplementationInfo& out);
Error fromJson(const OrderedJson& j, ServerCapabilities& out);
Error fromJson(const OrderedJson& j, InitializeResult& out);
Error fromJson(const OrderedJson& j, Tool& out);
Error fromJson(const OrderedJson& j, ListToolsResult& out);
Error fromJson(const OrderedJson& j, Content& out);
Error fromJson(const OrderedJson& j, CallToolResult& out);
// Any JSON value, kept as it is.
Error fromJson(const OrderedJson& j, OrderedJson& out);

// Parses one message from a server without throwing: invalid UTF-8 is replaced with
// U+FFFD (never a reason to lose a message) and parts nested deeper than
// kMaxMessageDepth become {kTooDeepMarker: true}.
Result<OrderedJson> parseMessage(std::string_view text);

// The nesting depth of a value (a scalar is 0, {} and [] are 1). Only for values that
// came through parseMessage or were built here: it recurses.
int jsonDepth(const OrderedJson& value);

// A response id as a request number: JSON numbers only, any fraction dropped (so 7 and
// 7.0 both give 7); nullopt for anything else.
std::optional<int64_t> idNumber(const OrderedJson& id);

}  // namespace tovi::mcp
