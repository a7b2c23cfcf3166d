// Stored conversations in the model: a fresh session per run, saving after each answer,
// the session commands, and the history view that loads or deletes sessions.
#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "ui/model.h"
#include "ui/output_text.h"

namespace tovi::ui {

void Model::restoreSession() {
  if (!sessionManager) return;
  session::Session s = sessionManager->NewSession();
  logger.Info("Started new session: {}", s.ID);
  if (agent) {
    if (Error err = agent->ClearHistory())
      logger.Warn("Clearing agent history failed: {}", err.message());
  }
}

void Model::saveSession() {
  if (!sessionManager) return;
  if (agent) {
    auto history = agent->GetHistory(false);
    logger.Debug("saveSession: agent raw history has {} messages", history.size());
    if (!history.empty()) {
      logger.Debug("saveSession: setting {} messages to session", history.size());
      sessionManager->SetMessages(std::move(history));
    } else {
      logger.Debug("saveSession: agent history is empty, not updating session messages");
    }
  }
  // Writing a long conversation takes a while; the interface goes on meanwhile, and a
  // failure comes back as a message.
  agentSession.save([store = sessionManager.get(), id = sessionManager->GetCurrentSessionID(),
                     poster = agentSession.poster(), log = logger] {
    if (Error err = store->SaveSession(id)) {
      log.Error("Failed to save session: {}", err.message());
      poster->post(SessionSaveFailedMsg{err});
    } else {
      log.Debug("Session saved");
    }
  });
}

void Model::handleSessionSaveFailed(const SessionSaveFailedMsg& failed) {
  // Unsaved answers are lost at exit unless the user learns in time to make room.
  addInfoBlock("\u274c Failed to save session: " + failed.Err.message());
  updateViewport();
}

void Model::newSession() {
  if (!sessionManager) return;
  logger.Info("newSession: starting new session creation");
  saveSession();
  session::Session s = sessionManager->NewSession();
  logger.Info("newSession: created new session: {}", s.ID);
  if (agent) {
    if (Error err = agent->ClearHistory()) {
      logger.Warn("Clearing agent history failed: {}", err.message());
    } else {
      logger.Debug("newSession: cleared agent history");
    }
  }
  addInfoBlock("\u2728 Started new session");
  updateViewport();
}

void Model::loadSession(const std::string& id) {
  if (!sessionManager) return;
  saveSession();
  auto loaded = sessionManager->LoadSession(id);
  if (!loaded.ok()) {
    logger.Error("Failed to load session: {}", loaded.error().message());
    addInfoBlock("\u274c Failed to load session: " + loaded.error().message());
    updateViewport();
    return;
  }
  const session::Session& s = *loaded;
  if (agent) {
    if (Error err = agent->ClearHistory())
      logger.Warn("Clearing agent history failed: {}", err.message());
    if (!s.Messages.empty()) {
      if (Error err = agent->SetHistory(s.Messages)) {
        logger.Warn("Restoring agent history failed: {}", err.message());
      } else {
        logger.Debug("Restored {} messages to agent history", s.Messages.size());
      }
    }
  }
  logger.Info("Loaded session: {} ({})", s.ID, s.Title);
  addInfoBlock("\U0001f4c2 Loaded session: " + s.Title);
  renderSessionMessages(s.Messages, s.UpdatedAt);
  updateViewport();
}

void Model::deleteSession(const std::string& id) {
  if (!sessionManager) return;
  if (Error err = sessionManager->DeleteSession(id)) {
    logger.Error("Failed to delete session: {}", err.message());
  } else {
    logger.Info("Deleted session: {}", id);
  }
}

void Model::deleteAllSessions() {
  if (!sessionManager) return;
  if (Error err = sessionManager->DeleteAllSessions()) {
    logger.Error("Failed to delete all sessions: {}", err.message());
    addInfoBlock("\u274c Failed to delete sessions: " + err.message());
  } else {
    sessionManager->NewSession();
    if (agent) {
      if (Error e = agent->ClearHistory())
        logger.Warn("Clearing agent history failed: {}", e.message());
    }
    logger.Info("Deleted all sessions");
    addInfoBlock("\U0001f5d1 Deleted all sessions");
  }
  updateViewport();
}

// A question counts as answered only when its last turn is the model's text without a
// tool call: a request cancelled (or failed) after a thought or a tool's result leaves
// that text behind, and it is not an answer.
void Model::renderSessionMessages(const std::vector<llm::Content>& messages,
                                  session::TimePoint storedAt) {
  if (messages.empty()) return;
  logger.Debug("Rendering {} session messages", messages.size());
  std::optional<std::string> question;
  std::vector<std::string> answers;
  bool answered = false;
  auto emit = [&] {
    if (!question) return;
    Block b = NewAgentBlock(transcript.nextID(), *question);
    b.setProcess(nullptr);
    // The stored conversation keeps no time per turn; the time it was saved is the
    // nearest true one.
    b.setTimestamp(std::chrono::time_point_cast<SystemTime::duration>(storedAt));
    if (answered && !answers.empty()) {
      b.SetOutput(cleanOutput(answers.back()));
      b.MarkCompleted(0);
    } else {
      b.SetOutput("\u26a0\ufe0f Task cancelled by user");
      b.setStatus("cancelled");
    }
    transcript.add(std::move(b), false);
    question.reset();
  };
  for (const auto& m : messages) {
    if (m.Role == "user") {
      std::string text;
      for (const auto& p : m.Parts) {
        if (!p.Text.empty()) {
          text = text::trimSpace(p.Text);
          break;
        }
      }
      // Stored text is outside input by now: whatever it holds is shown, never acted on.
      text = cleanOutput(text);
      if (text.empty()) {
        // A tool's result: the model has yet to answer it.
        answered = false;
        continue;
      }
      emit();
      question = std::move(text);
      answers.clear();
      answered = false;
    } else if (m.Role == "model" || m.Role == "assistant") {
      std::string answer;
      bool calls = false;
      for (const auto& p : m.Parts) {
        if (!p.Text.empty() && !text::trimSpace(p.Text).empty()) answer = p.Text;
        calls = calls || p.FunctionCall.has_value();
      }
      answered = !answer.empty() && !calls;
      if (!answer.empty()) answers.push_back(std::move(answer));
    }
  }
  emit();
  logger.Debug("Rendered {} blocks from session messages", transcript.blocks().size());
}

void Model::showHistoryView() {
  if (!sessionManager) {
    addInfoBlock("Session manager not available");
    updateViewport();
    return;
  }
  historyView.open(sessionManager->ListSessions(), sessionManager->GetCurrentSessionID(),
                   size.width(), size.height() - 4);
  keys.raise(Keys::Overlay::History);
  // A pending dialog still comes first.
  if (keys.raised(Keys::Overlay::Confirmation)) {
    keys.raise(Keys::Overlay::Confirmation);
  }
  updateViewport();
}

void Model::hideHistoryView() {
  historyView.hide();
  keys.lower(Keys::Overlay::History);
}

tui::KeyResult Model::historyKey(const tui::KeyMsg& key) {
  if (!historyView.visible()) return tui::KeyResult::ignored();
  std::string action = historyView.HandleKey(key.paste ? std::string_view() : key.name());
  if (action == "close") {
    hideHistoryView();
  } else if (action == "select") {
    const session::SessionSummary* s = historyView.selected();
    std::string id = s ? s->ID : std::string();
    hideHistoryView();
    if (!id.empty()) loadSession(id);
  } else if (action == "delete") {
    if (const session::SessionSummary* s = historyView.selected()) deleteSession(s->ID);
    historyView.refill(sessionManager->ListSessions(), sessionManager->GetCurrentSessionID());
  } else if (action == "delete_all") {
    deleteAllSessions();
    hideHistoryView();
  }
  updateViewport();
  // Every key belongs to the view while it is open (Ctrl+C included).
  return tui::KeyResult::taken();
}

std::string Model::renderHistoryView() {
  std::string rendered = historyView.Render();
  auto lines = text::splitLines(rendered);
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, text::displayWidth(l));
  int left = std::max((size.width() - widest) / 2, 0);
  int top = std::max((size.height() - static_cast<int>(lines.size())) / 2, 0);
  std::string out(static_cast<size_t>(top), '\n');
  std::string pad(static_cast<size_t>(left), ' ');
  for (const auto& l : lines) out += pad + l + "\n";
  return out;
}

}  // namespace tovi::ui
