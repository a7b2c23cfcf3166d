// The interface, driven by the event loop: it composes the components that own their own
// state (command history, transcript, status line, the shell session), routes every message
// and every key (through the focus stack), and draws the screen. Everything that blocks
// (reading the shell, completion) runs as a command off the loop and reports back by
// message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/confirmation_handler.h"
#include "base/error.h"
#include "base/result.h"
#include "logger/logger.h"
#include "session/session.h"
#include "terminal/pty.h"
#include "tui/commands.h"
#include "tui/focus.h"
#include "tui/messages.h"
#include "tui/program.h"
#include "tui/textarea.h"
#include "tui/viewport.h"
#include "ui/agent_flow.h"
#include "ui/agent_session.h"
#include "ui/block.h"
#include "ui/bounded_text.h"
#include "ui/command_history.h"
#include "ui/confirmation.h"
#include "ui/audit_view.h"
#include "ui/history_view.h"
#include "ui/input_validator.h"
#include "ui/interactive.h"
#include "ui/interactive_mode.h"
#include "ui/interactive_session.h"
#include "ui/messages.h"
#include "ui/screen_size.h"
#include "ui/shell_port.h"
#include "ui/shell_session.h"
#include "ui/status_line.h"
#include "ui/terminal_context.h"
#include "ui/transcript.h"

namespace tovi::ui {

// What the model is built from; the entry assembles it (see app/app.h).
struct ModelDeps {
  std::unique_ptr<ShellPort> shell;
  // The time for thresholds (when a running command counts as interactive).
  std::function<tui::Clock::time_point()> now = [] { return tui::Clock::now(); };
  logger::Logger logger;
  // Why the assistant is not available; shown on the welcome screen. Empty: the basic
  // welcome.
  Error agentInitError;
  // The user's home directory, shown as "~" in the working-directory line.
  std::string home;
  // The assembled assistant; absent when it could not be built or no configuration was
  // given.
  std::shared_ptr<agent::VavedAviAgent> agent;
  // Runs each request instead of the agent's own loop (tests: a script of events);
  // the agent still keeps the conversation.
  AgentSession::Runner agentRunner;
  // Installed into the agent; the model answers the approval dialog through it.
  std::shared_ptr<agent::AsyncConfirmationHandler> confirmationHandler;
  // The way into the event loop of the requests and the MCP servers (see attachSender).
  std::shared_ptr<MessagePoster> poster;
  // Keys that arrive this soon after the approval dialog appears were meant for
  // something else and are dropped.
  tui::Clock::duration confirmationArming = std::chrono::milliseconds(400);
  // Absent when the session store could not be opened.
  std::unique_ptr<session::Manager> sessionManager;
  // The shell's own history, oldest first: Up and Ctrl+R find these before anything is
  // typed here.
  std::vector<std::string> history;
};

class Model : public tui::Model {
 public:
  // Types the hooks into the shell and shows the welcome block.
  static std::unique_ptr<Model> New(ModelDeps deps);
  ~Model() override;

  tui::Cmd init() override;
  tui::Cmd update(const tui::Msg& msg) override;
  std::string view() override;

  // Ends the shell and releases what the model holds; runs once, on every way out.
  void Cleanup();

  // Connects the poster to the running program (its thread-safe send); messages posted
  // before are delivered now.
  void attachSender(std::function<void(tui::Msg)> send);

  // Read-only views for tests and the entry.
  const std::vector<std::shared_ptr<Block>>& blocks() const { return transcript.blocks(); }
  const tui::TextArea& Input() const { return input; }
  bool inAgentMode() const { return agentMode; }
  bool agentProcessing() const { return agentSession.running(); }
  const ConfirmationDialog& confirmation() const { return agentSession.approval().dialog(); }
  const HistoryView& historyList() const { return historyView; }
  session::Manager* Sessions() const { return sessionManager.get(); }

  // Held-back echo beyond this many bytes stops waiting for the command's start signal.
  static constexpr size_t kMaxHeldEcho = EchoFilter::kMaxHeld;
  static constexpr std::string_view kDiscardPendingLine = ShellSession::kDiscardPendingLine;

 private:
  Model();

  // messages (the closed set is in ui/messages.h)
  tui::Cmd dispatch(const tui::Msg& msg);
  tui::Cmd routeKey(const tui::KeyMsg& key);
  tui::Cmd defaultPath(const tui::Msg& msg);
  tui::Cmd handleShellClosed(const terminal::PtyOutputMsg& msg);
  tui::Cmd quitCmd();

  // key layers, top down (see the focus stack below)
  tui::KeyResult interactiveKey(const tui::KeyMsg& key);
  tui::KeyResult runningCommandKey(const tui::KeyMsg& key);
  tui::KeyResult bindingKey(const tui::KeyMsg& key);
  tui::KeyResult editorKey(const tui::KeyMsg& key);

