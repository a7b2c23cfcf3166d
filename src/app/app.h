// The composition root: sets up the debug log, reads the configuration once, starts the
// shell and hands the interface everything it works with.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "ui/model.h"

namespace tovi::app {

// Fails only when the log file cannot be opened ("failed to initialize default file
// logger: ...") or the shell cannot be started ("failed to create PTY: ...").
Result<std::unique_ptr<ui::Model>> assemble(const std::string& logPath,
                                            const std::string& configPath);

}  // namespace tovi::app
