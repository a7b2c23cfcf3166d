// Keys, mouse, the Enter key, history, completion and slash commands.
#include <algorithm>
#include <cctype>

#include "base/format.h"
#include "base/text.h"
#include "ui/completion.h"
#include "ui/key_forwarding.h"
#include "ui/model.h"
#include "ui/output_text.h"

namespace tovi::ui {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The commands handleSlashCommand knows; any other word starting with "/" is a path the
// shell runs (/usr/bin/id, /etc/init.d/ssh status).
bool isSlashCommand(const std::string& word) {
  static constexpr std::string_view kKnown[] = {"/new",   "/new_session", "/history", "/sessions",
                                                  "/clear", "/exit",        "/help",    "/audit",
                                                  "/compact"};
  std::string w = lower(word);
  return std::find(std::begin(kKnown), std::end(kKnown), w) != std::end(kKnown);
}

std::string firstWord(const std::string& line) {
  size_t b = line.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = line.find_first_of(" \t\r\n", b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// What a forwarded key was, without its text: "3 keys", "1 key", "a paste of 40 characters".
std::string describeKeys(const tui::KeyMsg& key) {
  if (key.paste) return fmt::format("a paste of {} characters", key.runes.size());
  size_t n = key.type == tui::KeyType::Runes ? key.runes.size() : 1;
  return fmt::format("{} {}", n, n == 1 ? "key" : "keys");
}

}  // namespace

// The layers of the focus stack, top down: a program that has the terminal, a command
// that owns the keys, the transcript's and the prompt's bindings, and the editor.
tui::KeyResult Model::interactiveKey(const tui::KeyMsg& key) {
  if (inFullScreen()) return tui::KeyResult::taken(handleFullScreenKeyMsg(key));
  if (phase() == Phase::REPL) {
    handleREPLKeyMsg(key);
    return tui::KeyResult::taken();
  }
  return tui::KeyResult::ignored();
}

tui::KeyResult Model::runningCommandKey(const tui::KeyMsg& key) {
  if (session.held()) {
    // The command has not reached the shell yet, so nothing reads keys: Ctrl+C withdraws
    // it, and typing goes on in the editor.
    if (key.name() != "ctrl+c" || key.paste) return tui::KeyResult::ignored();
    withdrawHeldCommands();
    return tui::KeyResult::taken();
  }
  if (!commandOwnsKeys()) return tui::KeyResult::ignored();
  handleRunningCommandKeyMsg(key);
  return tui::KeyResult::taken();
}

// A key bound here is taken even when it returns no command: Ctrl+K scrolls the
// transcript and must not also delete the rest of the typed line in the editor.
tui::KeyResult Model::bindingKey(const tui::KeyMsg& key) {
  using tui::KeyResult;
  if (quitAsked) return KeyResult::taken(answerQuitQuestion(key));
  if (history.searching()) return KeyResult::taken(handleHistorySearchKey(key));
  if (key.paste) return KeyResult::ignored();
  const std::string name = key.name();
  if (name == "ctrl+r") {
    history.startSearch(input.value());
    showHistorySearch();
    return KeyResult::taken();
  }
  // Whatever the key, the reason the last Enter kept the line open is old news now.
  if (!status_.notice().empty()) status_.clearNotice();
  if (name == "enter") return KeyResult::taken(handleEnterKey());
  if (name == "alt+enter") return KeyResult::taken(handleEnterKey(true));
  if (name == "tab") return KeyResult::taken(handleTabCompletion());
  if (name == "up") {
    handleHistoryUp();
  } else if (name == "down") {
    handleHistoryDown();
  } else if (name == "home" || name == "ctrl+home") {
    transcript.viewport().gotoTop();
  } else if (name == "end" || name == "ctrl+end") {
    transcript.viewport().gotoBottom();
  } else if (name == "pgup" || name == "ctrl+b") {
    if (!transcript.viewport().atTop()) transcript.viewport().viewUp();
  } else if (name == "pgdown" || name == "ctrl+f") {
    transcript.viewport().viewDown();
  } else if (name == "ctrl+k" || name == "ctrl+up") {
    transcript.viewport().lineUp(1);
  } else if (name == "ctrl+j" || name == "ctrl+down") {
    transcript.viewport().lineDown(1);
  } else if (name == "ctrl+a") {
    toggleAgentMode();
  } else if (name == "ctrl+e") {
    toggleAgentProcess();
  } else if (name == "ctrl+s") {
    if (status_.toggleSelectionMode()) {
      logger.Info(
          "Mouse selection mode enabled - use mouse to select text, press Ctrl+S again to exit");
      return KeyResult::taken(tui::disableMouse());
    }
    logger.Info("Mouse selection mode disabled - mouse wheel scrolling restored");
    return KeyResult::taken(tui::enableMouseCellMotion());
  } else if (name == "ctrl+y" && status_.selectionMode()) {
    return KeyResult::taken(copyLastOutput());
  } else if (name == "#" && status_.selectionMode()) {
    // Each press asks about the next older command: "# about block 1: ", 2, ...
    size_t commands = std::count_if(transcript.blocks().begin(), transcript.blocks().end(),
                                    [](const auto& b) { return b->Type() == BlockType::Command; });
    auto question = TerminalContext::nextBlockQuestion(input.value(), commands);
    if (!question) return KeyResult::ignored();
    setInputText(*question);
  } else if (name == "ctrl+c") {
    if (agentSession.running()) {
      cancelAgentTask();
      return KeyResult::taken();
    }
    // As in bash: a typed line is dropped, not the whole session with it.
    if (!input.value().empty()) {
      logger.Debug("Ctrl+C cleared the typed line");
      clearInput();
      resetHistoryNavigation();
      return KeyResult::taken();
    }
    // A second tap meant for the command that just ended must not quit.
    if (interruptedAt && now() - *interruptedAt < kInterruptGrace) {
      logger.Debug("Ctrl+C right after an interrupt, not quitting");
      return KeyResult::taken();
    }
    return KeyResult::taken(requestQuit());
  } else {
    return KeyResult::ignored();
  }
  return KeyResult::taken();
}

// Puts the newest command's output on the terminal's clipboard (OSC 52), as the text
// without colours: what a selection of the screen cannot give for output that was
// wrapped or is taller than the window.
tui::Cmd Model::copyLastOutput() {
  const auto& blocks = transcript.blocks();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const auto& b = *it;
    if (b->Type() != BlockType::Command || b->Output().empty() || b == currentBlock) continue;
    std::string plain = text::stripANSI(b->Output());
    if (plain.size() > kMaxClipboardBytes) {
      status_.setNotice(fmt::format("Output of {} is too large to copy ({} bytes, at most {})",
                                    cleanLine(b->Input()), plain.size(), kMaxClipboardBytes));
      return nullptr;
    }
    size_t lines = static_cast<size_t>(std::count(plain.begin(), plain.end(), '\n')) + 1;
    status_.setNotice(fmt::format("Copied {} {} of {} to the clipboard", lines,
                                  lines == 1 ? "line" : "lines", cleanLine(b->Input())));
    logger.Info("Copied the output of block {} to the clipboard ({} bytes)", b->ID(),
                plain.size());
    return tui::writeRaw(clipboardSequence(plain));
  }
  status_.setNotice("No command output to copy");
  return nullptr;
}

// Quitting ends the shell and every job in it; with jobs left the user says so first.
tui::Cmd Model::requestQuit() {
  int jobs = shell ? shell->jobCount() : 0;
  if (jobs <= 0) return quitCmd();
  logger.Info("Quit requested with {} jobs in the shell, asking", jobs);
  quitAsked = true;
  status_.setNotice(fmt::format("There {} {} {} in this shell. Quit anyway? y/n",
                                jobs == 1 ? "is" : "are", jobs, jobs == 1 ? "job" : "jobs"));
  return nullptr;
}

tui::Cmd Model::answerQuitQuestion(const tui::KeyMsg& key) {
  quitAsked = false;
  status_.clearNotice();
  if (!key.paste && (key.name() == "y" || key.name() == "Y")) {
    logger.Info("Quit confirmed with jobs in the shell");
    return quitCmd();
  }
  logger.Info("Quit cancelled");
  return nullptr;
}

tui::KeyResult Model::editorKey(const tui::KeyMsg& key) {
  return tui::KeyResult::taken(defaultPath(tui::Msg(key)));
}

void Model::handleMouseMsg(const tui::MouseMsg& mouse) {
  if (mouse.action != tui::MouseAction::Press) return;
  if (mouse.button == tui::MouseButton::WheelUp) transcript.viewport().lineUp(3);
  if (mouse.button == tui::MouseButton::WheelDown) transcript.viewport().lineDown(3);
}

void Model::toggleAgentMode() {
  agentMode = !agentMode;
  currentPrompt = agentMode ? "# " : "$ ";
  input.setPlaceholder(currentPrompt);
  logger.Info(agentMode ? "Agent mode enabled" : "Agent mode disabled");
}

void Model::toggleAgentProcess() {
  const auto& blocks = transcript.blocks();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    const auto& b = *it;
    if (b->Type() == BlockType::Agent && b->Process() && b->Status() == "completed") {
      b->Process()->setCollapsed(!b->Process()->Collapsed());
      updateViewport();
      logger.Debug("Toggled agent process for block {}", b->ID());
      return;
    }
  }
}

