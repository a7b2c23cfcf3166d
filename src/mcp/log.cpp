#include "mcp/log.h"

namespace tovi::mcp {

logger::ModuleLogger& moduleLogger() {
  static logger::ModuleLogger log("mcp");  // follows the default logger set up at start
  return log;
}

void SetLogger(const logger::Logger& base) {
  moduleLogger().Set(base);
}

}  // namespace tovi::mcp
