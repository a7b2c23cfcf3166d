// The bytes a terminal would send for a key, for handing keys to a program that runs
// in the shell instead of to the input editor.
#pragma once

#include <string>
#include <string_view>

#include "tui/messages.h"

namespace tovi::ui {

// The bytes an xterm sends for the key; empty means write nothing. Every key is passed
// on, whichever way the program is shown: what the interface keeps for itself is decided
// before a key gets here. bracketedPaste: the program asked for pastes to be marked
// (ESC [ ? 2004 h), so a paste arrives between ESC [ 200 ~ and ESC [ 201 ~.
std::string keyBytes(const tui::KeyMsg& key, bool bracketedPaste = false);

// True for a key name that is really a piece of a terminal's answer to a colour query
// (the key reader split it into key events), which must not be typed into a program.
bool isOSCResponse(std::string_view name);

}  // namespace tovi::ui
