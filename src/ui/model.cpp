#include "ui/model.h"

#include <csignal>

#include "base/format.h"
#include "config/config.h"
#include "ui/welcome.h"

namespace tovi::ui {

namespace {

logger::Level levelFromText(const std::string& text) {
  if (text == "debug") return logger::DEBUG;
  if (text == "info") return logger::INFO;
  if (text == "warn") return logger::WARN;
  if (text == "error") return logger::ERROR;
  return logger::DEBUG;
}

// The debug log's path and level: the configuration's own settings when it loads, then
// the -log option, then the built-in default.
Error setUpLogging(const std::string& logPath, const std::string& configPath) {
  std::string path;
  logger::Level level = logger::DEBUG;
  if (!configPath.empty()) {
    auto cfg = config::LoadConfig(configPath);
    if (cfg.ok()) {
      path = cfg->GetLogFilePath();
      level = levelFromText(cfg->GetLogLevel());
    }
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
Error assembleAgent(const std::string& configPath) {
  auto cfg = config::LoadConfig(configPath);
  if (!cfg.ok()) return wrap("failed to load config", cfg.error());
  Error err = config::ValidateConfig(&*cfg);
  if (!err) {
    auto active = cfg->GetActiveConfig();
    if (!active.ok()) err = config::NewProviderNotConfiguredError(cfg->GetActiveProvider());
  }
  if (err) return wrap("failed to create LLM client", err);
  return Error("the operations assistant is not available in this build");
}

void configureInput(tui::TextArea& input) {
  input.setPlaceholder("$ ");
  input.setCharLimit(0);
  input.setMaxHeight(10);
  input.setHeight(3);
  // Enter, Up and Down belong to the model (submit, history).
  input.keyMap.insertNewline.enabled = false;
  input.keyMap.linePrevious.enabled = false;
  input.keyMap.lineNext.enabled = false;
  input.focusedStyle.placeholder = tui::Style().foreground("240");
  input.focusedStyle.text = tui::Style().foreground("255");
  input.focusedStyle.prompt = tui::Style().foreground("120").bold();
  input.blurredStyle.placeholder = tui::Style().foreground("240");
  input.blurredStyle.text = tui::Style().foreground("255");
  input.blurredStyle.prompt = tui::Style().foreground("120");
  input.setCursorColour("255");
  input.focus();
}

}  // namespace

Result<std::unique_ptr<Model>> Model::NewModel(const std::string& logPath,
                                               const std::string& configPath) {
  if (Error err = setUpLogging(logPath, configPath)) return err;

  std::unique_ptr<Model> m(new Model());
  m->logger = logger::Default().WithModule("ui");
  terminal::SetLogger(m->logger);

  m->logger.Info("=== Zodar Uroda Starting ===");
  m->logger.Debug("Log path: {}, Config path: {}", logPath, configPath);

  configureInput(m->input);

  m->logger.Debug("Creating PTY...");
  auto pty = terminal::New();
  if (!pty.ok()) {
    m->logger.Error("Failed to create PTY: {}", pty.error().message());
    return wrap("failed to create PTY", pty.error());
  }
  m->pty = std::move(*pty);
  m->logger.Info("PTY created successfully (shell: bash)");

  if (configPath.empty()) {
    m->logger.Info("No config path provided, agent disabled");
  } else {
    m->logger.Debug("Creating VavedAviAgent with config: {}", configPath);
    Error err = assembleAgent(configPath);
    m->logger.Warn("Failed to create VavedAviAgent: {}", err.message());
    m->agentInitError = err;
  }

  m->commandTracker = NewCommandTracker();
  m->logger.Info("Model initialized");

  m->injectShellHooks();

  std::string welcome =
      m->agentInitError ? GenerateConfigErrorWelcome(m->agentInitError) : GenerateWelcomeMessage();
  if (!welcome.empty()) m->addInfoBlock(welcome);
  return m;
}

Model::~Model() {
  Cleanup();
}

tui::Cmd Model::init() {
  return listen();
}

tui::Cmd Model::listen() {
  if (!pty || shellClosed || readOutstanding) return nullptr;
  readOutstanding = true;
  return terminal::ListenPTY(pty->File());
}

tui::Cmd Model::update(const tui::Msg& msg) {
  if (const auto* size = std::any_cast<tui::WindowSizeMsg>(&msg)) {
    handleWindowResize(size->width, size->height);
    return nullptr;
  }
  if (const auto* done = std::any_cast<CompletionResultMsg>(&msg)) {
    handleCompletionResult(*done);
    return nullptr;
  }
  if (std::any_cast<InteractiveModeCheckMsg>(&msg)) return checkAndEnterREPLMode();
  if (std::any_cast<FullScreenReadyMsg>(&msg)) return handleFullScreenReady();
  if (const auto* mouse = std::any_cast<tui::MouseMsg>(&msg)) {
    handleMouseMsg(*mouse);
    return defaultPath(msg);
  }
  if (const auto* out = std::any_cast<terminal::PtyOutputMsg>(&msg)) {
    readOutstanding = false;
    if (out->closed) return handleShellClosed(*out);
    return handlePtyOutput(out->text);
  }
  if (const auto* key = std::any_cast<tui::KeyMsg>(&msg)) return routeKey(*key);
  return defaultPath(msg);
}

tui::Cmd Model::routeKey(const tui::KeyMsg& key) {
  tui::Cmd cmd = handleKeyMsg(key);
  if (interactiveMode != InteractiveMode::None) return cmd;
  if (cmd) return cmd;
  return defaultPath(tui::Msg(key));
}

tui::Cmd Model::defaultPath(const tui::Msg& msg) {
  if (interactiveMode != InteractiveMode::None) return nullptr;
  if (commandOwnsKeys()) return nullptr;
  return input.update(msg);
}

tui::Cmd Model::handleShellClosed(const terminal::PtyOutputMsg& msg) {
  // The shell is gone (it exited or was killed): there is nothing left to drive, so the
  // program ends the way a quit does instead of re-reading a closed terminal.
  shellClosed = true;
  if (msg.text.empty()) {
    logger.Info("Shell ended, quitting");
  } else {
    logger.Info("Shell ended ({}), quitting", lazyQuote(msg.text));
  }
  return quitCmd();
}

tui::Cmd Model::quitCmd() {
  Cleanup();
  return tui::quit();
}

std::string Model::view() {
  if (width == 0) return "Loading...";
  if (interactiveMode == InteractiveMode::FullScreen && fullScreenSession) return "";
  return renderNormalView();
}

void Model::Cleanup() {
  if (cleanedUp) return;
  cleanedUp = true;
  logger.Info("Cleanup started");
  if (pty) {
    pty->Signal(SIGTERM);
    pty->Close();
  }
  logger.Info("Cleanup completed");
}

void Model::injectShellHooks() {
  if (!pty || !pty->File() || pty->File()->isClosed()) {
    logger.Warn("Cannot inject hooks: PTY not initialized");
    useCommandTracker = false;
    return;
  }
  hooksInitializing = true;
  if (Error err = pty->Write(hookScript()).second) {
    logger.Error("Failed to inject hooks: {}", err.message());
    useCommandTracker = false;
    hooksInitializing = false;
    return;
  }
  logger.Info("Successfully injected bash hooks for command tracking");
}

}  // namespace tovi::ui
