// Internal: the "agent" module logger shared by the files of this library.
#pragma once

#include "logger/logger.h"

namespace tovi::agent::detail {

inline logger::ModuleLogger moduleLog{"agent"};

}  // namespace tovi::agent::detail
