// Layout and drawing of the normal view, and the size arithmetic that keeps the
// transcript, the editor and the shell's terminal consistent with the window.
#include <algorithm>

#include "tui/style.h"
#include "ui/model.h"
#include "ui/output_text.h"

namespace tovi::ui {

std::string Model::statusLine(std::string_view text) const {
  return StatusLine::render(text, size.width());
}

std::string Model::renderNormalView() {
  std::string viewportText = transcript.viewport().view();
  if (phase() == Phase::REPL) return renderREPLView(viewportText);
  if (phase() == Phase::Running && currentBlock && !session.held()) {
    return renderEmulatorModeView(viewportText);
  }
  if (agentSession.approval().pending()) return renderConfirmationView(viewportText);
  if (historyView.visible()) return renderHistoryView();
  if (auditView.visible()) return auditView.Render();

  // A held command keeps its block in the transcript and the editor open for the next.
  std::string status = session.held() ? std::string(StatusLine::kRunning)
                                      : status_.normalText(agentSession.running(), agentMode);

  std::vector<std::string> parts{viewportText};
  if (!agentSession.running()) {
    std::string dir = getCurrentWorkDir();
    if (!dir.empty()) {
      static const tui::Style icon = tui::Style().foreground("245");
      static const tui::Style path = tui::Style().foreground("39").bold();
      parts.push_back(icon.render("📁 ") + path.render(shortenPath(cleanLine(dir), size.width() - 3)));
    }
    parts.push_back(input.view());
  }
  parts.push_back(statusLine(status));
  return tui::joinVertical(tui::kLeft, parts);
}

// A dialog waiting behind the program is announced, so the user knows to come back.
constexpr std::string_view kApprovalWaits =
    "Assistant waits for approval (shown when this ends) | ";

// The transcript, the running command's line and its screen with the cursor, and a status
// line. The command's block is left out of the transcript while it runs, so its line is
// drawn here: the user keeps seeing what runs.
std::string Model::renderCommandScreen(const std::string& viewportText, std::string_view status) {
  std::string screen = (shell && shell->emulator()) ? shell->emulator()->RenderWithCursor() : "";
  if (currentBlock) {
    std::string line = currentBlock->renderCommandLine();
    if (!line.empty()) screen = line + "\n" + screen;
  }
  std::string text = agentSession.approval().pending() ? std::string(kApprovalWaits) + std::string(status)
                                            : std::string(status);
  return InteractiveSession::view(viewportText, screen, statusLine(text));
}

std::string Model::renderREPLView(const std::string& viewportText) {
  return renderCommandScreen(viewportText, StatusLine::kREPL);
}

std::string Model::renderEmulatorModeView(const std::string& viewportText) {
  return renderCommandScreen(viewportText, StatusLine::kRunning);
}

void Model::handleWindowResize(int w, int h) {
  logger.Debug("Window resize: width={}, height={}", w, h);
  if (currentWorkDir.empty()) updateCurrentWorkDir();
  size.setWindow(w, h);
  updateSizes();
}

void Model::updateSizes() {
  if (inFullScreen()) {
    auto cols = static_cast<uint16_t>(std::max(size.width(), 40));
    auto rows = static_cast<uint16_t>(std::max(size.height(), 5));
    if (size.shellDiffers(rows, cols)) {
      logger.Info("updateSizes: Resizing PTY for full-screen mode: {}x{} -> {}x{}",
                  size.shellCols(), size.shellRows(), cols, rows);
      size.resizeShell(shell.get(), rows, cols);
    }
    return;
  }
  int available = agentSession.running() ? size.height() - 1 : size.height() - 5;
  int vw = std::max(size.width(), 40);
  int vh = std::max(available, 5);
  // A smaller window leaves the old offset short of the new bottom; a transcript that
  // followed the newest output keeps following it.
  bool following = transcript.viewport().atBottom();
  transcript.viewport().setWidth(vw);
  transcript.viewport().setHeight(vh);
  if (following) transcript.viewport().gotoBottom();
  input.setWidth(vw - 4);
  input.setHeight(agentSession.running() ? 1 : 3);

  auto cols = static_cast<uint16_t>(std::max(vw - 4, 40));
  auto rows = static_cast<uint16_t>(std::max(size.height(), 5));
  if (size.shellDiffers(rows, cols) && size.resizeShell(shell.get(), rows, cols)) {
    logger.Debug("PTY resized to: rows={}, cols={}", rows, cols);
  }
  updateViewport();
}

void Model::updateViewport() {
  transcript.markDirty();
}

// Blocks shown on the running command's own screen are left out of the transcript.
bool Model::hiddenFromTranscript(const Block& b) const {
  if (phase() == Phase::REPL && b.Status() == "interactive") return true;
  return phase() == Phase::Running && currentBlock && !session.held() &&
         b.ID() == currentBlock->ID();
}

// Refreshed when the shell shows a prompt (a cd can only take effect then), so drawing a
// frame never asks the system.
void Model::updateCurrentWorkDir() {
  if (!shell) return;
  // A nested shell with the hooks reports its own process, and its directory is its own.
  if (auto dir = shell->workDirOf(session.shellPid())) currentWorkDir = std::move(*dir);
}

std::string Model::getCurrentWorkDir() const {
  if (currentWorkDir.empty()) return "";
  // Only a whole path component: /home/userless is not under /home/user.
  std::string_view h = home;
  while (!h.empty() && h.back() == '/') h.remove_suffix(1);
  if (!h.empty() && currentWorkDir.rfind(h, 0) == 0 &&
      (currentWorkDir.size() == h.size() || currentWorkDir[h.size()] == '/')) {
    return "~" + currentWorkDir.substr(h.size());
  }
  return currentWorkDir;
}

}  // namespace tovi::ui