void Model::clearInput() {
  input.reset();
}

void Model::setInputText(const std::string& text) {
  input.setValue(text);
  input.moveToEnd();
}

void Model::addInfoBlock(const std::string& text) {
  // Info blocks never push older blocks out; only commands and requests do. Their text
  // may hold file names, which may hold anything.
  transcript.add(NewInfoBlock(transcript.nextID(), cleanOutput(text)), false);
}

// asTyped: Alt+Enter, which sends a shell line even when it looks unfinished.
tui::Cmd Model::handleEnterKey(bool asTyped) {
  std::string text = text::trimSpace(input.value());
  if (text.empty()) {
    clearInput();
    resetHistoryNavigation();
    return nullptr;
  }
  logger.Debug("handleEnterKey: input={}, agentMode={}", lazyQuote(text), agentMode);
  if (startsWith(text, "/") && isSlashCommand(firstWord(text))) return handleSlashCommand(text);
  if (agentMode || startsWith(text, "#")) {
    if (session.held()) {
      // The request's block would take the place of the command waiting for the shell.
      addInfoBlock(
          "\u26a0\ufe0f A command is waiting for the shell to start. Press Ctrl+C to withdraw it, "
          "or try again once it has run.");
      updateViewport();
      return nullptr;
    }
    return handleAgentRequest(text);
  }

  if (!asTyped) {
    if (std::string why = inputValidator.whyIncomplete(text); !why.empty()) {
      logger.Debug("Command incomplete, inserting newline: {}", lazyQuote(text));
      input.insert("\n");
      status_.setNotice(why + ": Enter adds a line, Alt+Enter runs it anyway");
      return nullptr;
    }
  }
  // "exit" and "logout" go to bash like any command: it warns about stopped jobs itself,
  // and the program ends when its shell does.
  logger.Info("Executing command: {}", lazyQuote(text));
  if (history.add(text)) {
    logger.Debug("Added to history: {} (total: {})", lazyQuote(text), history.entries().size());
  }

  auto block = transcript.add(NewCommandBlock(transcript.nextID(), currentPrompt, text));
  terminalContext.noteDirectory(block->ID(), currentWorkDir);
  clearInput();
  resetHistoryNavigation();
  ShellSession::Submission sub = session.submit(block);
  if (sub.kind == ShellSession::Submitted::Queued) {
    updateViewport();
    return nullptr;
  }
  startCommand(std::move(block), sub.bytes);
  return nullptr;
}

