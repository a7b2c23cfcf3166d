// The namespace's logger. Nothing here may log a configured header value or an
// environment value of a server: they can carry credentials.
#pragma once

#include "logger/logger.h"

namespace tovi::mcp {

// Replaces the logger of this namespace (module "mcp").
void SetLogger(const logger::Logger& base);

inline logger::ModuleLogger moduleLog{"mcp"};

}  // namespace tovi::mcp