  // input (history, completion, slash commands)
  void handleMouseMsg(const tui::MouseMsg& mouse);
  tui::Cmd handleEnterKey(bool asTyped = false);
  tui::Cmd requestQuit();
  tui::Cmd copyLastOutput();
  // Terminals refuse clipboard texts much larger than this.
  static constexpr size_t kMaxClipboardBytes = 1 << 20;
  tui::Cmd answerQuitQuestion(const tui::KeyMsg& key);
  tui::Cmd handleHistorySearchKey(const tui::KeyMsg& key);
  void showHistorySearch();
  void startCommand(std::shared_ptr<Block> block, const std::string& bytes);
  void startNextQueued();
  void withdrawHeldCommands();
  tui::Cmd handleSlashCommand(const std::string& line);
  void showSlashCommandHelp();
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

  // agent requests
  tui::Cmd handleAgentRequest(std::string text);
  // Starts an agent block showing shown while the agent receives sent.
  tui::Cmd startAgentBlock(const std::string& shown, const std::string& sent);
  tui::Cmd startCompaction();
  bool hasUnfinishedAgentTask() const;
  tui::Cmd handleConfirmationRequest(const ConfirmationRequestMsg& request);
  void handleConfirmationPrepared(const ConfirmationPreparedMsg& prepared);
  void handleConfirmationWithdrawn(const ConfirmationWithdrawnMsg& withdrawn);
  tui::Cmd handleAgentProgress(const AgentProgressMsg& msg);
  void showAgentPicture();
  void handleAgentResponse(const AgentResponseMsg& msg);
  std::shared_ptr<Block> runningAgentBlock() const;
  void cancelAgentTask();
  // The status line's sign of life while a request runs: one tick chain at a time.
  tui::Cmd startAgentSpinner();
  tui::Cmd handleAgentSpinnerTick();
  void updateAgentActivity();
  // True (and says so) when a session command would touch the agent's history while a
  // request runs or is still winding down.
  bool refuseWhileAgentBusy();

  // confirmation dialog
  tui::Cmd prepareConfirmation(std::shared_ptr<const ConfirmationRequest> request);
  void sendConfirmationRequest(std::shared_ptr<const ConfirmationRequest> request);
  // Whether the dialog is on screen: a full-screen or REPL program in front hides it,
  // and then it takes no keys.
  bool confirmationOnScreen() const;
  // Notes when the dialog came on screen (or that it left it).
  void trackConfirmationShown();
  std::string renderConfirmationView(const std::string& viewportText);
  tui::KeyResult confirmationKey(const tui::KeyMsg& key);

  // sessions and the history view
  void restoreSession();
  // Hands the save to the background; Cleanup waits for the last one.
  void saveSession();
  void handleSessionSaveFailed(const SessionSaveFailedMsg& failed);
  void newSession();
  void loadSession(const std::string& id);
  void deleteSession(const std::string& id);
  void deleteAllSessions();
  void renderSessionMessages(const std::vector<llm::Content>& messages,
                             session::TimePoint storedAt);
  void showHistoryView();
  void showAuditView();
  tui::KeyResult auditKey(const tui::KeyMsg& key);
  void hideHistoryView();
  std::string renderHistoryView();
  tui::KeyResult historyKey(const tui::KeyMsg& key);

  // keys for running programs
  void handleRunningCommandKeyMsg(const tui::KeyMsg& key);
  void handleREPLKeyMsg(const tui::KeyMsg& key);
  tui::Cmd handleFullScreenKeyMsg(const tui::KeyMsg& key);
  void writeProgramKeys(const std::string& bytes);
  // The running program asked for pastes to be marked (the emulator follows its modes).
  bool programWantsMarkedPaste() const;

  // full-screen and REPL modes
  tui::Cmd enterFullScreenMode(const std::string& command, std::shared_ptr<Block> block,
                               std::string firstOutput);
  tui::Cmd handleFullScreenReady();
  tui::Cmd handleHookCheck();
  tui::Cmd handleFullScreenOutput(const ShellSession::Chunk& out);
  tui::Cmd doExitFullScreenMode();
  tui::Cmd checkAndEnterREPLMode();
  tui::Cmd enterREPLMode(const std::string& command, std::shared_ptr<Block> block);
  tui::Cmd handleREPLOutput(const ShellSession::Chunk& out);
  tui::Cmd doExitREPLMode();
  std::string renderREPLView(const std::string& viewportText);
  void returnToNormalMode();

