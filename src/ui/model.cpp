/*
 * Builds the interface model from its dependencies and runs its loop entry points. New wires the
 * shell, the agent's request runner, the approval handler and the session store, types the shell
 * hooks, shows the welcome and restores the saved session. Each update narrows the loop's message
 * to the closed Message set, visits it, then starts any queued command. Keys keeps the model's key
 * layers on a focus stack, with overlays raised to the top and lowered again. Shell reads are
 * handed out one at a time through listen, and Cleanup, reached from the destructor or a quit,
 * runs once and stops the agent's thread before saving and closing what the model holds.
 */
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
  // Focused at once so the first key typed reaches the editor.
  input.focus();
}

}  // namespace

std::unique_ptr<Model> Model::New(ModelDeps deps) {
  std::unique_ptr<Model> m(new Model());
  m->logger = std::move(deps.logger);
  m->shell = std::move(deps.shell);
  m->now = std::move(deps.now);
  m->home = std::move(deps.home);
  m->agent = std::move(deps.agent);
  AgentSession::Runner runner;
  // Without an agent the runner stays empty, and a given agentRunner is then ignored.
  if (m->agent) {
    runner = std::move(deps.agentRunner);
    if (!runner) {
      // The default runner holds its own share of the agent, so it keeps the agent alive while a
      // request runs; the compaction request text goes to compactConversation instead of being
      // sent as a message.
      runner = [agent = m->agent](const Context& ctx, const std::string& text,
                                  const std::string& workDir,
                                  const tools::events::Sink& sink) -> Result<SharedText> {
        if (text == kCompactRequest) return agent->compactConversation(ctx, sink);
        return agent->SendMessageStream(ctx, text, sink, workDir);
      };
    }
  }
  // A poster is made when none is given, so attachSender and Cleanup always have one.
  m->agentSession = AgentSession(
      std::move(runner), deps.poster ? std::move(deps.poster) : std::make_shared<MessagePoster>());
  m->agentSession.approval() = PendingApproval(std::move(deps.confirmationHandler),
                                               deps.confirmationArming, m->logger);
  m->sessionManager = std::move(deps.sessionManager);
  m->session = ShellSession(m->now, m->logger);
  m->interactive = InteractiveSession(m->logger);
  m->history.preload(deps.history);
  Model* self = m.get();
  // The filter calls back into the model through a raw pointer; the transcript is a member, so the
  // callback cannot outlive the model.
  m->transcript.follow([self](const Block& b) { return self->hiddenFromTranscript(b); });
  configureInput(m->input);
  m->logger.Info("Model initialized");

  // Writes the default hook script and records the outcome in session, which init later asks
  // through awaitingHooks.
  m->injectShellHooks();

  // A configuration error replaces the usual welcome; an empty welcome adds no block.
  std::string welcome = deps.agentInitError ? GenerateConfigErrorWelcome(deps.agentInitError)
                                            : GenerateWelcomeMessage(m->agent.get());
  if (!welcome.empty()) m->addInfoBlock(welcome);
  m->restoreSession();
  return m;
}

Model::Model() = default;

Model::Keys::Keys(Model& m)
    : editor_([&m](const tui::KeyMsg& k) { return m.editorKey(k); }),
      binding_([&m](const tui::KeyMsg& k) { return m.bindingKey(k); }),
      runningCommand_([&m](const tui::KeyMsg& k) { return m.runningCommandKey(k); }),
      interactive_([&m](const tui::KeyMsg& k) { return m.interactiveKey(k); }),
      confirmation_([&m](const tui::KeyMsg& k) { return m.confirmationKey(k); }),
      history_([&m](const tui::KeyMsg& k) { return m.historyKey(k); }),
      audit_([&m](const tui::KeyMsg& k) { return m.auditKey(k); }) {
  // Base layers go in bottom first, so interactive_ sees a key before runningCommand_, binding_
  // and editor_; overlay layers enter only through raise.
  focus_.push(&editor_);
  focus_.push(&binding_);
  focus_.push(&runningCommand_);
  focus_.push(&interactive_);
}

// Audit, and any value outside the three named ones, maps to audit_.
tui::FunctionLayer* Model::Keys::layer(Overlay overlay) {
  switch (overlay) {
    case Overlay::Confirmation:
      return &confirmation_;
    case Overlay::History:
      return &history_;
    case Overlay::Audit:
      break;
  }
  return &audit_;
}

void Model::Keys::raise(Overlay overlay) {
  tui::FunctionLayer* l = layer(overlay);
  // Removing before pushing means raising an overlay that is already up moves it to the top
  // instead of leaving it lower down.
  focus_.remove(l);
  focus_.push(l);
}

void Model::Keys::lower(Overlay overlay) {
  focus_.remove(layer(overlay));
}

bool Model::Keys::raised(Overlay overlay) const {
  // Repeats layer's mapping because layer is non-const; the two must stay in step.
  const tui::FunctionLayer* l = overlay == Overlay::Confirmation ? &confirmation_
                                : overlay == Overlay::History    ? &history_
                                                                 : &audit_;
  return focus_.contains(l);
}

Model::~Model() {
  Cleanup();
}

tui::Cmd Model::init() {
  // While the hooks' answer is awaited, a HookCheckMsg follows after kHookAnswerWait beside the
  // first read, and handleHookCheck decides what comes next.
  if (!session.awaitingHooks()) return listen();
  return tui::batch({listen(), tui::tick(kHookAnswerWait, [](tui::Clock::time_point) -> tui::Msg {
                       return HookCheckMsg{};
                     })});
}

