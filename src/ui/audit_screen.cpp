// /audit: opening and closing the audit trail view.
#include "audit/trail.h"
#include "ui/model.h"

namespace tovi::ui {

void Model::showAuditView() {
  auto gate = confirmationHandler ? confirmationHandler->Gate() : nullptr;
  std::string path = gate ? gate->AuditPath() : std::string();
  if (path.empty()) {
    addInfoBlock("No audit trail: the agent is not configured");
    updateViewport();
    return;
  }
  auditView.Open(audit::readTrail(path, audit::thisHost()), path, width, height);
  focus.remove(&auditLayer);
  focus.push(&auditLayer);
  // A pending dialog still comes first.
  if (focus.contains(&confirmationLayer)) {
    focus.remove(&confirmationLayer);
    focus.push(&confirmationLayer);
  }
  updateViewport();
}

tui::KeyResult Model::auditKey(const tui::KeyMsg& key) {
  if (!auditView.Visible()) return tui::KeyResult::ignored();
  if (auditView.HandleKey(key.paste ? std::string_view() : key.name()) == "close") {
    auditView.Hide();
    focus.remove(&auditLayer);
  }
  updateViewport();
  // Every key belongs to the view while it is open.
  return tui::KeyResult::taken();
}

}  // namespace tovi::ui
