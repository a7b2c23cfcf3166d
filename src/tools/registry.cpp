/*
 * Implements the tool registry. Tools are stored by name in a map, with a separate list keeping
 * the order of first registration; a call is run by looking its tool up by name, and tools are
 * serialized to ordered JSON for the model. Execute and ExecuteStream share one path that turns a
 * missing tool, a missing handler or a handler error into the result's Error instead of failing.
 * RegisterAllTools fills a registry with the built-in set plus the search, glob, edit and
 * multi-file tools, all bound to one working directory.
 */
#include "tools/registry.h"

#include <algorithm>

#include "tools/builtin.h"
#include "tools/find_files.h"
#include "tools/log.h"
#include "tools/read_many_files.h"
#include "tools/search_text.h"
#include "tools/smart_edit.h"

namespace tovi::tools {

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

namespace {

// The same value with its keys in the stored order; invalid UTF-8 is replaced on the way.
json::OrderedJson ordered(const Params& value) {
  // Round-trips through text so the result has the ordered JSON type; a parse failure yields a
  // default-constructed value.
  auto parsed = json::parseOrdered(json::dump(value));
  return parsed ? std::move(*parsed) : json::OrderedJson();
}

}  // namespace

json::OrderedJson ToolCall::toJson() const {
  json::OrderedJson out;
  out["id"] = ID;
  out["name"] = Name;
  out["parameters"] = ordered(Parameters);
  return out;
}

json::OrderedJson ToolResult::toJson() const {
  json::OrderedJson out;
  out["tool_call_id"] = ToolCallID;
  out["content"] = Content;
  if (!Error.empty()) out["error"] = Error;
  return out;
}

json::OrderedJson Tool::toJson() const {
  json::OrderedJson out;
  out["name"] = Name;
  out["description"] = Description;
  out["parameters"] = ordered(Parameters);
  return out;
}

std::unique_ptr<Registry> NewRegistry() {
  return std::make_unique<Registry>();
}

void Registry::Register(std::shared_ptr<const Tool> tool) {
  if (!tool) return;
  // insert_or_assign replaces an existing tool but reports inserted only for a new name. order_
  // therefore gets each name once, and a replaced tool keeps its place.
  auto [it, inserted] = tools_.insert_or_assign(tool->Name, tool);
  if (inserted) order_.push_back(tool->Name);
}

std::shared_ptr<const Tool> Registry::Get(const std::string& name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const Tool>> Registry::List() const {
  std::vector<std::shared_ptr<const Tool>> out;
  out.reserve(order_.size());
  // at() cannot miss: every name in order_ was inserted into tools_, and Register, the only member
  // that changes them, never erases.
  for (const auto& name : order_) out.push_back(tools_.at(name));
  return out;
}

ToolResult Registry::Execute(const Context& ctx, const ToolCall& call) const {
  return run(ctx, call, nullptr);
}

ToolResult Registry::ExecuteStream(const Context& ctx, const ToolCall& call,
                                   const ToolStreamCallback& callback) const {
  return run(ctx, call, &callback);
}

ToolResult Registry::run(const Context& ctx, const ToolCall& call,
                         const ToolStreamCallback* cb) const {
  ToolResult result;
  result.ToolCallID = call.ID;
  auto tool = Get(call.Name);
  if (!tool) {
    result.Error = "tool not found: " + call.Name;
    logWarn("tool not found: {}", call.Name);
    return result;
  }
  // The result starts as this error and keeps it only if no handler applies.
  Result<std::string> out = Error("tool has no handler: " + call.Name);
  // The streaming handler runs only when a callback was given and the tool has one; otherwise the
  // plain Handler runs, even for ExecuteStream.
  if (cb && tool->StreamHandler) {
    out = tool->StreamHandler(ctx, call.Parameters, *cb);
  } else if (tool->Handler) {
    out = tool->Handler(ctx, call.Parameters);
  }
  if (out) {
    result.Content = std::move(*out);
    logDebug("tool {} succeeded ({} bytes)", call.Name, result.Content.size());
  } else {
    result.Error = out.error().message();
    // The text may hold a command's output, which is no business of the log.
    logDebug("tool {} failed ({} bytes of error text)", call.Name, result.Error.size());
  }
  return result;
}

std::vector<llm::ToolInfo> RegistryAdapter::List() const {
  std::vector<llm::ToolInfo> out;
  for (const auto& tool : registry_.List()) {
    out.push_back(llm::ToolInfo{tool->Name, tool->Description, tool->Parameters});
  }
  return out;
}

std::unique_ptr<RegistryAdapter> NewRegistryAdapter(const Registry& registry) {
  return std::make_unique<RegistryAdapter>(registry);
}

void RegisterAllTools(Registry& registry, WorkDirRef workDir) {
  RegisterBuiltinTools(registry, workDir);
  registry.Register(RipGrepTool(workDir));
  registry.Register(GlobTool(workDir));
  registry.Register(SmartEditTool(workDir));
  registry.Register(ReadManyFilesTool(workDir));
}

}  // namespace tovi::tools
