/*
 * Turns audit failure reports into messages posted to the event loop.
 */
#include "ui/audit_notice.h"

namespace tovi::ui {

audit::FailureCallback postAuditNotices(std::shared_ptr<MessagePoster> poster) {
  return [poster](const std::string& text) { poster->post(AuditNoticeMsg{text}); };
}

}  // namespace tovi::ui
