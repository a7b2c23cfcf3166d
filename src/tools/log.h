// Internal: the namespace's one module logger, set through SetLogger.
#pragma once

#include <type_traits>
#include <utility>

#include "logger/logger.h"

namespace tovi::tools {

inline logger::ModuleLogger moduleLog{"tools"};

template <class... Args>
void logDebug(logger::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  moduleLog.Debug(f, std::forward<Args>(args)...);
}
template <class... Args>
void logWarn(logger::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  moduleLog.Warn(f, std::forward<Args>(args)...);
}

}  // namespace tovi::tools
