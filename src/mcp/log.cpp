#include "mcp/log.h"

namespace tovi::mcp {

void SetLogger(const logger::Logger& base) {
  moduleLog.Set(base);
}

}  // namespace tovi::mcp
