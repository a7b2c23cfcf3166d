// The message path between the client and one MCP server, and the record that
// describes a server.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace tovi::mcp {

class Transport {
 public:
  virtual ~Transport() = default;
  // Releases everything; a transport that is not connected does nothing.
  virtual Error Close() = 0;
  // Establishes the connection; ctx bounds the attempt only.
  virtual Error Connect(const Context& ctx) = 0;
  // The next message (bytes of one JSON value), waiting until ctx ends.
  virtual Result<std::string> Receive(const Context& ctx) = 0;
  // Delivers one message.
  virtual Error Send(const Context& ctx, const std::string& message) = 0;
  // True once nothing more can ever arrive: the server's output or event stream has ended.
  virtual bool ended() const { return false; }
  // The revision agreed in the handshake; transports that must name it on every
  // message (HTTP) remember it.
  virtual void setProtocolVersion(const std::string& /*version*/) {}
  // The last lines the server wrote to its standard error, when it has one: they say
  // why a server failed.
  virtual std::string stderrTail() const { return {}; }
};

using TransportType = std::string;

struct ServerConfig {
  std::string Name;
  TransportType Type;
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
  std::string URL;
  std::map<std::string, std::string> Headers;
  bool Disabled = false;
  // Time for connecting and the handshake; zero: the manager's default.
  Clock::duration StartupTimeout{};
  // Time for one tool call without an answer or progress; zero: the manager's default.
  Clock::duration ToolTimeout{};
};

json::OrderedJson toJson(const ServerConfig& server);

// A transport for the server's type, not yet connected.
Result<std::unique_ptr<Transport>> CreateTransport(const ServerConfig& server);

}  // namespace tovi::mcp
