/*
 * Sets the base logger behind the namespace's "mcp" module logger.
 */
#include "mcp/log.h"

namespace tovi::mcp {

void SetLogger(const logger::Logger& base) {
  moduleLog.set(base);
}

}  // namespace tovi::mcp
