#include "mcp/log.h"

namespace tovi::mcp {

logger::ModuleLogger& moduleLogger() {
  static logger::ModuleLogger log("mcp", false);
  return log;
}

void SetLogger(const logger::Logger& base) {
  moduleLogger().Set(base);
}

}  // namespace tovi::mcp
