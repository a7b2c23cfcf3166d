#include "app/app.h"

#include <cstdlib>
#include <optional>

#include "config/config.h"
#include "logger/logger.h"
#include "terminal/pty.h"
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

// The debug log's path and level: the configuration's own settings when it loaded, then
// the -log option, then the built-in default.
Error setUpLogging(const std::string& logPath, const Result<config::AgentConfig>* cfg) {
  std::string path;
  logger::Level level = logger::DEBUG;
  if (cfg && cfg->ok()) {
    path = (*cfg)->GetLogFilePath();
    level = levelFromText((*cfg)->GetLogLevel());
  }
  if (path.empty()) path = logPath;
  if (path.empty()) path = config::GetDefaultLogPath();
  if (Error err = logger::InitDefaultFileLogger(path, level)) {
    return wrap("failed to initialize default file logger", err);
  }
  return {};
}

// The configuration checks that building the assistant starts with, so a missing or
// incomplete configuration is explained on the welcome screen. The assistant itself is
// not part of this build yet; the interface then runs as it does whenever the assistant
// cannot be built.
Error assembleAgent(Result<config::AgentConfig>& cfg) {
  if (!cfg.ok()) return wrap("failed to load config", cfg.error());
  Error err = config::ValidateConfig(&*cfg);
  if (!err) {
    auto active = cfg->GetActiveConfig();
    if (!active.ok()) err = config::NewProviderNotConfiguredError(cfg->GetActiveProvider());
  }
  if (err) return wrap("failed to create LLM client", err);
  return Error("the operations assistant is not available in this build");
}

}  // namespace

Result<std::unique_ptr<ui::Model>> Assemble(const std::string& logPath,
                                            const std::string& configPath) {
  std::optional<Result<config::AgentConfig>> cfg;
  if (!configPath.empty()) cfg.emplace(config::LoadConfig(configPath));
  if (Error err = setUpLogging(logPath, cfg ? &*cfg : nullptr)) return err;

  logger::Logger log = logger::Default().WithModule("ui");
  terminal::SetLogger(log);
  log.Info("=== Zodar Uroda Starting ===");
  log.Debug("Log path: {}, Config path: {}", logPath, configPath);

  log.Debug("Creating PTY...");
  auto shell = ui::PtyShellPort::Start();
  if (!shell.ok()) {
    log.Error("Failed to create PTY: {}", shell.error().cause().message());
    return shell.error();
  }
  log.Info("PTY created successfully (shell: bash)");

  ui::ModelDeps deps;
  deps.shell = std::move(*shell);
  deps.logger = log;
  if (const char* home = std::getenv("HOME")) deps.home = home;
  if (!cfg) {
    log.Info("No config path provided, agent disabled");
  } else {
    log.Debug("Creating VavedAviAgent with config: {}", configPath);
    deps.agentInitError = assembleAgent(*cfg);
    log.Warn("Failed to create VavedAviAgent: {}", deps.agentInitError.message());
  }
  return ui::Model::New(std::move(deps));
}

}  // namespace tovi::app