tui::Cmd Model::listen() {
  // No read without a shell, after it closed, or while one is pending; an empty command returns so
  // no second read can overlap.
  if (!shell || shellClosed || readOutstanding) return nullptr;
  readOutstanding = true;
  // A full-screen program's output is written by commands; the next chunk must not
  // overtake those already queued.
  return inFullScreen() ? shell->listenInOrder() : shell->listen();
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
    // An unknown message returns no command, so it never reaches the editor.
    logger.Debug("Ignoring a message of a type the interface does not know");
    return nullptr;
  }
  return std::visit(
      overloaded{
          [&](const tui::KeyMsg* key) { return routeKey(*key); },
          [&](const tui::MouseMsg* mouse) {
            handleMouseMsg(*mouse);
            // A mouse event also goes to the editor, unless a program holds the keys.
            return defaultPath(msg);
          },
          [&](const tui::TerminalReplyMsg* reply) -> tui::Cmd {
            // A full-screen program's queries reach the real terminal, whose answers come
            // back here; anywhere else the emulator answered already, or nobody asked.
            if (inFullScreen()) writeProgramKeys(reply->bytes);
            return nullptr;
          },
          [&](const tui::WindowSizeMsg* resized) -> tui::Cmd {
            handleWindowResize(resized->width, resized->height);
            return nullptr;
          },
          [&](const terminal::PtyOutputMsg* out) {
            // Cleared before handling so the handlers can hand out the next read through listen.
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
            // Keys held back for the full-screen program are written once they are due.
            writeProgramKeys(interactive.releaseKeys());
            return nullptr;
          },
          [&](const AgentProgressMsg* progress) { return handleAgentProgress(*progress); },
          [&](const AgentProgressDrawMsg*) -> tui::Cmd {
            // Redraws only when drawTick reports the picture is due.
            if (agentSession.drawTick()) showAgentPicture();
            return nullptr;
          },
          [&](const AgentSpinnerTickMsg*) { return handleAgentSpinnerTick(); },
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
          [&](const SessionSaveFailedMsg* failed) -> tui::Cmd {
            handleSessionSaveFailed(*failed);
            return nullptr;
          },
          [&](const MCPServerEventMsg* mcp) -> tui::Cmd {
            addInfoBlock(mcpServerEventText(mcp->Event));
            updateViewport();
            return nullptr;
          },
          [&](const AuditNoticeMsg* notice) -> tui::Cmd {
            addInfoBlock(notice->Text);
            updateViewport();
            return nullptr;
          },
      },
      *message);
}

tui::Cmd Model::routeKey(const tui::KeyMsg& key) {
  return keys.dispatch(key).cmd;
}

tui::Cmd Model::defaultPath(const tui::Msg& msg) {
  // In REPL or full-screen mode, or while a command owns the keys, the editor gets nothing.
  if (interactiveMode() != InteractiveMode::None) return nullptr;
  if (commandOwnsKeys()) return nullptr;
  return input.update(msg);
}

tui::Cmd Model::handleShellClosed(const terminal::PtyOutputMsg& msg) {
  // The shell is gone (it exited or was killed): there is nothing left to drive, so the
  // program ends the way a quit does instead of re-reading a closed terminal.
  shellClosed = true;
  // The closing chunk's text, when present, is logged as the reason the shell ended.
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
  // Until the first window size arrives nothing can be laid out.
  if (size.unknown()) return "Loading...";
  // Runs before the full-screen check, so the dialog leaving the screen is noted in every mode.
  trackConfirmationShown();
  // A full-screen program draws on the real terminal itself, so the model draws nothing.
  if (inFullScreen()) return "";
  return renderNormalView();
}

void Model::Cleanup() {
  // Both the destructor and quitCmd call this; the second call returns at once.
  if (cleanedUp) return;
  cleanedUp = true;
  logger.Info("Cleanup started");
  // The request's thread must not outlive the model: cancel it and wait for it (and any
  // cancelled one still winding down) to end.
  agentSession.stop();
  // Detached after the request is stopped, so nothing posted from now on reaches the loop.
  agentSession.poster()->detach();
  // Saved before the store closes below; waitForSaves then blocks until the background write
  // finishes.
  saveSession();
  // Nothing is lost at quit: the last save is on disk before the store closes.
  agentSession.waitForSaves();
  if (shell) {
    // A failure to stop the shell is only logged, so the agent and the store still close.
    if (Error err = shell->stop())
      logger.Warn("Closing the shell's terminal failed: {}", err.message());
  }
  if (agent) {
    if (Error err = agent->Close()) logger.Error("Failed to close agent: {}", err.message());
  }
  if (sessionManager) {
    // Closed last, after every save has finished.
    if (Error err = sessionManager->Close()) {
      logger.Error("Failed to close session manager: {}", err.message());
    }
  }
  logger.Info("Cleanup completed");
}

void Model::attachSender(std::function<void(tui::Msg)> send) {
  const std::shared_ptr<MessagePoster>& poster = agentSession.poster();
  // Messages posted before this are delivered now, as the header says.
  poster->attach(std::move(send));
  // The shell's output then arrives as it is read, with no command run to ask for it.
  if (shell) shell->setPoster([poster](tui::Msg msg) { poster->post(std::move(msg)); });
}

void Model::injectShellHooks(const std::string& script) {
  // Either failure marks the hooks as not sent; only a successful write marks them sent.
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
