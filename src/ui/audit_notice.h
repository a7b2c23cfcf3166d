// The audit trail's failures, shown once as an info line: the auditor reports from the
// thread that runs the tool call, so the text reaches the model as a message.
#pragma once

#include <memory>
#include <string>

#include "audit/auditor.h"
#include "ui/agent_flow.h"

namespace tovi::ui {

struct AuditNoticeMsg {
  std::string Text;
};

audit::FailureCallback postAuditNotices(std::shared_ptr<MessagePoster> poster);

}  // namespace tovi::ui
