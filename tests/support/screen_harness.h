// Runs a program on a pseudo-terminal of a given size and reads its screen through
// libvterm, so end-to-end tests assert what a person would see. A reader thread feeds
// everything the program writes into the screen; tests type bytes or named keys and
// wait for texts to appear, never for a fixed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tovi::testing {

struct ScreenOptions {
  // args[0] is a path, or a name looked up on the program's PATH.
  std::vector<std::string> args;
  // The whole environment as NAME=value; nullopt = ours.
  std::optional<std::vector<std::string>> env;
  // Entries that replace same-named ones. TERM is xterm-256color, since the screen behaves
  // like one, unless set here or in env.
  std::vector<std::string> extraEnv;
  std::string dir;  // working directory; empty = ours
  int cols = 80;
  int rows = 24;
  // Answer the program's terminal queries (cursor position, device attributes) as a
  // real terminal would.
  bool answerQueries = true;
};

class ScreenHarness {
 public:
  static Result<std::unique_ptr<ScreenHarness>> start(const ScreenOptions& opts);
  // Kills the program's process group when it still runs, reaps it and stops the reader.
  ~ScreenHarness();
  ScreenHarness(const ScreenHarness&) = delete;
  ScreenHarness& operator=(const ScreenHarness&) = delete;

  pid_t pid() const;

  // Writes bytes as typed; false when the terminal is gone.
  bool type(std::string_view bytes);
  // Writes the xterm bytes of a key: "enter", "tab", "shift+tab", "backspace", "esc",
  // "space", "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "insert",
  // "delete", "f1".."f12", "ctrl+a".."ctrl+z", "ctrl+up"/"down"/"left"/"right"/"home"/
  // "end", "alt+<char>". False for an unknown name or when the terminal is gone.
  bool key(std::string_view name);
  // New window size; the kernel delivers SIGWINCH to the program.
  bool resize(int cols, int rows);
  bool kill(int sig);

  // Every row without trailing blanks, joined by line feeds.
  std::string screenText() const;
  std::string rowText(int row) const;
  std::pair<int, int> cursor() const;  // column, row
  // Everything the program wrote (the most recent 16 MiB when it wrote more).
  std::string rawOutput() const;

  // True once text is a substring of a settled screen (the frame that shows it has been
  // read in full); false when the timeout passes first.
  bool waitFor(std::string_view text, std::chrono::milliseconds timeout);
  // Until one of the texts is on the screen, for things that may come in either order.
  bool waitForAny(const std::vector<std::string>& texts, std::chrono::milliseconds timeout);
  // The wait status once the program has ended and its output has been read in full.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // The bytes key() writes for name; nullopt when unknown.
  static std::optional<std::string> keyBytes(std::string_view name);

 private:
  struct State;
  explicit ScreenHarness(std::unique_ptr<State> state);
  template <class Pred>
  bool waitSettled(Pred found, std::chrono::milliseconds timeout);
  std::unique_ptr<State> s_;
};

}  // namespace tovi::testing
