// Layout and drawing of the normal view, and the size arithmetic that keeps the
// transcript, the editor and the shell's terminal consistent with the window.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tui/style.h"
#include "ui/model.h"

namespace tovi::ui {

namespace {

const tui::Style& statusStyle() {
  static const tui::Style s = tui::Style().foreground("241").background("234");
  return s;
}

}  // namespace

std::string Model::statusLine(const std::string& text) const {
  return statusStyle().width(width).render(text);
}

std::string Model::renderNormalView() {
  std::string viewportText = viewport.view();
  if (interactiveMode == InteractiveMode::REPL) return renderREPLView(viewportText);
  if (emulatorMode && currentBlock) return renderEmulatorModeView(viewportText);

  std::string status;
  if (mouseSelectionMode) {
    status =
        "📋 Selection Mode | Select text with mouse, then Ctrl+Shift+C to copy | Ctrl+S: Exit "
        "selection mode";
  } else if (isAgentProcessing) {
    status = "🤖 Agent Processing... | Ctrl+C: Cancel task";
  } else if (agentMode) {
    status = "Agent Mode | Ctrl+A: Command | Ctrl+E: Expand | /help: Commands | Ctrl+C: Quit";
  } else {
    status = "Command Mode | Ctrl+A: Agent | /help: Commands | # prefix for agent | Ctrl+C: Quit";
  }

  std::vector<std::string> parts{viewportText};
  if (!isAgentProcessing) {
    std::string dir = getCurrentWorkDir();
    if (!dir.empty()) {
      static const tui::Style icon = tui::Style().foreground("245");
      static const tui::Style path = tui::Style().foreground("39").bold();
      parts.push_back(icon.render("📁 ") + path.render(dir));
    }
    parts.push_back(input.view());
  }
  parts.push_back(statusLine(status));
  return tui::joinVertical(tui::kLeft, parts);
}

// The transcript, the running command's screen with its cursor, and a status line.
std::string Model::renderCommandScreen(const std::string& viewportText, const std::string& status) {
  std::string screen = (pty && pty->Emulator()) ? pty->Emulator()->RenderWithCursor() : "";
  return tui::joinVertical(tui::kLeft, {viewportText, screen, statusLine(status)});
}

std::string Model::renderREPLView(const std::string& viewportText) {
  return renderCommandScreen(viewportText, "Running... | Ctrl+D: Exit | Ctrl+C: Interrupt");
}

std::string Model::renderEmulatorModeView(const std::string& viewportText) {
  return renderCommandScreen(viewportText, "Running... | Ctrl+C: Interrupt");
}

void Model::handleWindowResize(int w, int h) {
  logger.Debug("Window resize: width={}, height={}", w, h);
  width = w;
  height = h;
  lastRenderedWidth = w;
  lastRenderedHeight = h;
  updateSizes();
}

void Model::updateSizes() {
  if (interactiveMode == InteractiveMode::FullScreen) {
    auto cols = static_cast<uint16_t>(std::max(width, 40));
    auto rows = static_cast<uint16_t>(std::max(height, 5));
    if (cols != lastPtyCols || rows != lastPtyRows) {
      logger.Info("updateSizes: Resizing PTY for full-screen mode: {}x{} -> {}x{}", lastPtyCols,
                  lastPtyRows, cols, rows);
      if (pty && !pty->Resize(rows, cols)) {
        lastPtyCols = cols;
        lastPtyRows = rows;
      }
    }
    return;
  }
  int available = isAgentProcessing ? height - 1 : height - 5;
  int vw = std::max(width, 40);
  int vh = std::max(available, 5);
  viewport.setWidth(vw);
  viewport.setHeight(vh);
  input.setWidth(vw - 4);
  input.setHeight(isAgentProcessing ? 1 : 3);

  auto cols = static_cast<uint16_t>(std::max(vw - 4, 40));
  auto rows = static_cast<uint16_t>(std::max(height, 5));
  if ((cols != lastPtyCols || rows != lastPtyRows) && pty && !pty->Resize(rows, cols)) {
    lastPtyCols = cols;
    lastPtyRows = rows;
    logger.Debug("PTY resized to: rows={}, cols={}", rows, cols);
  }
  updateViewport();
}

void Model::updateViewport() {
  std::vector<ViewportSource> sources;
  sources.reserve(blocks.size());
  for (const auto& b : blocks) {
    if (interactiveMode == InteractiveMode::REPL && b->Status() == "interactive") continue;
    if (emulatorMode && currentBlock && b->ID() == currentBlock->ID()) continue;
    const AgentProcess* process = b->Process().get();
    sources.push_back({b.get(), b->ID(), b->Version(), process, process ? process->version() : 0});
  }
  if (sources == viewportSources && viewport.width() == viewportSourceWidth) return;

  bool wasAtBottom = viewport.atBottom();
  std::string content;
  for (const auto& src : sources) {
    content += src.block->Render(viewport.width());
    content += '\n';
  }
  viewport.setContent(content);
  if (wasAtBottom) viewport.gotoBottom();
  viewportSources = std::move(sources);
  viewportSourceWidth = viewport.width();
}

std::optional<std::string> Model::shellWorkDir() const {
  if (!pty || pty->Pid() <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pty->Pid()) + "/cwd", ec);
  if (ec) return std::nullopt;
  return target.string();
}

void Model::updateCurrentWorkDir() {
  if (auto dir = shellWorkDir()) currentWorkDir = std::move(*dir);
}

std::string Model::getCurrentWorkDir() {
  updateCurrentWorkDir();
  if (currentWorkDir.empty()) return "";
  const char* home = std::getenv("HOME");
  if (home && *home && currentWorkDir.rfind(home, 0) == 0) {
    return "~" + currentWorkDir.substr(std::string(home).size());
  }
  return currentWorkDir;
}

}  // namespace tovi::ui
