// The set of tools the agent may call: the shared tool records, the registry that runs
// tools by name, and the adapter through which the model layer lists them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "llm/types.h"
#include "logger/logger.h"
#include "tools/call.h"
#include "tools/events.h"
#include "tools/workdir.h"

namespace tovi::tools {


struct ToolResult {
  std::string ToolCallID;
  std::string Content;
  std::string Error;  // left out of JSON when empty

  json::OrderedJson toJson() const;
};


using ToolHandler = std::function<Result<std::string>(const Context&, const Params&)>;
// Where a streaming tool reports the events of its own reasoning loop. What a tool does
// with an error returned by the callback is the tool's own affair.
using ToolStreamCallback = events::Sink;
using StreamToolHandler =
    std::function<Result<std::string>(const Context&, const Params&, const ToolStreamCallback&)>;

struct Tool {
  std::string Name;
  std::string Description;
  Params Parameters = Params::object();  // a JSON Schema object
  ToolHandler Handler;                   // required
  StreamToolHandler StreamHandler;       // optional

  // name, description and parameters; the handlers are never serialized.
  json::OrderedJson toJson() const;
};

// Tools are shared: sub-agents get registries holding some of the main registry's tools.
// No lock: everything is registered before any tool runs, and only read afterwards.
class Registry {
 public:
  // Stores the tool under its name, replacing any tool of that name.
  void Register(std::shared_ptr<const Tool> tool);
  void Register(Tool tool) { Register(std::make_shared<const Tool>(std::move(tool))); }
  std::shared_ptr<const Tool> Get(const std::string& name) const;
  // All tools in registration order (a replaced tool keeps its first place).
  std::vector<std::shared_ptr<const Tool>> List() const;

  // Never fails on its own: a missing tool or a handler error becomes the result's Error.
  ToolResult Execute(const Context& ctx, const ToolCall& call) const;
  ToolResult ExecuteStream(const Context& ctx, const ToolCall& call,
                           const ToolStreamCallback& callback) const;

 private:
  ToolResult run(const Context& ctx, const ToolCall& call, const ToolStreamCallback* cb) const;

  std::map<std::string, std::shared_ptr<const Tool>> tools_;
  std::vector<std::string> order_;
};

std::unique_ptr<Registry> NewRegistry();

// The registry as the model layer sees it: names, descriptions and schemas. The registry
// must outlive the adapter (both belong to the agent and live as long as it does).
class RegistryAdapter : public llm::ToolRegistry {
 public:
  explicit RegistryAdapter(const Registry& registry) : registry_(registry) {}
  // One entry per tool, in the order of Registry::List.
  std::vector<llm::ToolInfo> List() const override;

 private:
  const Registry& registry_;
};

std::unique_ptr<RegistryAdapter> NewRegistryAdapter(const Registry& registry);

// The seven built-in tools, in the order the model sees them. Relative paths and commands
// without a directory of their own start from workDir (null: our current directory).
void RegisterAllTools(Registry& registry, WorkDirRef workDir = nullptr);

// The module logs nothing until a logger is set.
void SetLogger(const logger::Logger& base);

}  // namespace tovi::tools
