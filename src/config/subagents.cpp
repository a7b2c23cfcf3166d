/*
 * Turns sub-agent JSON into SubAgentConfig records and back, and picks the sub-agent list the
 * program runs with. decodeSubAgent is the shared core: it reads every field through the config
 * library's field reader, checks the name, then decodes the agent's own MCP servers, keeping
 * skipped entries as warnings instead of failing. decodeSubAgentList applies it to each element of
 * a top-level array, and LoadBuiltinSubAgents feeds it a whole file, falling back to the built-in
 * explorer only when the file does not exist. GetAllSubAgents always yields a usable list and
 * reports any failure beside it.
 */
#include "config/subagents.h"

#include <fmt/format.h>

#include "base/json.h"
#include "config/json_fields.h"

namespace tovi::config {
namespace {

using detail::Json;
using detail::OrderedJson;

constexpr const char* kExplorerPrompt =
    "You are a code exploration specialist agent. Your role is to:\n"
    "1. Navigate and understand code structure\n"
    "2. Find specific implementations, functions, or classes\n"
    "3. Trace dependencies and call hierarchies\n"
    "4. Analyze code patterns and architecture\n"
    "\n"
    "Guidelines:\n"
    "- Start with directory structure to understand project layout\n"
    "- Use search tools to find specific code patterns\n"
    "- Read relevant files to understand implementation details\n"
    "- Provide clear explanations of code structure and relationships\n"
    "- Identify key files and entry points";

// Every field is read before r.error() is checked once. "mcpServers" is only located here and
// decoded after the name passes ValidateName, so its warnings can name the agent.
Result<SubAgentConfig> decodeSubAgent(const Json& value, const std::string& path) {
  SubAgentConfig agent;
  auto r = detail::fieldReader(value, path);
  r.read("name", agent.Name);
  r.read("display_name", agent.DisplayName);
  r.read("description", agent.Description);
  r.read("system_prompt", agent.SystemPrompt);
  r.read("builtin_tools", agent.BuiltinTools);
  const Json* servers = r.object("mcpServers");
  r.read("max_steps", agent.MaxSteps);
  r.read("model", agent.Model);
  if (r.error()) return r.error();

  if (Error err = ValidateName(agent.Name)) {
    return wrap(fmt::format("invalid SubAgent name {}", quote(agent.Name)), err);
  }
  if (servers) {
    agent.MCPServers = detail::decodeMCPServers(*servers, &agent.Name, agent.Warnings);
  }
  return agent;
}

Result<std::vector<SubAgentConfig>> decodeSubAgentList(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return doc.error();
  if (!doc->is_array()) {
    return Error(fmt::format("expected array of sub-agents, got {}", doc->type_name()));
  }
  std::vector<SubAgentConfig> agents;
  for (size_t i = 0; i < doc->size(); ++i) {
    // The path "[i]" lets field errors point at the array element. The first bad element fails the
    // whole list, and an empty array yields an empty list.
    auto agent = decodeSubAgent((*doc)[i], fmt::format("[{}]", i));
    if (!agent.ok()) return agent.error();
    agents.push_back(std::move(*agent));
  }
  return agents;
}

}  // namespace

Error SubAgentConfig::UnmarshalJSON(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return doc.error();
  // Decoding into a temporary and moving it in only on success keeps *this unchanged when data is
  // bad.
  auto agent = decodeSubAgent(*doc, "");
  if (!agent.ok()) return agent.error();
  *this = std::move(*agent);
  return {};
}

std::string SubAgentConfig::MarshalJSON() const {
  OrderedJson out;
  out["name"] = Name;
  out["display_name"] = DisplayName;
  out["description"] = Description;
  out["system_prompt"] = SystemPrompt;
  // Optional fields are left out when empty or zero, so a record with MaxSteps 0 writes no
  // "max_steps". Warnings are never written.
  if (!BuiltinTools.empty()) out["builtin_tools"] = BuiltinTools;
  if (!MCPServers.empty()) out["mcpServers"] = detail::encodeMCPServers(MCPServers);
  if (MaxSteps != 0) out["max_steps"] = MaxSteps;
  if (!Model.empty()) out["model"] = Model;
  return json::dump(out);
}

std::string GetDefaultSubAgentsConfigPath() {
  return fmt::format("/etc/{}/subagents.json", ConfigDirName);
}

std::vector<SubAgentConfig> getDefaultSubAgents() {
  SubAgentConfig explorer;
  explorer.Name = "code_explorer_agent";
  explorer.DisplayName = "Code Explorer Agent";
  explorer.Description =
      "Explores and analyzes codebases to understand structure, find implementations, and trace "
      "dependencies. Use this agent for code navigation and understanding tasks.";
  explorer.SystemPrompt = kExplorerPrompt;
  explorer.BuiltinTools = {"read_file", "list_directory", "search_files",
                           "ripgrep",   "glob",           "read_many_files"};
  explorer.MaxSteps = 10;
  return {explorer};
}

Result<std::vector<SubAgentConfig>> LoadBuiltinSubAgents(const std::string& path) {
  const std::string file = path.empty() ? GetDefaultSubAgentsConfigPath() : path;
  bool missing = false;
  auto data = detail::readFile(file, &missing);
  if (!data.ok()) {
    // Only a missing file means the built-in list; a file that exists but cannot be read or parsed
    // is an error.
    if (missing) return getDefaultSubAgents();
    return wrap("failed to read subagents config file", data.error());
  }
  auto agents = decodeSubAgentList(*data);
  if (!agents.ok()) return wrap("failed to parse subagents config file", agents.error());
  return agents;
}

SubAgentList AgentConfig::GetAllSubAgents(const std::string& path) const {
  auto agents = LoadBuiltinSubAgents(path);
  if (agents.ok()) return {std::move(*agents), Error()};
  // Any failure still yields the built-in list, with the error beside it for the caller to report.
  return {getDefaultSubAgents(), agents.error()};
}

}  // namespace tovi::config