  // shell output
  tui::Cmd handlePtyOutput(const std::string& chunk);
  void completeTrackedCommand();
  void finishCommand();
  void showBackgroundOutput(const std::string& lines);
  // Shows the bytes on the emulator's screen and answers what the program asked of its
  // terminal: replies go back to the shell, a bell or title to the real terminal (the
  // returned command).
  tui::Cmd emulatorWrite(std::string_view bytes);
  // A full-screen program draws on the real terminal, which also answers it; the
  // emulator only follows its modes (whether it wants pastes marked).
  void followFullScreenModes(std::string_view bytes);
  void handlePtyOutputFallback(const std::string& text);
  void stripShellPromptFromOutput();
  tui::Cmd scheduleInteractiveModeCheck();
  void injectShellHooks(const std::string& script = injectedHookScript());
  tui::Cmd listen();
  void failSubmission(const Error& err);
  bool commandOwnsKeys() const;

  // layout and drawing
  std::string renderNormalView();
  std::string renderEmulatorModeView(const std::string& viewportText);
  std::string renderCommandScreen(const std::string& viewportText, std::string_view status);
  std::string statusLine(std::string_view text) const;
  void handleWindowResize(int w, int h);
  void updateSizes();
  // The transcript's rows are rebuilt when next looked at.
  void updateViewport();
  bool hiddenFromTranscript(const Block& b) const;
  std::string getCurrentWorkDir() const;
  void updateCurrentWorkDir();

  // What the interface does with the shell right now. A command typed while the shell is
  // still starting is Running here already; the shell's own start-up is the shell
  // session's, because it overlaps with these.
  enum class Phase {
    Idle,                // the editor has the keys
    Running,             // a command's output goes to the emulator below the transcript
    REPL,                // a long-running command in the emulator view, keys forwarded
    FullScreenHandover,  // the terminal is being handed to a program; its output
                         // waits
    FullScreen,          // the program draws on the real terminal
  };
  Phase phase() const {
    switch (interactive.mode()) {
      case InteractiveSession::Mode::REPL:
        return Phase::REPL;
      case InteractiveSession::Mode::Handover:
        return Phase::FullScreenHandover;
      case InteractiveSession::Mode::FullScreen:
        return Phase::FullScreen;
      case InteractiveSession::Mode::None:
        break;
    }
    return commandRunning ? Phase::Running : Phase::Idle;
  }
  bool inFullScreen() const { return interactive.fullScreen(); }
  InteractiveMode interactiveMode() const { return interactive.interactiveMode(); }
  // A command's output is shown in the emulator below the transcript (outside the
  // interactive session's modes).
  bool commandRunning = false;
  // Full-screen and REPL mode.
  InteractiveSession interactive;

  ScreenSize size;
  Transcript transcript;
  tui::TextArea input;
  std::shared_ptr<Block> currentBlock;
  std::unique_ptr<ShellPort> shell;
  std::function<tui::Clock::time_point()> now;
  std::string home;
  bool agentMode = false;
  std::string currentPrompt = "$ ";
  std::string currentWorkDir;
  InputValidator inputValidator;
  // Commands, the shell's start-up and the meaning of its output; the model applies what it
  // reports.
  ShellSession session;
  // The info block that output arriving while no command runs is added to.
  std::shared_ptr<Block> backgroundBlock;
  StatusLine status_;
  CommandHistory history;
  logger::Logger logger;

  // Exactly one read of the shell's output may be outstanding: set when a read command
  // is handed out, cleared when its message arrives.
  bool readOutstanding = false;

  // Who sees a key first: the model's key layers on a focus stack, top down. A dialog or
  // a list shown over the transcript raises its own layer on top; the layers below never
  // learn about it.
  class Keys {
   public:
    enum class Overlay { Confirmation, History, Audit };
    explicit Keys(Model& m);
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    tui::KeyResult dispatch(const tui::KeyMsg& key) const { return focus_.dispatch(key); }
    // On top of every other layer, so it sees every key first.
    void raise(Overlay overlay);
    void lower(Overlay overlay);
    bool raised(Overlay overlay) const;

   private:
    tui::FunctionLayer* layer(Overlay overlay);

    tui::FocusStack focus_;
    tui::FunctionLayer editor_, binding_, runningCommand_, interactive_;
    tui::FunctionLayer confirmation_, history_, audit_;
  };
  Keys keys{*this};

  // the agent
  std::shared_ptr<agent::VavedAviAgent> agent;
  std::unique_ptr<session::Manager> sessionManager;
  // The running request, the approval it waits for, and earlier requests still winding
  // down.
  AgentSession agentSession;
  TerminalContext terminalContext;
  HistoryView historyView;
  // /audit: the audit trail of this host (audit_screen.cpp).
  AuditView auditView;

  // Ctrl+C on an empty editor quits, except this soon after it interrupted a command.
  static constexpr std::chrono::milliseconds kInterruptGrace{1000};
  std::optional<tui::Clock::time_point> interruptedAt;
  // The status line asks whether to quit with jobs left in the shell; the next key answers.
  bool quitAsked = false;

  bool cleanedUp = false;
  bool shellClosed = false;
};

}  // namespace tovi::ui
