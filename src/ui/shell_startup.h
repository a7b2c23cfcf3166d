// The shell's start-up after the hook script was typed into it: login messages, the
// echo of the script, and prompts. The script ends with an empty line, so bash shows two
// prompts (two status signals) before it reads anything typed after the script; only
// then may a command be written.
#pragma once

#include <string>
#include <string_view>

namespace tovi::ui {

class ShellStartup {
 public:
  // The hook script was written; its output is start-up noise until the hooks report.
  void hooksSent() { installingHooks_ = true; }
  // The first status signal arrived: the hooks work.
  void hooksInstalled() { installingHooks_ = false; }
  bool installingHooks() const { return installingHooks_; }

  // Counts status signals, also one split across chunks, until two were seen.
  void feed(std::string_view chunk);
  bool ready() const { return prompts_ >= 2; }

 private:
  bool installingHooks_ = false;
  int prompts_ = 0;
  std::string tail_;  // less than a whole signal, so none is counted twice
};

}  // namespace tovi::ui
