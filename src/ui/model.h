// The interface: one state record driven by the event loop. update() routes every
// message, view() draws the screen, and everything that blocks (reading the shell,
// completion) runs as a command off the loop and reports back by message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "logger/logger.h"
#include "terminal/pty.h"
#include "tui/commands.h"
#include "tui/messages.h"
#include "tui/program.h"
#include "tui/textarea.h"
#include "tui/viewport.h"
#include "ui/block.h"
#include "ui/bounded_text.h"
#include "ui/command_tracker.h"
#include "ui/input_validator.h"
#include "ui/interactive.h"
#include "ui/interactive_mode.h"

namespace tovi::ui {

// The result of a Tab-completion run.
struct CompletionResultMsg {
  std::string Partial;
  std::vector<std::string> Completions;
};

// Delivered by the timer started when a command begins.
struct InteractiveModeCheckMsg {};

class Model : public tui::Model {
 public:
  // Builds the interface: debug log, shell, hooks, welcome block.
  static Result<std::unique_ptr<Model>> NewModel(const std::string& logPath,
                                                 const std::string& configPath);
  ~Model() override;

  tui::Cmd init() override;
  tui::Cmd update(const tui::Msg& msg) override;
  std::string view() override;

  // Ends the shell and releases what the model holds; runs once, on every way out.
  void Cleanup();

  // Where bytes for the real terminal go while a full-screen program owns it (the
  // program's standard output); set by the entry before the loop runs.
  void SetTerminalWriter(std::function<void(std::string_view)> writer) {
    terminalWriter = std::move(writer);
  }

  // Read-only views for tests and the entry.
  const std::vector<std::shared_ptr<Block>>& Blocks() const { return blocks; }
  const tui::TextArea& Input() const { return input; }
  bool AgentMode() const { return agentMode; }

  // Held-back echo beyond this many bytes stops waiting for the command's start signal.
  static constexpr size_t kMaxHeldEcho = 64 * 1024;

 private:
  Model() = default;

  // messages
  tui::Cmd routeKey(const tui::KeyMsg& key);
  tui::Cmd defaultPath(const tui::Msg& msg);
  tui::Cmd handleShellClosed(const terminal::PtyOutputMsg& msg);
  tui::Cmd quitCmd();

  // input (keys, history, completion, slash commands)
  tui::Cmd handleKeyMsg(const tui::KeyMsg& key);
  void handleMouseMsg(const tui::MouseMsg& mouse);
  tui::Cmd handleEnterKey();
  tui::Cmd handleSlashCommand(const std::string& line);
  void showSlashCommandHelp();
  void addToHistory(const std::string& text);
  void handleHistoryUp();
  void handleHistoryDown();
  void resetHistoryNavigation();
  tui::Cmd handleTabCompletion();
  void handleCompletionResult(const CompletionResultMsg& msg);
  void applyCompletion(const std::string& partial, const std::string& completion);
  void toggleAgentMode();
  void toggleAgentProcess();
  void clearInput();
  void setInputText(const std::string& text);
  void addInfoBlock(const std::string& text);
  void trimBlocks();

  // agent requests
  tui::Cmd handleAgentRequest(std::string text);
  bool hasUnfinishedAgentTask() const;

  // keys for running programs
  void handleRunningCommandKeyMsg(const tui::KeyMsg& key);
  void handleREPLKeyMsg(const tui::KeyMsg& key);
  void handleFullScreenKeyMsg(const tui::KeyMsg& key);

  // full-screen and REPL modes
  tui::Cmd enterFullScreenMode(const std::string& command, std::shared_ptr<Block> block);
  tui::Cmd handleFullScreenReady();
  tui::Cmd handleFullScreenOutput(const std::string& s);
  tui::Cmd doExitFullScreenMode();
  tui::Cmd checkAndEnterREPLMode();
  tui::Cmd enterREPLMode(const std::string& command, std::shared_ptr<Block> block);
  tui::Cmd handleREPLOutput(std::string s);
  tui::Cmd doExitREPLMode();
  std::string renderREPLView(const std::string& viewportText);
  void writeToTerminal(std::string_view bytes);
  void returnToNormalMode();

