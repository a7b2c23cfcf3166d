// Carries a nested reasoning loop's events through a tool's stream callback.
#pragma once

#include "agent/executor/executor.h"
#include "tools/registry.h"

namespace tovi::callback {

// Type = the event type's name ("unknown" for an unnamed value); the rest copied,
// with the given metadata.
tools::ToolStreamEvent ToToolStreamEvent(const executor::StreamEvent& event,
                                         const tools::Params& metadata);

// Empty when callback is empty.
executor::StreamCallback WrapToolStreamCallback(const tools::ToolStreamCallback& callback,
                                                const tools::Params& metadata);

}  // namespace tovi::callback