// bytes: what to write to the shell now; empty while the command is held for it.
void Model::startCommand(std::shared_ptr<Block> block, const std::string& bytes) {
  currentBlock = std::move(block);
  interactive.detector().ResetScan();
  commandRunning = true;
  if (shell && shell->emulator()) shell->emulator()->Reset();
  session.commandOutput().clear();
  updateViewport();
  if (bytes.empty()) return;
  if (!shell) {
    failSubmission(Error("PTY not initialized"));
  } else if (Error err = shell->write(bytes)) {
    failSubmission(err);
  }
}

void Model::startNextQueued() {
  if (cleanedUp || currentBlock || phase() != Phase::Idle) return;
  ShellSession::Next next = session.nextQueued();
  if (!next.block) return;
  logger.Info("Executing queued command: {}", lazyQuote(next.block->Input()));
  startCommand(std::move(next.block), next.bytes);
}

// Like Ctrl+C in a terminal, which also discards the lines typed ahead.
void Model::withdrawHeldCommands() {
  interruptedAt = now();
  for (auto& b : session.withdraw()) b->MarkCompleted(130);
  commandRunning = false;
  if (currentBlock) currentBlock->MarkCompleted(130);
  currentBlock.reset();
  updateViewport();
}

void Model::failSubmission(const Error& err) {
  if (!currentBlock) return;
  currentBlock->SetOutput("Error: " + err.message());
  currentBlock->setStatus("error");
  currentBlock.reset();
  commandRunning = false;
  finishCommand();
  updateViewport();
}

