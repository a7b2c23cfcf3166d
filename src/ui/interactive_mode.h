// How a running command is being shown: in the transcript, in the emulator view below
// it (REPL), or with the real terminal handed over to it (full-screen).
#pragma once

namespace tovi::ui {

// The value 1 is deliberately unused; the numbers match the ones written to the log.
enum class InteractiveMode { None = 0, REPL = 2, FullScreen = 3 };

}  // namespace tovi::ui
