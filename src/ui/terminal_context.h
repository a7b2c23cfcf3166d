// What the assistant is shown of the transcript: the recent shell blocks as an immutable
// snapshot published when a request starts (the request's thread never touches a Block),
// and the questions about a block ("# about block N: ...", "# ?" after a failure) with
// that block attached.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/terminal_output.h"
#include "ui/block.h"

namespace tovi::ui {

// What the interface hands the agent session for /compact: no typed line can hold a NUL.
inline constexpr std::string_view kCompactRequest{"\0/compact", 9};

class TerminalContext {
 public:
  // The most of one block's output a snapshot copies (its tail).
  static constexpr size_t kBlockOutputLimit = 128 * 1024;

  // Where a command block's command ran: the shell's directory when it was submitted.
  void noteDirectory(int blockID, std::string directory);

  // The command blocks among blocks, oldest first; unchanged blocks are not copied again.
  std::shared_ptr<const tools::TerminalSnapshot> snapshot(
      const std::vector<std::shared_ptr<Block>>& blocks);

  // A question as the user typed it (after "#"), resolved against a snapshot.
  struct Question {
    std::string shown;  // what the agent block shows
    std::string sent;   // what the model receives: the question with the block attached
    std::string error;  // not empty: the question names a block that does not exist
  };
  // "?" alone after a failed command, and "about block N: ..." for the Nth newest
  // command; anything else is sent as it is.
  static Question resolve(const std::string& text, const tools::TerminalSnapshot& snapshot);

  // The input that asks about the next older block than the one text already names
  // ("# about block 1: " first), or nullopt when text is something else the user typed.
  static std::optional<std::string> nextBlockQuestion(const std::string& text, size_t blocks);

 private:
  struct Cached {
    uint64_t version = 0;
    std::shared_ptr<const tools::TerminalBlock> block;
  };
  std::map<int, std::string> directories_;
  std::map<int, Cached> cache_;
};

}  // namespace tovi::ui