// Keys go to the command from the moment it is sent: before its start signal arrives
// Ctrl+C must interrupt it, not quit the program under it.
bool Model::commandOwnsKeys() const {
  return session.ownsKeys() && currentBlock && currentBlock->Type() == BlockType::Command;
}

tui::Cmd Model::handleSlashCommand(const std::string& line) {
  clearInput();
  resetHistoryNavigation();
  std::string word = lower(firstWord(line));
  logger.Debug("Slash command: {}", word);
  if (word == "/clear") {
    // A running command or request keeps its block: its output or answer still lands
    // there. (While a command runs the keys are its own, so at most one of them is here.)
    transcript.clear(currentBlock ? currentBlock : runningAgentBlock());
    updateViewport();
  } else if (word == "/exit") {
    logger.Info("Exit command via slash command");
    clearInput();
    return requestQuit();
  } else if (word == "/help") {
    showSlashCommandHelp();
  } else if (word == "/new" || word == "/new_session") {
    if (!refuseWhileAgentBusy()) newSession();
  } else if (word == "/history" || word == "/sessions") {
    if (!refuseWhileAgentBusy()) showHistoryView();
  } else if (word == "/audit") {
    showAuditView();
  } else if (word == "/compact") {
    if (!refuseWhileAgentBusy()) return startCompaction();
  } else {
    addInfoBlock("Unknown command: " + word + "\nType /help for available commands");
    updateViewport();
  }
  return nullptr;
}

void Model::showSlashCommandHelp() {
  addInfoBlock(
      "Available Commands:\n"
      "  /new, /new_session  - Start a new session\n"
      "  /history, /sessions - Show session history\n"
      "  /audit              - Show this host's audit trail\n"
      "  /compact            - Summarize the conversation so far to free the model's context\n"
      "  /clear              - Clear screen\n"
      "  /exit               - Exit the application\n"
      "  /help               - Show this help");
  updateViewport();
}

void Model::handleHistoryUp() {
  if (auto cmd = history.up(input.value())) {
    setInputText(*cmd);
    logger.Debug("History up: index={}, cmd={}", history.index(), lazyQuote(*cmd));
  }
}

void Model::handleHistoryDown() {
  auto cmd = history.down();
  if (!cmd) return;
  setInputText(*cmd);
  if (history.index() == -1) {
    logger.Debug("History down: returned to original input");
  } else {
    logger.Debug("History down: index={}, cmd={}", history.index(), lazyQuote(*cmd));
  }
}

// Ctrl+R: the editor shows the match as the query grows, the status line the query.
tui::Cmd Model::handleHistorySearchKey(const tui::KeyMsg& key) {
  const std::string name = key.paste ? std::string() : key.name();
  if (key.paste || (key.type == tui::KeyType::Runes && !key.ctrl && !key.alt) ||
      key.type == tui::KeyType::Space) {
    history.searchAppend(key.text());
  } else if (name == "backspace") {
    history.searchBackspace();
  } else if (name == "ctrl+r") {
    history.searchOlder();
  } else if (name == "esc" || name == "ctrl+g" || name == "ctrl+c") {
    setInputText(history.endSearch(false));
    status_.clearNotice();
    return nullptr;
  } else {
    // Enter, or any other key: the match stays in the editor for editing.
    setInputText(history.endSearch(true));
    status_.clearNotice();
    logger.Debug("History search ended with {}", name);
    return nullptr;
  }
  showHistorySearch();
  return nullptr;
}

