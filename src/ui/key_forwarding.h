// The bytes a terminal would send for a key, for handing keys to a program that runs
// in the shell instead of to the input editor.
#pragma once

#include <string>
#include <string_view>

#include "tui/messages.h"

namespace tovi::ui {

// Who receives the key; each passes on a different set of special keys.
enum class ForwardTarget { RunningCommand, REPL, FullScreen };

// The bytes to write to the shell for the key; empty means write nothing.
std::string keyBytes(const tui::KeyMsg& key, ForwardTarget target);

// True for a key name that is really a piece of a terminal's answer to a colour query
// (the key reader split it into key events), which must not be typed into a program.
bool isOSCResponse(std::string_view name);

}  // namespace tovi::ui
