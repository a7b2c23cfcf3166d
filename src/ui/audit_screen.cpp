// /audit: opening and closing the audit trail view.
#include "audit/trail.h"
#include "ui/model.h"

namespace tovi::ui {

void Model::showAuditView() {
  auto handler = agentSession.approval().handler();
  auto gate = handler ? handler->gate() : nullptr;
  std::string path = gate ? gate->auditPath() : std::string();
  if (path.empty()) {
    addInfoBlock("No audit trail: the agent is not configured");
    updateViewport();
    return;
  }
  auditView.open(audit::readTrail(path, audit::thisHost()), path, size.width(), size.height());
  keys.raise(Keys::Overlay::Audit);
  // A pending dialog still comes first.
  if (keys.raised(Keys::Overlay::Confirmation)) keys.raise(Keys::Overlay::Confirmation);
  updateViewport();
}

tui::KeyResult Model::auditKey(const tui::KeyMsg& key) {
  if (!auditView.visible()) return tui::KeyResult::ignored();
  if (auditView.HandleKey(key.paste ? std::string_view() : key.name()) == "close") {
    auditView.hide();
    keys.lower(Keys::Overlay::Audit);
  }
  updateViewport();
  // Every key belongs to the view while it is open.
  return tui::KeyResult::taken();
}

}  // namespace tovi::ui
