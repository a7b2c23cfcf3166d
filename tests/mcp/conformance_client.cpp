// The client side of the protocol's conformance suite. The suite starts it with the
// address of a scenario's server as the last argument; it then does what the agent does
// with a server: connect over streamable HTTP, shake hands, list the tools and call each
// one, with arguments made from the tool's schema. A request for input is accepted as
// offered, each field at its default, as a person pressing Enter on a filled-in form.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "logger/logger.h"
#include "mcp/client.h"
#include "mcp/log.h"
#include "mcp/manager.h"

namespace {

using tovi::mcp::Json;

// A value of each property's type: enough for a tool that checks its arguments.
Json argumentsFor(const tovi::mcp::Tool& tool) {
  Json args = Json::object();
  if (!tool.inputSchema || !tool.inputSchema->is_object()) return args;
  auto props = tool.inputSchema->find("properties");
  if (props == tool.inputSchema->end() || !props->is_object()) return args;
  for (const auto& [name, schema] : props->items()) {
    std::string type = schema.is_object() ? schema.value("type", "") : "";
    if (type == "number" || type == "integer") {
      args[name] = 1;
    } else if (type == "boolean") {
      args[name] = false;
    } else if (type == "object") {
      args[name] = Json::object();
    } else if (type == "array") {
      args[name] = Json::array();
    } else {
      args[name] = "";
    }
  }
  return args;
}

tovi::Result<Json> acceptDefaults(const Json& params) {
  Json content = Json::object();
  const Json schema = params.value("requestedSchema", Json::object());
  if (schema.contains("properties") && schema["properties"].is_object()) {
    for (const auto& [name, field] : schema["properties"].items()) {
      if (field.is_object() && field.contains("default")) content[name] = field["default"];
    }
  }
  std::printf("input requested: %s\n", params.value("message", "").c_str());
  return Json{{"action", "accept"}, {"content", content}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SERVER-URL\n", argv[0]);
    return 2;
  }
  // The client's own account of the exchange, for a scenario that fails.
  if (const char* log = std::getenv("TOVI_CONFORMANCE_LOG")) {
    if (!tovi::logger::InitDefaultFileLogger(log, tovi::logger::DEBUG)) {
      tovi::mcp::SetLogger(tovi::logger::Default());
    }
  }
  tovi::mcp::ServerConfig server;
  server.Name = "conformance";
  server.Type = "http";
  server.URL = argv[argc - 1];
  auto created = tovi::mcp::CreateClient(server);
  if (!created.ok()) {
    std::fprintf(stderr, "%s\n", created.error().message().c_str());
    return 1;
  }
  auto& client = *created;
  client->setElicitationHandler(acceptDefaults);
  auto ctx = tovi::Context::withTimeout(tovi::Context::background(), std::chrono::seconds(60));
  int failed = 0;
  auto fail = [&](const std::string& step, const tovi::Error& err) {
    std::fprintf(stderr, "%s: %s\n", step.c_str(), err.message().c_str());
    ++failed;
  };
  if (tovi::Error err = client->Connect(ctx)) {
    fail("connect", err);
  } else if (auto init = client->Initialize(ctx, "tovi-conformance", "1.0.0"); !init.ok()) {
    fail("initialize", init.error());
  } else if (auto listed = client->ListTools(ctx); !listed.ok()) {
    fail("tools/list", listed.error());
  } else {
    std::printf("protocol %s, %zu tools\n", init->protocolVersion.c_str(), listed->tools.size());
    for (const auto& tool : listed->tools) {
      auto result = client->CallTool(ctx, tool.name, argumentsFor(tool), std::chrono::seconds(30));
      if (!result.ok()) {
        fail(tool.name, result.error());
        continue;
      }
      std::printf("%s: %s", tool.name.c_str(), tovi::mcp::resultText(*result).c_str());
      if (result->isError) ++failed;
    }
  }
  if (tovi::Error err = client->Close()) fail("close", err);
  return failed == 0 ? 0 : 1;
}