  // shell output
  tui::Cmd handlePtyOutput(const std::string& chunk);
  void completeTrackedCommand();
  void countStartupPrecmds(const std::string& chunk);
  void handlePtyOutputFallback(const std::string& text);
  void stripShellPromptFromOutput();
  tui::Cmd handleCommandStateChange();
  void injectShellHooks();
  tui::Cmd listen();
  Error writeCommand(const std::string& text);
  void failSubmission(const Error& err);
  bool commandOwnsKeys() const;

  // layout and drawing
  std::string renderNormalView();
  std::string renderEmulatorModeView(const std::string& viewportText);
  std::string renderCommandScreen(const std::string& viewportText, const std::string& status);
  std::string statusLine(const std::string& text) const;
  void handleWindowResize(int w, int h);
  void updateSizes();
  void updateViewport();
  std::string getCurrentWorkDir();
  void updateCurrentWorkDir();
  // The shell's working directory, from the process file system.
  std::optional<std::string> shellWorkDir() const;

  int width = 0;
  int height = 0;
  tui::Viewport viewport;
  tui::TextArea input;
  std::vector<std::shared_ptr<Block>> blocks;
  std::shared_ptr<Block> currentBlock;
  int nextBlockID = 1;
  int maxBlocks = 30;
  std::unique_ptr<terminal::PTY> pty;
  bool agentMode = false;
  uint16_t lastPtyRows = 0;
  uint16_t lastPtyCols = 0;
  int lastRenderedWidth = 0;
  int lastRenderedHeight = 0;
  std::string currentPrompt = "$ ";
  std::string currentWorkDir;
  std::string lastCommand;
  std::string partialEchoBuffer;
  InputValidator inputValidator;
  InteractiveCommandDetector interactiveDetector{InteractiveCommandDetector::kDefaultScanLimit};
  InteractiveMode interactiveMode = InteractiveMode::None;
  CommandTracker commandTracker;
  bool useCommandTracker = true;
  bool hooksInitializing = false;
  std::unique_ptr<FullScreenSession> fullScreenSession;
  std::string pendingFullScreenOutput;
  bool waitingForAltScreenExit = false;
  bool emulatorMode = false;
  BoundedText commandOutputBuffer;
  bool isAgentProcessing = false;
  bool mouseSelectionMode = false;
  std::vector<std::string> commandHistory;
  int historyIndex = -1;
  std::string historyTempInput;
  int maxHistorySize = 500;
  logger::Logger logger;
  Error agentInitError;

  // A command submitted before the shell finished installing the hooks; it is written
  // once the shell is ready, so its start and end signals are not discarded with the
  // start-up noise.
  std::string deferredCommand;
  // The hook script ends with an empty line, so bash shows two prompts (two status
  // signals) before it reads anything typed after the script. Counted across chunk
  // boundaries with the tail of the previous chunk.
  int startupPrecmds = 0;
  std::string startupTail;
  bool shellReadyForCommands() const { return !useCommandTracker || startupPrecmds >= 2; }

  // Exactly one read of the shell's output may be outstanding: set when a read command
  // is handed out, cleared when its message arrives.
  bool readOutstanding = false;
  std::function<void(std::string_view)> terminalWriter;

  // What the viewport content was last built from; an unchanged transcript is not
  // rebuilt for every chunk of a running command.
  struct ViewportSource {
    const Block* block;
    int id;
    uint64_t version;
    const AgentProcess* process;
    uint64_t processVersion;
    bool operator==(const ViewportSource&) const = default;
  };
  std::vector<ViewportSource> viewportSources;
  int viewportSourceWidth = -1;

  bool cleanedUp = false;
  bool shellClosed = false;
};

}  // namespace tovi::ui