void Model::showHistorySearch() {
  auto found = history.match();
  bool failed = !found && !history.query().empty();
  if (found) setInputText(*found);
  status_.setNotice(fmt::format("({}reverse-i-search)`{}' | Ctrl+R: Older | Enter: Edit | Esc: Cancel",
                                failed ? "failed " : "", cleanLine(history.query())));
}

void Model::resetHistoryNavigation() {
  history.resetNavigation();
}

tui::Cmd Model::handleTabCompletion() {
  std::string text = input.value();
  if (text.empty()) return nullptr;
  logger.Debug("Tab completion requested for: {}", lazyQuote(text));
  std::string cwd;
  if (auto dir = shell ? shell->workDirOf(session.shellPid()) : std::nullopt) {
    cwd = std::move(*dir);
    logger.Debug("compgen using PTY cwd: {}", cwd);
  }
  logger::Logger log = logger;
  return [text, cwd, log]() -> tui::Msg {
    return CompletionResultMsg{text, getCompletions(text, cwd, log)};
  };
}

void Model::handleCompletionResult(const CompletionResultMsg& msg) {
  if (msg.Completions.empty()) {
    logger.Debug("No completions found for: {}", lazyQuote(msg.Partial));
    return;
  }
  logger.Debug("Completions for {}: [{}]", lazyQuote(msg.Partial),
               text::join(msg.Completions, " "));
  if (msg.Completions.size() == 1) {
    applyCompletion(msg.Partial, msg.Completions[0]);
    return;
  }
  std::string prefix = findCommonPrefix(msg.Completions);
  if (!prefix.empty() && prefix != getLastWord(msg.Partial)) applyCompletion(msg.Partial, prefix);
  addInfoBlock(text::join(msg.Completions, "  "));
  updateViewport();
}

void Model::applyCompletion(const std::string& partial, const std::string& completion) {
  auto next = applyCompletionText(input.value(), partial, completion);
  if (!next) return;
  setInputText(*next);
  if (!getLastWord(partial).empty()) {
    logger.Debug("Applied completion: {} -> {}", lazyQuote(partial), lazyQuote(completion));
  }
}

void Model::handleRunningCommandKeyMsg(const tui::KeyMsg& key) {
  std::string bytes = keyBytes(key, programWantsMarkedPaste());
  if (bytes.empty() || !shell) return;
  Error err = shell->write(bytes);
  if (key.name() == "ctrl+c" && !key.paste) {
    interruptedAt = now();
    if (err) {
      logger.Error("Failed to send Ctrl+C to PTY: {}", err.message());
    } else {
      logger.Debug("Sent Ctrl+C to running command");
    }
    return;
  }
  if (err) {
    logger.Error("Failed to write to PTY for running command: {}", err.message());
  } else {
    // Never the keys themselves: the command may be reading a password.
    logger.Debug("Forwarded {} to running command", describeKeys(key));
  }
}

void Model::handleREPLKeyMsg(const tui::KeyMsg& key) {
  std::string bytes = interactive.keyBytes(key, programWantsMarkedPaste());
  if (bytes.empty() || !shell) return;
  Error err = shell->write(bytes);
  std::string name = key.paste ? std::string() : key.name();
  if (name == "ctrl+c") {
    interruptedAt = now();
    if (err) logger.Error("Failed to send Ctrl+C to PTY: {}", err.message());
  } else if (name == "ctrl+d") {
    if (err) {
      logger.Error("Failed to send Ctrl+D to PTY: {}", err.message());
    } else {
      logger.Debug("Sent Ctrl+D to REPL");
    }
  } else if (err) {
    logger.Error("Failed to write to PTY in REPL mode: {}", err.message());
  }
}

tui::Cmd Model::handleFullScreenKeyMsg(const tui::KeyMsg& key) {
  bool firstHeld = false;
  writeProgramKeys(interactive.forwardKey(key, firstHeld, programWantsMarkedPaste()));
  if (!firstHeld) return nullptr;
  return tui::tick(kResizeAnswerWait,
                   [](tui::Clock::time_point) -> tui::Msg { return FullScreenKeysDueMsg{}; });
}

}  // namespace tovi::ui
