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
  if (agent && agent->terminalHistory()) agent->terminalHistory()->publish(snapshot);
  TerminalContext::Question question = TerminalContext::resolve(text, *snapshot);
  if (!question.error.empty()) {
    addInfoBlock(question.error);
    updateViewport();
    return nullptr;
  }
  logger.Info("Agent request: {}", lazyQuote(question.shown));
  return startAgentBlock(question.shown, question.sent);
}

tui::Cmd Model::startCompaction() {
  if (hasUnfinishedAgentTask()) {
    addInfoBlock(kUnfinishedTask);
    updateViewport();
    return nullptr;
  }
  logger.Info("Compacting the conversation on request");
  return startAgentBlock("/compact", std::string(kCompactRequest));
}

tui::Cmd Model::startAgentBlock(const std::string& shown, const std::string& sent) {
  auto block = transcript.add(NewAgentBlock(transcript.nextID(), shown));
  currentBlock = block;
  updateViewport();
  clearInput();
  resetHistoryNavigation();

  if (!agent) {
    logger.Warn("Agent not initialized");
    block->SetOutput("! Agent not initialized");
    block->setStatus("error");
    updateViewport();
    return nullptr;
  }

  logger.Debug("Sending to VavedAviAgent with streaming");
  // The audit records of this request's calls name its conversation.
  const auto& handler = agentSession.approval().handler();
  if (sessionManager && handler && handler->gate()) {
    if (std::string id = sessionManager->GetCurrentSessionID(); !id.empty()) {
      handler->gate()->setSession(std::move(id));
    }
  }
  // The agent works where the directory line says the shell is.
  if (currentWorkDir.empty()) updateCurrentWorkDir();
  agentSession.start(sent, currentWorkDir);
  updateSizes();
  return startAgentSpinner();
}

tui::Cmd Model::startAgentSpinner() {
  agentSession.markStarted(now());
  updateAgentActivity();
  if (!agentSession.startSpinner()) return nullptr;
  return tui::tick(kAgentSpinnerFrame,
                   [](tui::Clock::time_point) -> tui::Msg { return AgentSpinnerTickMsg{}; });
}

tui::Cmd Model::handleAgentSpinnerTick() {
  if (!agentSession.running()) {
    agentSession.spinnerStopped();
    status_.setActivity({});
    return nullptr;
  }
  updateAgentActivity();
  return tui::tick(kAgentSpinnerFrame,
                   [](tui::Clock::time_point) -> tui::Msg { return AgentSpinnerTickMsg{}; });
}

void Model::updateAgentActivity() {
  status_.setActivity(agentActivity(agentSession.elapsed(now()), agentSession.bytesReceived()));
}

tui::Cmd Model::handleConfirmationRequest(const ConfirmationRequestMsg& request) {
  if (!request.Request) return nullptr;
  if (!agentSession.owns(request.Picture)) {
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
  if (!agentSession.running() || !agentSession.approval().waiting(r->ID)) {
    logger.Debug("Ignoring confirmation request that no longer waits: {}", r->ID);
    return;
  }
  sendConfirmationRequest(r);
  updateViewport();
}

void Model::handleConfirmationWithdrawn(const ConfirmationWithdrawnMsg& withdrawn) {
  if (agentSession.approval().withdraw(withdrawn.ID)) {
    keys.lower(Keys::Overlay::Confirmation);
    updateSizes();
  }
}

tui::Cmd Model::handleAgentProgress(const AgentProgressMsg& msg) {
  // A message of a cancelled or earlier request is dropped.
  if (!agentSession.owns(msg.Picture)) return nullptr;
  tui::Cmd later;
  if (agentSession.progress(&later)) showAgentPicture();
  return later;
}

// Makes a copy of the running request's newest picture the current block's process,
// unless the block already shows it.
void Model::showAgentPicture() {
  std::shared_ptr<Block> block = runningAgentBlock();
  if (!block) return;
  auto copy = agentSession.takePicture();
  if (!copy) return;
  block->setProcess(std::move(copy));
  updateViewport();
}

// The running request's block: the current block, or, should something else have taken
// that place, the newest block still waiting for an answer.
std::shared_ptr<Block> Model::runningAgentBlock() const {
  if (currentBlock && currentBlock->Type() == BlockType::Agent) return currentBlock;
  const auto& blocks = transcript.blocks();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if ((*it)->Type() == BlockType::Agent && (*it)->Status() == "processing") return *it;
  }
  return nullptr;
}

