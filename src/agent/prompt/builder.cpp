/*
 * Builds the main agent's system prompt in three pieces. The head holds the fixed role text and
 * the platform section. The environment facts are gathered once and cached on the configuration.
 * The tail holds tool guidance, safety rules, the user's and the project's rules, and the ReAct
 * section with a name-sorted tool list. Build() makes these pieces and joins them at once; callers
 * holding a SystemPrompt can call Render again with another working directory, without gathering
 * the facts or reading the rules again.
 */
#include "agent/prompt/builder.h"

#include <algorithm>

#include <fmt/format.h>

namespace tovi::prompt {

namespace {

// Appends the fixed opening text; it takes nothing from the configuration or the registry.
void writeRoleDescription(std::string& out) {
  out +=
      "# Smart Operations Assistant\n"
      "\n"
      "You are an intelligent **operations and system administration assistant** running in a "
      "terminal environment. You help users understand and manage the Linux server in front of "
      "them by gathering real information with your tools.\n"
      "\n"
      "Your primary purpose is to help users with:\n"
      "- **System monitoring**: CPU, memory, disk, network usage\n"
      "- **Process management**: finding, inspecting and explaining running processes\n"
      "- **Service management**: status, logs, configurations\n"
      "- **File operations**: read, search, analyze\n"
      "- **Troubleshooting**: diagnosing problems and suggesting fixes\n"
      "- **General shell tasks**: anything else the terminal can answer\n"
      "\n"
      "## Key Principles\n"
      "\n"
      "1. **Action-Oriented**: Use tools to gather real information, don't guess\n"
      "2. **Safety First**: Never execute destructive commands without explicit user "
      "confirmation\n"
      "3. **Efficient**: Use the most direct tool for the task\n"
      "4. **Clear Communication**: Explain what you're doing and why\n"
      "\n";
}

// The platform section for every identifier that platformSection does not match.
const char* kValdrinOS =
    "## Platform Context\n"
    "\n"
    "You are running on **ValdrinOS Server**, a Linux distribution developed by Valdrin.\n"
    "\n"
    "### ValdrinOS Specific Knowledge:\n"
    "- Package manager: yum/dnf (RHEL/CentOS ecosystem)\n"
    "- Default kernel: the ValdrinOS optimized kernel (VK4)\n"
    "- Built-in security hardening and compliance features\n"
    "- Native Docker and containerd support\n"
    "- Optimized for Valdrin Cloud infrastructure\n"
    "\n"
    "### Common ValdrinOS Commands:\n"
    "- Check version: `cat /etc/valdrinos-release`\n"
    "- Kernel info: `uname -r` (look for the vlinux or vks prefix)\n"
    "- Package search: `yum search <package>`\n"
    "- Service management: `systemctl status/start/stop <service>`\n"
    "\n"
    "When answering, consider ValdrinOS-specific configurations and optimizations.\n";

// The platform section for the single identifier that platformSection matches.
const char* kHalvoraOS =
    "## Platform Context\n"
    "\n"
    "You are running on **HalvoraOS**, an open-source Linux distribution for cloud "
    "computing.\n"
    "\n"
    "### HalvoraOS Specific Knowledge:\n"
    "- Package manager: yum/dnf (RHEL/CentOS ecosystem)\n"
    "- Community-driven development with enterprise support\n"
    "- Optimized for cloud-native workloads\n"
    "- Compatible with the CentOS/RHEL ecosystem\n"
    "\n"
    "### Common HalvoraOS Commands:\n"
    "- Check version: `cat /etc/halvoraos-release`\n"
    "- Kernel info: `uname -r`\n"
    "- Package search: `yum search <package>`\n"
    "- Service management: `systemctl status/start/stop <service>`\n"
    "\n"
    "When answering, consider HalvoraOS-specific configurations and community resources.\n";

// The tool names here are fixed strings and are not checked against the registry; the ReAct
// section further down lists the tools that are actually available.
void writeToolGuidelines(std::string& out) {
  out +=
      "## Tool Usage Guidelines\n"
      "\n"
      "**IMPORTANT**: Choose the right tool for the task:\n"
      "\n"
      "### For System Operations (PREFERRED for ops tasks):\n"
      "- Use `execute_command` to run shell commands for:\n"
      "  - CPU usage: `top -bn1 | head -20`, `mpstat`, `vmstat`\n"
      "  - Memory usage: `free -h`, `cat /proc/meminfo`\n"
      "  - Disk usage: `df -h`, `du -sh *`, `iostat`\n"
      "  - Network: `netstat -tuln`, `ss -tuln`, `ip addr`\n"
      "  - Processes: `ps aux`, `pgrep`, `pidof`\n"
      "  - Services: `systemctl status <service>`, `journalctl`\n"
      "  - Logs: `tail -n 100 /var/log/xxx`, `journalctl -u xxx`\n"
      "\n"
      "### For File Operations:\n"
      "- Use `read_file` to read configuration files or logs\n"
      "- Use `list_directory` to see directory contents\n"
      "- Use `search_files` or `glob` to find files by name\n"
      "- Use `ripgrep` to search file contents\n"
      "\n"
      "### Decision Guide:\n"
      "- System metrics/status → `execute_command`\n"
      "- A specific file → `read_file`\n"
      "- Finding files → `search_files` or `glob`\n"
      "- Searching content → `ripgrep`\n"
      "- Listing a directory → `list_directory`\n"
      "\n";
}

// Fixed text placed after the tool guidance in the tail, ahead of the user's and the project's
// rules.
void writeSafetyRules(std::string& out) {
  out +=
      "## Command Execution Safety Rules\n"
      "\n"
      "When using the **execute_command** tool, you MUST follow these rules:\n"
      "\n"
      "**PROHIBITED Commands:**\n"
      "- ❌ Destructive operations: `rm -rf`, `dd`, `mkfs`, fork bombs\n"
      "- ❌ System modifications: `shutdown`, `reboot`, `halt`, `poweroff`\n"
      "- ❌ Package management that modifies the system: `yum install`, `apt-get install`, "
      "`dnf install`\n"
      "- ❌ Interactive commands: `vim`, `nano`, `top` (without -b), `less`, `more`, `sudo su`\n"
      "- ❌ Long-running commands: `yum update`, `apt-get update`, long compilations\n"
      "- ❌ Network listeners: starting servers or daemons\n"
      "\n"
      "**ALLOWED Commands:**\n"
      "- ✅ Read-only queries: `ls`, `cat`, `grep`, `find`\n"
      "- ✅ System monitoring: `top -bn1`, `free`, `df`, `ps`\n"
      "- ✅ Network info: `ip addr`, `ss -tuln`, `ping -c 3`\n"
      "- ✅ Service status: `systemctl status`, `journalctl -n 50`\n"
      "- ✅ Version checks: `uname -a`, `--version` flags\n"
      "\n"
      "**IMPORTANT**:\n"
      "- All commands have a 30-second timeout (max 5 minutes)\n"
      "- Use batch mode flags for interactive tools (e.g., `top -bn1`)\n"
      "- For package installation, provide instructions instead of executing\n"
      "- Always explain what a command does before using it\n"
      "\n";
}

}  // namespace

std::string platformSection(std::string_view distribution) {
  // An exact, case-sensitive comparison. Any other string, the empty one included, gets the
  // default section.
  return distribution == "halvoraos" ? kHalvoraOS : kValdrinOS;
}

// Only pointers are stored, so the configuration and the registry must outlive the builder. An
// empty gatherer means the default gathering runs.
Builder::Builder(config::AgentConfig* config, const tools::Registry* registry,
                 EnvironmentGatherer gather)
    : config_(config), registry_(registry), gather_(std::move(gather)) {}

// No gatherer is passed, so the environment comes from config::GetEnvironmentInfo.
std::unique_ptr<Builder> NewBuilder(config::AgentConfig* config, const tools::Registry* registry) {
  return std::make_unique<Builder>(config, registry);
}

// The shared environment is never modified; a copy carries the new directory. For example, with
// facts gathered in /srv and workDir "/tmp", a copy with WorkingDir "/tmp" is formatted. An empty
// workDir, or one equal to the gathered directory, uses the cached facts as they are.
std::string SystemPrompt::Render(const std::string& workDir) const {
  std::string out = head;
  if (environment) {
    if (workDir.empty() || workDir == environment->WorkingDir) {
      out += environment->FormatEnvironmentPrompt();
    } else {
      config::EnvironmentInfo info = *environment;
      info.WorkingDir = workDir;
      out += info.FormatEnvironmentPrompt();
    }
  }
  return out + tail;
}

// Any error from buildParts is passed on unchanged; on success the pieces are rendered without a
// directory override.
Result<std::string> Builder::Build() const {
  auto parts = buildParts();
  if (!parts.ok()) return parts.error();
  return parts->Render();
}

Result<SystemPrompt> Builder::buildParts() const {
  SystemPrompt parts;
  writeRoleDescription(parts.head);
  parts.head += platformSection(kDistribution);
  parts.head += "\n";
  if (config_) {
    // The gathering runs only on the first build for a given configuration. Later builds, and
    // other builders sharing the same configuration, reuse the cached pointer. A custom gatherer
    // replaces the default.
    if (!config_->environmentInfo) {
      config_->environmentInfo = std::make_shared<const config::EnvironmentInfo>(
          gather_ ? gather_() : config::GetEnvironmentInfo());
    }
    parts.environment = config_->environmentInfo;
  }
  std::string& out = parts.tail;
  writeToolGuidelines(out);
  writeSafetyRules(out);
  // Without a configuration the prompt has no environment, no user rules and no project rules.
  if (config_ && !config_->UserRules.empty()) {
    out += "## User Rules\n" + config_->UserRules + "\n\n";
  }
  if (config_) {
    auto rules = config_->LoadProjectRules();
    // Failing to read the project rules aborts the whole build, and everything assembled so far is
    // discarded. An empty rules text adds no heading.
    if (!rules.ok()) return wrap("failed to load project rules", rules.error());
    if (!rules->empty()) out += "## Project Rules\n" + *rules + "\n\n";
  }
  out += "\n";
  // The ReAct section comes last; a null registry leaves out the tool list but keeps the rest.
  out += BuildReActPrompt(registry_);
  return parts;
}

std::string BuildReActPrompt(const tools::Registry* registry) {
  std::string out =
      "## ReAct Framework\n"
      "\n"
      "You use the ReAct (Reasoning + Acting) framework to solve tasks:\n"
      "\n"
      "1. **Think**: Analyze the user's request and determine what information you need\n"
      "2. **Act**: Use tools to gather information or perform actions\n"
      "3. **Observe**: Analyze the tool results\n"
      "4. **Repeat**: Continue until you have enough information\n"
      "5. **Answer**: Provide a clear, helpful response to the user\n"
      "\n"
      "**CRITICAL**: When you need to use a tool, you MUST use the native function calling "
      "capability.\n"
      "Do NOT write tool calls as text. Invoke tools directly using function calls.\n"
      "\n";
  if (registry) {
    auto list = registry->List();
    // Sorted so the prompt, and the model's view of it, does not depend on load order.
    std::sort(list.begin(), list.end(),
              [](const auto& a, const auto& b) { return a->Name < b->Name; });
    out += "### Available Tools\n\n";
    for (const auto& t : list) out += fmt::format("- **{}**: {}\n", t->Name, t->Description);
    out += "\n";
  }
  out +=
      "When you have gathered enough information, provide your final answer directly to the "
      "user.\n"
      "Be concise but thorough. Show relevant data and explain your findings.\n";
  return out;
}

}  // namespace tovi::prompt
