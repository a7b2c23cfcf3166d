#include "app/app.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "agent/agent.h"
#include "config/config.h"
#include "logger/logger.h"
#include "session/session.h"
#include "terminal/pty.h"
#include "ui/agent_flow.h"
#include "ui/audit_notice.h"
#include "ui/shell_port.h"

namespace tovi::app {

namespace {

logger::Level levelFromText(const std::string& text) {
  if (text == "debug") return logger::DEBUG;
  if (text == "info") return logger::INFO;
  if (text == "warn") return logger::WARN;
  if (text == "error") return logger::ERROR;
  return logger::DEBUG;
}

// The default debug log belongs to the user who runs the program:
// $XDG_STATE_HOME/tovi/debug.log, or ~/.local/state/tovi/debug.log. A log shared in /tmp
// would be created by whoever ran the program first and refused to everyone else.
std::string perUserLogPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Relative values are to be ignored.
  if (state && state[0] == '/') return std::string(state) + "/tovi/debug.log";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return "";
  return std::string(home) + "/.local/state/tovi/debug.log";
}

// Creates the log's directory and the missing ones above it, readable by the user only.
Error makePrivateDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (Error err = makePrivateDirs(dir.parent_path())) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error(fmt::format("mkdir {}: {}", dir.string(), std::strerror(errno)));
  }
  return {};
}

// The debug log's path and level: the configuration's own settings when it loaded, then
// the -log option, then the per-user default. A log that was asked for and cannot be
// opened stops the start; the default one never does: the program runs without a log and
// says so before the interface takes the screen.
Error setUpLogging(const std::string& logPath, const Result<config::AgentConfig>* cfg) {
  std::string path;
  logger::Level level = logger::DEBUG;
  if (cfg && cfg->ok()) {
    path = (*cfg)->GetLogFilePath();
    level = levelFromText((*cfg)->GetLogLevel());
  }
  if (path.empty()) path = logPath;
  if (!path.empty()) {
    if (Error err = logger::InitDefaultFileLogger(path, level)) {
      return wrap("failed to initialize default file logger", err);
    }
    return {};
  }
  path = perUserLogPath();
  Error err = path.empty() ? Error("no home directory to keep it in")
                           : makePrivateDirs(std::filesystem::path(path).parent_path());
  if (!err) err = logger::InitDefaultFileLogger(path, level);
  if (err) {
    std::fputs(fmt::format("tovi: running without a debug log: {}\n", err.message()).c_str(),
               stderr);
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<ui::Model>> assemble(const std::string& logPath,
                                            const std::string& configPath) {
  std::optional<Result<config::AgentConfig>> cfg;
  if (!configPath.empty()) cfg.emplace(config::LoadConfig(configPath));
  if (Error err = setUpLogging(logPath, cfg ? &*cfg : nullptr)) return err;

  // Every module's logger follows the default set up above; nothing to connect one by one.
  logger::Logger log = logger::Default().WithModule("ui");
  log.Info("=== Zodar Uroda Starting ===");
  log.Debug("Log path: {}, Config path: {}", logPath, configPath);

  log.Debug("Creating PTY...");
  auto shell = ui::PtyShellPort::start();
  if (!shell.ok()) {
    log.Error("Failed to create PTY: {}", shell.error().cause().message());
    return shell.error();
  }
  log.Info("PTY created successfully (shell: bash)");

  ui::ModelDeps deps;
  deps.shell = std::move(*shell);
  deps.logger = log;
  if (const char* home = std::getenv("HOME")) deps.home = home;
  // Read only: bash writes its history file, and two writers would lose entries.
  std::string histFile = ui::historyFilePath(deps.home);
  deps.history = ui::readHistoryFile(histFile);
  log.Debug("Read {} history entries from {}", deps.history.size(), histFile);
  if (!cfg) {
    log.Info("No config path provided, agent disabled");
  } else {
    log.Debug("Creating VavedAviAgent with config: {}", configPath);
    auto built = agent::NewVavedAviAgent(configPath);
    if (!built.ok()) {
      deps.agentInitError = built.error();
      log.Warn("Failed to create VavedAviAgent: {}", deps.agentInitError.message());
    } else {
      deps.agent = std::shared_ptr<agent::VavedAviAgent>(std::move(*built));
      // Approvals are announced on each request's event stream, which reaches the model
      // as messages posted into the event loop; the model answers through the handler.
      deps.poster = std::make_shared<ui::MessagePoster>();
      deps.confirmationHandler = agent::NewAsyncConfirmationHandler();
      // Rules, session approvals and the audit trail, before the first call can come.
      auto gate = agent::newApprovalGate(deps.agent->Config());
      gate.auditor->setFailureCallback(ui::postAuditNotices(deps.poster));
      deps.confirmationHandler->setGate(gate.gate);
      if (!gate.sandboxOff.empty()) {
        deps.agent->addInitWarning({"Approvals", "sandbox", gate.sandboxOff, false});
      }
      deps.agent->SetConfirmationHandler(deps.confirmationHandler);
      // Servers report from their own threads, and may have done so already.
      deps.agent->setMcpEventListener(ui::postMcpServerEvents(deps.poster));
      log.Info("Tool confirmation handler enabled");
      log.Info("VavedAviAgent initialized successfully");
    }
  }

  auto sessions = session::Manager::NewManager("");
  if (sessions.ok()) {
    deps.sessionManager = std::move(*sessions);
  } else {
    log.Warn("Failed to create session manager: {}", sessions.error().message());
  }
  return ui::Model::New(std::move(deps));
}

}  // namespace tovi::app
