// The agent's side of the model: submitting a request, its progress and answer, cancelling
// it, and the confirmation dialog that a running request may open.
#include "base/format.h"
#include "base/text.h"
#include "tui/style.h"
#include "ui/model.h"
#include "ui/output_text.h"

namespace tovi::ui {

namespace {

const char* kUnfinishedTask =
    "\u26a0\ufe0f There is an unfinished task. Please wait for it to complete before "
    "submitting a new request.";
const char* kBusySessionCommand =
    "\u26a0\ufe0f A request is running. Press Ctrl+C to cancel it, then try again.";

}  // namespace

bool Model::hasUnfinishedAgentTask() const {
  if (currentBlock && currentBlock->Type() == BlockType::Agent &&
      (currentBlock->Status() == "processing" || currentBlock->Status() == "running")) {
    return true;
  }
  return agentSession.running();
}

tui::Cmd Model::handleAgentRequest(std::string text) {
  if (!text.empty() && text[0] == '#') text = text::trimSpace(text.substr(1));
  if (text.empty()) {
    clearInput();
    resetHistoryNavigation();
    return nullptr;
  }
  if (hasUnfinishedAgentTask()) {
    logger.Warn("Cannot submit new agent request: unfinished task exists");
    addInfoBlock(kUnfinishedTask);
    updateViewport();
    clearInput();
    return nullptr;
  }
  // The request sees the terminal as it is now, whatever runs while it works.
  auto snapshot = terminalContext.snapshot(transcript.blocks());
  if (agent && agent->TerminalHistory()) agent->TerminalHistory()->Publish(snapshot);
  TerminalContext::Question question = TerminalContext::resolve(text, *snapshot);
  if (!question.error.empty()) {
    addInfoBlock(question.error);
    updateViewport();
    return nullptr;
  }
  logger.Info("Agent request: {}", lazyQuote(question.shown));
  startAgentBlock(question.shown, question.sent);
  return nullptr;
}

void Model::startCompaction() {
  if (hasUnfinishedAgentTask()) {
    addInfoBlock(kUnfinishedTask);
    updateViewport();
    return;
  }
  logger.Info("Compacting the conversation on request");
  startAgentBlock("/compact", std::string(kCompactRequest));
}

void Model::startAgentBlock(const std::string& shown, const std::string& sent) {
  auto block = transcript.add(NewAgentBlock(transcript.nextID(), shown));
  currentBlock = block;
  updateViewport();
  clearInput();
  resetHistoryNavigation();

  if (!agent) {
    logger.Warn("Agent not initialized");
    block->SetOutput("! Agent not initialized");
    block->SetStatus("error");
    updateViewport();
    return;
  }

  logger.Debug("Sending to VavedAviAgent with streaming");
  // The agent works where the directory line says the shell is.
  if (currentWorkDir.empty()) updateCurrentWorkDir();
  agentSession.start(sent, currentWorkDir);
  updateSizes();
}

tui::Cmd Model::handleConfirmationRequest(const ConfirmationRequestMsg& request) {
  if (!request.Request) return nullptr;
  if (!agentSession.running()) {
    // Posted just before a cancel: its request has already given up waiting.
    logger.Debug("Ignoring confirmation request of a finished request: {}", request.Request->ID);
    return nullptr;
  }
  logger.Debug("Confirmation request received for tool: {}", request.Request->ToolName);
  return prepareConfirmation(request.Request);
}

void Model::handleConfirmationPrepared(const ConfirmationPreparedMsg& prepared) {
  const auto& r = prepared.Request;
  if (!r) return;
  if (!agentSession.running() || (confirmationHandler && !confirmationHandler->Pending(r->ID))) {
    logger.Debug("Ignoring confirmation request that no longer waits: {}", r->ID);
    return;
  }
  sendConfirmationRequest(r);
  updateViewport();
}

void Model::handleConfirmationWithdrawn(const ConfirmationWithdrawnMsg& withdrawn) {
  if (confirmation.Request && confirmation.Request->ID == withdrawn.ID) {
    logger.Info("Confirmation request {} ended without an answer", withdrawn.ID);
    closeConfirmation();
    updateSizes();
  }
}

tui::Cmd Model::handleAgentProgress(const AgentProgressMsg& msg) {
  // Without a current agent block the request was cancelled: its late messages are
  // dropped. A message of an earlier request is dropped too.
  if (!currentBlock || currentBlock->Type() != BlockType::Agent) return nullptr;
  if (!agentSession.owns(msg.Picture)) return nullptr;
  tui::Cmd later;
  if (agentSession.progress(&later)) showAgentPicture();
  return later;
}

// Makes a copy of the running request's newest picture the current block's process,
// unless the block already shows it.
void Model::showAgentPicture() {
  if (!currentBlock || currentBlock->Type() != BlockType::Agent) return;
  auto copy = agentSession.takePicture();
  if (!copy) return;
  currentBlock->SetProcess(std::move(copy));
  updateViewport();
}

void Model::handleAgentResponse(const AgentResponseMsg& msg) {
  if (!agentSession.owns(msg.Picture)) return;
  if (!currentBlock || currentBlock->Type() != BlockType::Agent) return;
  if (msg.Error) {
    currentBlock->SetOutput(cleanOutput("\u274c Error: " + msg.Error.message()));
    currentBlock->SetStatus("error");
    logger.Error("Agent error: {}", msg.Error.message());
  } else {
    if (msg.Process) currentBlock->SetProcess(msg.Process);
    currentBlock->SetOutput(cleanOutput(msg.Response));
    currentBlock->MarkCompleted(0);
    logger.Info("Agent response received");
  }
  currentBlock.reset();
  agentSession.finish();
  updateSizes();
  saveSession();
}

void Model::cancelAgentTask() {
  logger.Info("Cancelling agent task");
  agentSession.cancel();
  if (currentBlock && currentBlock->Type() == BlockType::Agent) {
    currentBlock->SetOutput("\u26a0\ufe0f Task cancelled by user");
    currentBlock->SetStatus("cancelled");
    currentBlock.reset();
  }
  if (confirmation.pending()) closeConfirmation();
  updateSizes();
  logger.Info("Agent task cancelled");
}

bool Model::refuseWhileAgentBusy() {
  if (!agentSession.running() && !(agent && agent->Busy())) return false;
  addInfoBlock(kBusySessionCommand);
  updateViewport();
  return true;
}

// Works out what the dialog shows off the loop: it reads the files a call would change.
// The paths of the call resolve against the shell's directory, where the agent works.
tui::Cmd Model::prepareConfirmation(std::shared_ptr<const ConfirmationRequest> request) {
  return [request = std::move(request), dir = currentWorkDir]() -> tui::Msg {
    auto copy = std::make_shared<ConfirmationRequest>(*request);
    copy->Content = describeCall(*copy, dir, true);
    return ConfirmationPreparedMsg{std::move(copy)};
  };
}

void Model::sendConfirmationRequest(std::shared_ptr<const ConfirmationRequest> request) {
  std::string tool = request->ToolName;
  confirmation.Show(std::move(request));
  // On top of everything, so it sees every key first while it is pending.
  focus.remove(&confirmationLayer);
  focus.push(&confirmationLayer);
  confirmationShownAt.reset();
  trackConfirmationShown();
  if (confirmationOnScreen()) {
    logger.Debug("Confirmation dialog shown for tool: {}", tool);
  } else {
    logger.Debug("Confirmation for tool {} waits until the program in front ends", tool);
  }
}

void Model::closeConfirmation() {
  confirmation.Hide();
  confirmationShownAt.reset();
  focus.remove(&confirmationLayer);
}

bool Model::confirmationOnScreen() const {
  if (!confirmation.pending()) return false;
  switch (phase()) {
    case Phase::REPL:
    case Phase::FullScreenHandover:
    case Phase::FullScreen:
      return false;
    case Phase::Running:
      // The running command's own screen takes the place of the dialog.
      return !(currentBlock && !session.held());
    case Phase::Idle:
      break;
  }
  return true;
}

void Model::trackConfirmationShown() {
  if (!confirmationOnScreen()) {
    confirmationShownAt.reset();
  } else if (!confirmationShownAt) {
    confirmationShownAt = now();
  }
}

void Model::handleConfirmationResponse(ConfirmationState state) {
  if (!confirmation.Request) return;
  const std::string id = confirmation.Request->ID;
  logger.Debug("Confirmation response: {} for request {}", static_cast<int>(state), id);
  if (confirmationHandler) {
    agent::ConfirmationResponse response;
    response.RequestID = id;
    response.Approved = state == ConfirmationState::Approved;
    response.RejectRemaining = !response.Approved && confirmation.RejectRemaining();
    if (Error err = confirmationHandler->Respond(id, response)) {
      logger.Error("Failed to send confirmation response: {}", err.message());
    }
  }
  closeConfirmation();
}

tui::KeyResult Model::confirmationKey(const tui::KeyMsg& key) {
  if (!confirmation.pending()) return tui::KeyResult::ignored();
  trackConfirmationShown();
  // Unseen, it answers nothing: the keys belong to the program in front.
  if (!confirmationShownAt) return tui::KeyResult::ignored();
  if (now() - *confirmationShownAt < confirmationArming) {
    // Typed for whatever was there before the dialog appeared: neither an answer nor
    // text for the editor.
    confirmation.SetNotice("keys pressed as the dialog appeared were ignored");
    updateViewport();
    return tui::KeyResult::taken();
  }
  static const char* const scrolling[] = {"ctrl+b",  "ctrl+f",    "ctrl+k",    "ctrl+j",
                                          "ctrl+up", "ctrl+down", "ctrl+home", "ctrl+end"};
  if (!key.paste) {
    for (const char* s : scrolling) {
      // The transcript behind the dialog still scrolls.
      if (key.name() == s) return tui::KeyResult::ignored();
    }
  }
  auto [handled, state] = confirmation.HandleKey(key.paste ? std::string_view(" ") : key.name());
  // Typing and editing wait until the dialog is answered.
  if (handled && state != ConfirmationState::Pending) handleConfirmationResponse(state);
  updateViewport();
  return tui::KeyResult::taken();
}

std::string Model::renderConfirmationView(const std::string& viewportText) {
  // At most about half the screen; the dialog itself keeps its question, its choices
  // and a line of content however small the window is.
  std::string dialog = confirmation.Render(width, std::max(height / 2, 1));
  // The dialog replaces the input area and the status line; the transcript gives up its
  // top lines so that the dialog stays on screen.
  int dialogLines = static_cast<int>(text::splitLines(dialog).size());
  auto lines = text::splitLines(viewportText);
  int room = std::max(height - dialogLines, 0);
  if (static_cast<int>(lines.size()) > room) {
    lines.erase(lines.begin(), lines.end() - room);
  }
  return tui::joinVertical(tui::kLeft, {text::join(lines, "\n"), dialog});
}

}  // namespace tovi::ui
