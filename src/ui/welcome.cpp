/*
 * Builds the welcome text shown first in the transcript, in one of three forms. The first
 * summarizes an assembled agent's provider, tools, MCP servers and warnings. The second is a basic
 * screen for when there is no agent, and the third explains why assembly failed. welcomeFactsOf
 * reads the agent into a plain WelcomeFacts, and GenerateWelcomeMessage renders from those facts
 * alone, so the text can be produced without building an agent. Every form starts with the same
 * title line and draws on one shared set of styles.
 */
#include "ui/welcome.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/agent.h"
#include "base/context.h"
#include "base/text.h"
#include "config/errors.h"
#include "config/file_error.h"
#include "tui/style.h"

namespace tovi::ui {

namespace {

struct WelcomeStyles {
  tui::Style title = tui::Style().bold().foreground("39");
  tui::Style section = tui::Style().bold().foreground("214");
  tui::Style item = tui::Style().foreground("252").paddingLeft(2);
  tui::Style subItem = tui::Style().foreground("246").paddingLeft(4);
  tui::Style hint = tui::Style().foreground("240").italic().paddingLeft(2);
  tui::Style warning = tui::Style().foreground("208").paddingLeft(2);
  tui::Style error = tui::Style().foreground("196").paddingLeft(2);
};

// The styles are a function-local static: built on the first call, then shared by every later
// render.
const WelcomeStyles& styles() {
  static const WelcomeStyles s;
  return s;
}

std::string titleLine() {
  return styles().title.render("TOVI Agent - AI-Powered Terminal");
}

const char* kRestartHint =
    "Restart after configuration | Shell commands work normally | Ctrl+C to quit";

}  // namespace

WelcomeFacts welcomeFactsOf(const agent::VavedAviAgent& agent) {
  WelcomeFacts f;
  f.provider = formatLLMProvider(agent.Config());
  f.demoSandbox = agent.Config().GetActiveProvider() == kDemoSandboxProvider;
  f.toolNames = agent.toolNames();
  f.subAgentNames = agent.subAgentNames();
  f.subAgentToolNames = agent.subAgentToolNames();
  f.mcpServers = agent.mcpServerNames();
  // MCP tools are listed only when servers are configured. A failed listing leaves
  // mcpToolsAvailable at 0, which drops the tools-available line.
  if (!f.mcpServers.empty()) {
    auto tools = agent.mcpToolNames(Context::background());
    if (tools.ok()) f.mcpToolsAvailable = static_cast<int>(tools->size());
  }
  f.mcpStarting = static_cast<int>(agent.mcpServersStarting());
  for (const auto& w : agent.initWarnings()) {
    f.warnings.push_back({w.Component, w.Name, w.Message, w.IsError});
  }
  return f;
}

std::string GenerateWelcomeMessage(const agent::VavedAviAgent* agent) {
  // A null agent gets the basic welcome, which tells the user where the config file belongs.
  if (!agent) return generateBasicWelcome();
  return GenerateWelcomeMessage(welcomeFactsOf(*agent));
}

std::string GenerateWelcomeMessage(const WelcomeFacts& f) {
  const auto& s = styles();
  // MCP tool names are recognized only by the mcp__ prefix at position 0.
  auto isMCP = [](const std::string& name) { return name.rfind("mcp__", 0) == 0; };
  auto isSubAgent = [&](const std::string& name) {
    return std::find(f.subAgentNames.begin(), f.subAgentNames.end(), name) != f.subAgentNames.end();
  };
  int builtin = 0;
  int mcp = 0;
  // Sub-agents appear in the main registry as tools, so they are skipped here and reported as
  // Sub-Agents instead. Example: toolNames {read_file, mcp__a__x, explorer} with sub-agent
  // explorer gives builtin 1 and mcp 1.
  for (const auto& name : f.toolNames) {
    if (isSubAgent(name)) continue;
    if (isMCP(name)) {
      ++mcp;
    } else {
      ++builtin;
    }
  }
  // From the sub-agents' own registries only MCP tools are added, so a built-in tool that a
  // sub-agent shares is not counted twice. Adding {read_file, mcp__b__y} to the example above
  // gives mcp 2 and Tools: 3.
  for (const auto& name : f.subAgentToolNames) {
    if (isMCP(name)) ++mcp;
  }

  std::string out = titleLine() + "\n\n";
  out += s.section.render(">> LLM Configuration") + "\n";
  out += s.item.render(f.provider) + "\n";
  if (f.demoSandbox) out += s.warning.render("  demo sandbox: scripted model, not an AI") + "\n";
  out += s.item.render(fmt::format("  Sub-Agents: {} | Tools: {} (Built-in {} + MCP {})",
                                   f.subAgentNames.size(), builtin + mcp, builtin, mcp)) +
         "\n";
  if (!f.mcpServers.empty()) {
    out += s.subItem.render("  MCP Servers: " + text::join(f.mcpServers, ", ")) + "\n";
    // A zero count means the listing failed or found nothing, and the line is left out.
    if (f.mcpToolsAvailable > 0) {
      out += s.subItem.render(fmt::format("  -> {} tools available", f.mcpToolsAvailable)) + "\n";
    }
  }
  // Servers still starting report later as events, which is why this line points below.
  if (f.mcpStarting > 0) {
    out += s.subItem.render(fmt::format("  -> {} starting in the background; each reports below",
                                        f.mcpStarting)) +
           "\n";
  }
  if (!f.warnings.empty()) {
    out += "\n" + s.section.render(">> Warnings") + "\n";
    for (const auto& w : f.warnings) {
      // Errors get the cross mark and the error style; other warnings get "!" and the warning
      // style. Each line reads mark [component] name: message.
      const tui::Style& st = w.isError ? s.error : s.warning;
      out += st.render(fmt::format("  {} [{}] {}: {}", w.isError ? "\u2717" : "!", w.component,
                                   w.name, w.message)) +
             "\n";
    }
  }
  out += "\n" + s.section.render(">> Quick Start") + "\n";
  out += s.item.render("  # <query>    Ask AI Agent to help") + "\n";
  out += s.item.render("  Ctrl+A       Toggle Agent/Shell mode") + "\n";
  out += s.item.render("  /help        Show all commands") + "\n";
  out += "\n" + s.section.render(">> Session") + "\n";
  out += s.item.render("  /new         Start new session") + "\n";
  out += s.item.render("  /history     Browse session history") + "\n";
  out += s.item.render("  /clear       Clear screen (keep session)") + "\n";
  out += "\n" + s.hint.render("Shortcuts: Ctrl+E Expand | Ctrl+S Select | Ctrl+C Quit") + "\n";
  return out;
}

std::string formatLLMProvider(const config::AgentConfig& cfg) {
  auto active = cfg.GetActiveConfig();
  // When the active config does not resolve, the name comes from the ActiveProvider field and no
  // model or temperature is shown.
  if (!active.ok()) return fmt::format("Provider: {} (not configured)", cfg.ActiveProvider);
  std::string name = cfg.GetActiveProvider();
  // An empty model shows as "default". The temperature prints with one decimal, so 1 appears as
  // 1.0.
  std::string model = active->Model.empty() ? "default" : active->Model;
  return fmt::format("Provider: {} | Model: {} | Temp: {:.1f}", name, model, active->Temperature);
}

std::string generateBasicWelcome() {
  const auto& s = styles();
  std::string out = titleLine() + "\n\n";
  out += s.warning.render("! Agent not initialized - config file not found or invalid") + "\n\n";
  out += s.section.render(">> Configuration") + "\n";
  out += s.item.render(fmt::format("  Config dir:  /etc/{}/", config::ConfigDirName)) + "\n";
  out += s.item.render(fmt::format("  Config file: /etc/{}/config.json", config::ConfigDirName)) +
         "\n\n";
  out += generateQuickStartSection();
  out += s.hint.render(kRestartHint) + "\n";
  return out;
}

std::string generateQuickStartSection() {
  const auto& s = styles();
  std::string out = s.section.render(">> Quick Start") + "\n";
  out += s.item.render("Create config file to get started:") + "\n";
  out += s.subItem.render(fmt::format("Path: /etc/{}/config.json", config::ConfigDirName)) + "\n";
  out += s.subItem.render(
      R"(Example: {"active_provider":"deepseek","providers":{"deepseek":{"api_key":"your-key"}}})");
  out += "\n\n";
  return out;
}

std::string GenerateConfigErrorWelcome(const Error& err) {
  const auto& s = styles();
  std::string out = titleLine() + "\n\n";
  out += s.section.render(">> Configuration Error") + "\n";
  // The cases run from the most specific: a ConfigError shows its message, details and suggestion;
  // a ConfigFileError points at the file to correct; any other error shows its message and the
  // steps for creating a config file.
  if (const auto* cfg = as<config::ConfigError>(err)) {
    out += s.error.render("✗ " + cfg->Message) + "\n";
    if (!cfg->Details.empty()) out += s.item.render("  Details: " + cfg->Details) + "\n";
    if (!cfg->Suggestion.empty()) {
      out += "\n" + s.section.render(">> Solution") + "\n";
      // Blank suggestion lines still end in a newline, which keeps paragraph breaks, but they are
      // not passed through the item style.
      for (const auto& line : text::splitLines(cfg->Suggestion)) {
        if (!text::trimSpace(line).empty()) out += s.item.render(line);
        out += "\n";
      }
    }
  } else if (const auto* file = as<config::ConfigFileError>(err)) {
    // The file is there; creating one elsewhere would not help.
    out += s.error.render("✗ " + err.message()) + "\n";
    out += "\n" + s.section.render(">> Solution") + "\n";
    out += s.item.render("Correct the config file: " + file->Path) + "\n";
  } else {
    out += s.error.render("✗ " + err.message()) + "\n\n";
    out += generateQuickStartSection();
  }
  out += "\n" + s.hint.render(kRestartHint) + "\n";
  return out;
}

}  // namespace tovi::ui
