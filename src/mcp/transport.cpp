/*
 * Turns a server record into JSON and builds the transport its type names, not yet connected.
 * toJson always writes name and type, then writes each other field only when it is set.
 * CreateTransport matches the type string exactly, and for the two network kinds it refuses an
 * empty URL before building anything.
 */
#include "mcp/transport.h"

#include <fmt/format.h>

#include "mcp/transport_http.h"
#include "mcp/transport_sse.h"
#include "mcp/transport_stdio.h"

namespace tovi::mcp {

// The timeouts are never written, and disabled appears only when true, so an enabled server with
// only a command gives the keys name, type and command, in that order.
json::OrderedJson toJson(const ServerConfig& server) {
  json::OrderedJson j = json::OrderedJson::object();
  j["name"] = server.Name;
  j["type"] = server.Type;
  if (!server.Command.empty()) j["command"] = server.Command;
  if (!server.Args.empty()) j["args"] = server.Args;
  if (!server.Env.empty()) j["env"] = server.Env;
  if (!server.URL.empty()) j["url"] = server.URL;
  if (!server.Headers.empty()) j["headers"] = server.Headers;
  if (server.Disabled) j["disabled"] = true;
  return j;
}

// Matching is case-sensitive, so "SSE" falls through to the unsupported-type error. An empty
// command for stdio is not refused here.
Result<std::unique_ptr<Transport>> CreateTransport(const ServerConfig& server) {
  if (server.Type == "stdio") {
    return std::unique_ptr<Transport>(std::make_unique<StdioTransport>(
        StdioTransportConfig{server.Command, server.Args, server.Env}));
  }
  if (server.Type == "sse") {
    if (server.URL.empty()) return Error("URL is required for SSE transport");
    return std::unique_ptr<Transport>(NewSSETransport(server.URL, server.Headers));
  }
  if (server.Type == "http") {
    if (server.URL.empty()) return Error("URL is required for HTTP transport");
    return std::unique_ptr<Transport>(NewHTTPTransport(server.URL, server.Headers));
  }
  return Error(fmt::format("unsupported transport type: {}", server.Type));
}

}  // namespace tovi::mcp
