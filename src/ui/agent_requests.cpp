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
  return isAgentProcessing;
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
  logger.Info("Agent request: {}", lazyQuote(text));
  auto block = transcript.add(NewAgentBlock(transcript.nextID(), text));
  currentBlock = block;
  updateViewport();
  clearInput();
  resetHistoryNavigation();

  if (!agent) {
    logger.Warn("Agent not initialized");
    block->SetOutput("! Agent not initialized");
    block->SetStatus("error");
    updateViewport();
    return nullptr;
  }

  logger.Debug("Sending to VavedAviAgent with streaming");
  reapAgentTasks(false);
  Context ctx = Context::withCancel(Context::background());
  agentCtx = ctx;
  agentCancel = [ctx] { ctx.cancel(); };
  isAgentProcessing = true;
  updateSizes();
  agentProgressChan = std::make_shared<AgentProgressQueue>(kAgentProgressQueueSize);
  agentPicture = std::make_shared<AgentPicture>();
  agentPictureVersion = 0;
  // A cancelled request may still be ending; the new one starts after it.
  std::shared_ptr<AgentTask> previous =
      retiredAgentTasks.empty() ? nullptr : retiredAgentTasks.back();
  agentTask = std::make_shared<AgentTask>();
  // The agent works where the directory line says the shell is.
  if (currentWorkDir.empty()) updateCurrentWorkDir();
  return tui::batch(
      {SendAgentMessageStreamWithContext(agent, text, ctx, agentProgressChan, agentPicture,
                                         agentTask, previous, currentWorkDir),
       StartAgentStreamListener(agentProgressChan)});
}

tui::Cmd Model::handleAgentMessage(const tui::Msg& msg, bool& handled) {
  handled = true;
  if (std::any_cast<AgentStreamStartedMsg>(&msg)) {
    logger.Debug("Agent streaming started");
    return nullptr;
  }
  if (const auto* mcp = std::any_cast<MCPServerEventMsg>(&msg)) {
    addInfoBlock(MCPServerEventText(mcp->Event));
    updateViewport();
    return nullptr;
  }
  if (const auto* progress = std::any_cast<AgentProgressMsg>(&msg)) {
    return handleAgentProgress(*progress);
  }
  if (std::any_cast<AgentProgressDrawMsg>(&msg)) {
    progressDrawPending = false;
    if (!agentPicture || !currentBlock || currentBlock->Type() != BlockType::Agent) return nullptr;
    lastProgressDraw = tui::Clock::now();
    if (takeAgentPicture()) updateViewport();
    return nullptr;
  }
  if (const auto* response = std::any_cast<AgentResponseMsg>(&msg)) {
    handleAgentResponse(*response);
    return nullptr;
  }
  if (const auto* request = std::any_cast<ConfirmationRequestMsg>(&msg)) {
    if (request->Request && !isAgentProcessing) {
      // Posted just before a cancel: its request has already given up waiting.
      logger.Debug("Ignoring confirmation request of a finished request: {}", request->Request->ID);
      return nullptr;
    }
    if (!request->Request) return nullptr;
    logger.Debug("Confirmation request received for tool: {}", request->Request->ToolName);
    return prepareConfirmation(request->Request);
  }
  if (const auto* prepared = std::any_cast<ConfirmationPreparedMsg>(&msg)) {
    const auto& r = prepared->Request;
    if (!r) return nullptr;
    if (!isAgentProcessing || (confirmationHandler && !confirmationHandler->Pending(r->ID))) {
      logger.Debug("Ignoring confirmation request that no longer waits: {}", r->ID);
      return nullptr;
    }
    sendConfirmationRequest(r);
    updateViewport();
    return nullptr;
  }
  if (const auto* withdrawn = std::any_cast<ConfirmationWithdrawnMsg>(&msg)) {
    if (confirmation.Request && confirmation.Request->ID == withdrawn->ID) {
      logger.Info("Confirmation request {} ended without an answer", withdrawn->ID);
      closeConfirmation();
      updateSizes();
    }
    return nullptr;
  }
  handled = false;
  return nullptr;
}

