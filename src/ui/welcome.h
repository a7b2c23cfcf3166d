// The first entry of the transcript: what the assistant has available, or why it is
// missing and how to fix that.
#pragma once

#include <string>

#include "base/error.h"

namespace tovi::ui {

// The welcome text when no assistant is running.
std::string GenerateWelcomeMessage();
std::string generateBasicWelcome();
// Explains why the assistant could not be built; a configuration problem is shown with
// its details and suggested fix.
std::string GenerateConfigErrorWelcome(const Error& err);
std::string generateQuickStartSection();

}  // namespace tovi::ui