void Model::handleAgentResponse(const AgentResponseMsg& msg) {
  if (!agentSession.owns(msg.Picture)) return;
  // Whatever became of its block, the request ends here: a request left running would
  // refuse every later one.
  std::shared_ptr<Block> block = runningAgentBlock();
  if (!block) {
    logger.Warn("Agent response arrived without its block");
  } else if (msg.Error) {
    // The last steps (a cut-off answer) may not have been drawn yet.
    if (msg.Process) block->setProcess(msg.Process);
    block->SetOutput(cleanOutput("\u274c Error: " + msg.Error.message()));
    block->setStatus("error");
    logger.Error("Agent error: {}", msg.Error.message());
  } else {
    if (msg.Process) {
      block->setProcess(msg.Process);
      // The same text as the process draws, cleaned once for both.
      block->SetOutput(*msg.Process->shownAnswer());
    } else {
      block->SetOutput(cleanOutput(msg.Response.str()));
    }
    block->MarkCompleted(0);
    logger.Info("Agent response received");
  }
  if (block && block == currentBlock) currentBlock.reset();
  agentSession.finish();
  // Drawn now rather than at the next frame: updateSizes looks at the viewport.
  updateViewport();
  updateSizes();
  saveSession();
}

void Model::cancelAgentTask() {
  logger.Info("Cancelling agent task");
  agentSession.cancel();
  if (std::shared_ptr<Block> block = runningAgentBlock()) {
    block->SetOutput("\u26a0\ufe0f Task cancelled by user");
    block->setStatus("cancelled");
    if (block == currentBlock) currentBlock.reset();
  }
  // The session closed the dialog; its keys go back to the layers below.
  keys.lower(Keys::Overlay::Confirmation);
  updateSizes();
  logger.Info("Agent task cancelled");
}

bool Model::refuseWhileAgentBusy() {
  if (!agentSession.running() && !(agent && agent->busy())) return false;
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
  agentSession.approval().show(std::move(request));
  // On top of everything, so it sees every key first while it is pending.
  keys.raise(Keys::Overlay::Confirmation);
  trackConfirmationShown();
  if (confirmationOnScreen()) {
    logger.Debug("Confirmation dialog shown for tool: {}", tool);
  } else {
    logger.Debug("Confirmation for tool {} waits until the program in front ends", tool);
  }
}

bool Model::confirmationOnScreen() const {
  if (!agentSession.approval().pending()) return false;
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
  agentSession.approval().track(confirmationOnScreen(), now());
}

tui::KeyResult Model::confirmationKey(const tui::KeyMsg& key) {
  switch (agentSession.approval().key(key, confirmationOnScreen(), now())) {
    case PendingApproval::KeyOutcome::Ignored:
      return tui::KeyResult::ignored();
    case PendingApproval::KeyOutcome::Answered:
      keys.lower(Keys::Overlay::Confirmation);
      break;
    case PendingApproval::KeyOutcome::Taken:
      break;
  }
  updateViewport();
  return tui::KeyResult::taken();
}

std::string Model::renderConfirmationView(const std::string& viewportText) {
  // At most about half the screen; the dialog itself keeps its question, its choices
  // and a line of content however small the window is.
  std::string dialog = agentSession.approval().dialog().Render(size.width(), std::max(size.height() / 2, 1));
  // The dialog replaces the input area and the status line; the transcript gives up its
  // top lines so that the dialog stays on screen.
  int dialogLines = static_cast<int>(text::splitLines(dialog).size());
  auto lines = text::splitLines(viewportText);
  int room = std::max(size.height() - dialogLines, 0);
  if (static_cast<int>(lines.size()) > room) {
    lines.erase(lines.begin(), lines.end() - room);
  }
  return tui::joinVertical(tui::kLeft, {text::join(lines, "\n"), dialog});
}

}  // namespace tovi::ui