tui::Cmd Model::handleAgentProgress(const AgentProgressMsg& msg) {
  // Without a current agent block the request was cancelled: its late messages are
  // dropped and nobody listens any more. A message of an earlier request is dropped too.
  if (!currentBlock || currentBlock->Type() != BlockType::Agent) return nullptr;
  if (!msg.Picture || msg.Picture != agentPicture) return nullptr;
  tui::Cmd draw;
  // Drawing the transcript again costs as much as the whole answer is long; a stream
  // faster than the screen's frames would otherwise be drawn piece by piece.
  auto now = tui::Clock::now();
  if (now - lastProgressDraw >= kAgentProgressFrame) {
    lastProgressDraw = now;
    if (takeAgentPicture()) updateViewport();
  } else if (!progressDrawPending) {
    progressDrawPending = true;
    draw = tui::tick(kAgentProgressFrame - (now - lastProgressDraw),
                     [](tui::Clock::time_point) -> tui::Msg { return AgentProgressDrawMsg{}; });
  }
  // Until the picture is taken its wake-up stays pending and the request sends no other,
  // so the tick above is what shows the newest events.
  if (agentProgressChan) return tui::batch({StartAgentStreamListener(agentProgressChan), draw});
  return draw;
}

// Makes a copy of the running request's newest picture the current block's process;
// false when the block already shows it.
bool Model::takeAgentPicture() {
  std::shared_ptr<AgentProcess> copy;
  {
    std::lock_guard<std::mutex> lock(agentPicture->mu);
    agentPicture->wakePending = false;
    if (agentPicture->version == agentPictureVersion) return false;
    agentPictureVersion = agentPicture->version;
    copy = std::make_shared<AgentProcess>(agentPicture->process);
  }
  copy->SetCollapsed(false);
  currentBlock->SetProcess(std::move(copy));
  return true;
}

void Model::handleAgentResponse(const AgentResponseMsg& msg) {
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
  endAgentRequest();
  updateSizes();
  saveSession();
}

// The request has ended (answered or cancelled): its thread is left to end by itself and
// is joined once it has.
void Model::endAgentRequest() {
  if (agentProgressChan) agentProgressChan->close();
  agentProgressChan.reset();
  agentPicture.reset();
  agentCtx.reset();
  agentCancel = nullptr;
  isAgentProcessing = false;
  if (agentTask) retiredAgentTasks.push_back(std::move(agentTask));
  agentTask.reset();
  reapAgentTasks(false);
}

void Model::reapAgentTasks(bool wait) {
  if (wait && agentTask) {
    retiredAgentTasks.push_back(std::move(agentTask));
    agentTask.reset();
  }
  std::vector<std::shared_ptr<AgentTask>> still;
  for (auto& t : retiredAgentTasks) {
    if (wait || t->finished()) {
      t->join();
    } else {
      still.push_back(std::move(t));
    }
  }
  retiredAgentTasks = std::move(still);
}

void Model::cancelAgentTask() {
  logger.Info("Cancelling agent task");
  // Cancelling only signals: the thread ends at its next event or when its model or tool
  // call returns through the context, and is joined later; the loop never waits for it.
  if (agentCancel) agentCancel();
  if (currentBlock && currentBlock->Type() == BlockType::Agent) {
    currentBlock->SetOutput("\u26a0\ufe0f Task cancelled by user");
    currentBlock->SetStatus("cancelled");
    currentBlock.reset();
  }
  if (confirmation.pending()) closeConfirmation();
  endAgentRequest();
  updateSizes();
  logger.Info("Agent task cancelled");
}

bool Model::refuseWhileAgentBusy() {
  if (!isAgentProcessing && !(agent && agent->Busy())) return false;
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
