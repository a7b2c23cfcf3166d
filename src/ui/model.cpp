#include "ui/model.h"

#include "base/format.h"
#include "base/overloaded.h"
#include "ui/welcome.h"

namespace tovi::ui {

namespace {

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

std::unique_ptr<Model> Model::New(ModelDeps deps) {
  std::unique_ptr<Model> m(new Model());
  m->logger = std::move(deps.logger);
  m->shell = std::move(deps.shell);
  m->now = std::move(deps.now);
  m->home = std::move(deps.home);
  m->agentInitError = std::move(deps.agentInitError);
  m->agent = std::move(deps.agent);
  m->confirmationHandler = std::move(deps.confirmationHandler);
  m->confirmationArming = deps.confirmationArming;
  m->poster = deps.poster ? std::move(deps.poster) : std::make_shared<MessagePoster>();
  if (m->agent) {
    m->agentSession = AgentSession(
        [agent = m->agent](const Context& ctx, const std::string& text, const std::string& workDir,
                           const tools::events::Sink& sink) {
          if (text == kCompactRequest) return agent->CompactConversation(ctx, sink);
          return agent->SendMessageStream(ctx, text, sink, workDir);
        },
        m->poster);
  }
  m->sessionManager = std::move(deps.sessionManager);
  m->session = ShellSession(m->now, m->logger);
  m->interactive = InteractiveSession(m->logger);
  m->history.preload(deps.history);
  configureInput(m->input);
  m->logger.Info("Model initialized");

  m->injectShellHooks();

  std::string welcome = m->agentInitError ? GenerateConfigErrorWelcome(m->agentInitError)
                                          : GenerateWelcomeMessage(m->agent.get());
  if (!welcome.empty()) m->addInfoBlock(welcome);
  m->restoreSession();
  return m;
}

Model::Model() {
  focus.push(&editorLayer);
  focus.push(&bindingLayer);
  focus.push(&runningCommandLayer);
  focus.push(&interactiveLayer);
}

Model::~Model() {
  Cleanup();
}

tui::Cmd Model::init() {
  if (!session.awaitingHooks()) return listen();
  return tui::batch({listen(), tui::tick(kHookAnswerWait, [](tui::Clock::time_point) -> tui::Msg {
                       return HookCheckMsg{};
                     })});
}

tui::Cmd Model::listen() {
  if (!shell || shellClosed || readOutstanding) return nullptr;
  readOutstanding = true;
  return shell->listen();
}

tui::Cmd Model::update(const tui::Msg& msg) {
  tui::Cmd cmd = dispatch(msg);
  // Whatever ended the previous command, a queued one follows it.
  startNextQueued();
  return cmd;
}

tui::Cmd Model::dispatch(const tui::Msg& msg) {
  auto message = asMessage(msg);
  if (!message) {
    logger.Debug("Ignoring a message of a type the interface does not know");
    return nullptr;
  }
  return std::visit(
      overloaded{
          [&](const tui::KeyMsg* key) { return routeKey(*key); },
          [&](const tui::MouseMsg* mouse) {
            handleMouseMsg(*mouse);
            return defaultPath(msg);
          },
          [&](const tui::TerminalReplyMsg* reply) -> tui::Cmd {
            // A full-screen program's queries reach the real terminal, whose answers come
            // back here; anywhere else the emulator answered already, or nobody asked.
            if (inFullScreen()) writeProgramKeys(reply->bytes);
            return nullptr;
          },
          [&](const tui::WindowSizeMsg* size) -> tui::Cmd {
            handleWindowResize(size->width, size->height);
            return nullptr;
          },
          [&](const terminal::PtyOutputMsg* out) {
            readOutstanding = false;
            if (out->closed) return handleShellClosed(*out);
            return handlePtyOutput(out->text);
          },
          [&](const CompletionResultMsg* done) -> tui::Cmd {
            handleCompletionResult(*done);
            return nullptr;
          },
          [&](const InteractiveModeCheckMsg*) { return checkAndEnterREPLMode(); },
          [&](const FullScreenReadyMsg*) { return handleFullScreenReady(); },
          [&](const HookCheckMsg*) { return handleHookCheck(); },
          [&](const FullScreenKeysDueMsg*) -> tui::Cmd {
            writeProgramKeys(interactive.releaseKeys());
            return nullptr;
          },
          [&](const AgentProgressMsg* progress) { return handleAgentProgress(*progress); },
          [&](const AgentProgressDrawMsg*) -> tui::Cmd {
            if (agentSession.drawTick()) showAgentPicture();
            return nullptr;
          },
          [&](const AgentResponseMsg* response) -> tui::Cmd {
            handleAgentResponse(*response);
            return nullptr;
          },
          [&](const ConfirmationRequestMsg* request) {
            return handleConfirmationRequest(*request);
          },
          [&](const ConfirmationPreparedMsg* prepared) -> tui::Cmd {
            handleConfirmationPrepared(*prepared);
            return nullptr;
          },
          [&](const ConfirmationWithdrawnMsg* withdrawn) -> tui::Cmd {
            handleConfirmationWithdrawn(*withdrawn);
            return nullptr;
          },
          [&](const MCPServerEventMsg* mcp) -> tui::Cmd {
            addInfoBlock(MCPServerEventText(mcp->Event));
            updateViewport();
            return nullptr;
          },
      },
      *message);
}

tui::Cmd Model::routeKey(const tui::KeyMsg& key) {
  return focus.dispatch(key).cmd;
}

tui::Cmd Model::defaultPath(const tui::Msg& msg) {
  if (interactiveMode() != InteractiveMode::None) return nullptr;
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
  trackConfirmationShown();
  if (inFullScreen()) return "";
  return renderNormalView();
}

void Model::Cleanup() {
  if (cleanedUp) return;
  cleanedUp = true;
  logger.Info("Cleanup started");
  // The request's thread must not outlive the model: cancel it and wait for it (and any
  // cancelled one still winding down) to end.
  agentSession.stop();
  if (poster) poster->detach();
  saveSession();
  if (shell) {
    if (Error err = shell->stop())
      logger.Warn("Closing the shell's terminal failed: {}", err.message());
  }
  if (agent) {
    if (Error err = agent->Close()) logger.Error("Failed to close agent: {}", err.message());
  }
  if (sessionManager) {
    if (Error err = sessionManager->Close()) {
      logger.Error("Failed to close session manager: {}", err.message());
    }
  }
  logger.Info("Cleanup completed");
}

void Model::AttachSender(std::function<void(tui::Msg)> send) {
  if (poster) poster->attach(std::move(send));
}

void Model::injectShellHooks(const std::string& script) {
  if (!shell || !shell->isOpen()) {
    logger.Warn("Cannot inject hooks: PTY not initialized");
    session.hooksSent(false);
    return;
  }
  if (Error err = shell->write(script)) {
    logger.Error("Failed to inject hooks: {}", err.message());
    session.hooksSent(false);
    return;
  }
  session.hooksSent(true);
  logger.Info("Successfully injected bash hooks for command tracking");
}

}  // namespace tovi::ui
