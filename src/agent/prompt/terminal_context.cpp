/*
 * Turns recorded shell commands into prompt text, either a section covering the most recent few or
 * one block attached to a question. Commands are cut at a character boundary. Each output loses
 * its trailing newlines and is cut from the front to a byte budget, at a line start where one is
 * near. The shown text is fenced with more backticks than it contains.
 */
#include "agent/prompt/terminal_context.h"

#include <algorithm>

#include <fmt/format.h>

namespace tovi::prompt {

namespace {

// The longest command shown before it is cut and marked with an ellipsis.
constexpr size_t kMaxCommandBytes = 400;

// At a character boundary, at most max bytes from the end; at a line start when one is
// near, so the model never sees half a line at the top.
std::string tailOf(const std::string& text, size_t max, bool* cut) {
  *cut = text.size() > max;
  if (!*cut) return text;
  // Example: 1000 bytes with max 300 start at byte 700. Any UTF-8 continuation bytes are skipped,
  // and if a newline falls at 750 (less than 150 past the start) the tail begins at 751, giving
  // 249 bytes. A max of 0 gives an empty tail.
  size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  size_t nl = text.find('\n', start);
  if (nl != std::string::npos && nl + 1 < text.size() && nl - start < max / 2) start = nl + 1;
  return text.substr(start);
}

// Cuts at 400 bytes, backing off over continuation bytes so no multi-byte character is split.
// Reading command[400] is in range, since the command is longer than that.
std::string commandText(const std::string& command) {
  if (command.size() <= kMaxCommandBytes) return command;
  size_t end = kMaxCommandBytes;
  while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80) --end;
  return command.substr(0, end) + " …";
}

// A fence longer than any run of backticks in the text, so output cannot close it.
std::string fenceFor(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace

std::string formatTerminalContext(const tools::TerminalSnapshot& snapshot, int blocks,
                                  size_t maxBytes) {
  if (blocks <= 0 || snapshot.Blocks.empty()) return "";
  size_t count = std::min(static_cast<size_t>(blocks), snapshot.Blocks.size());
  std::string out =
      "## Recent Terminal Activity\n\n"
      "The user works in a shell in this same terminal. These are the last commands they "
      "ran, oldest first, with the end of each command's output as they saw it. When the "
      "user asks about \"that error\" or \"the last command\", they mean these. Block 1 is "
      "the newest; call `read_terminal_output` with a block number to read more of its "
      "output.\n\n";
  std::vector<std::string> headers;
  // Each header is counted plus an estimated 96 bytes for its fences and note. Output space is
  // whatever of maxBytes is left, or nothing once the headers alone exceed it.
  size_t headerBytes = out.size();
  for (size_t i = 0; i < count; ++i) {
    const auto& b = *snapshot.Blocks[snapshot.Blocks.size() - count + i];
    // Blocks come from the end of the snapshot, so the oldest shown gets the highest number and
    // the newest gets 1.
    size_t number = count - i;
    headers.push_back(fmt::format(
        "### Block {}: `{}`\n- Status: {}\n- Directory: {}\n- Ran at: {}\n", number,
        commandText(b.Command), tools::blockStatusText(b),
        b.Directory.empty() ? "unknown" : b.Directory, tools::formatBlockTime(b.Time)));
    headerBytes += headers.back().size() + 96;  // fences and the trimming note
  }
  size_t remaining = maxBytes > headerBytes ? maxBytes - headerBytes : 0;
  // Oldest first, each taking an equal share of what is left: room a short output does
  // not use passes to the newer commands, which matter most.
  for (size_t i = 0; i < count; ++i) {
    const auto& b = *snapshot.Blocks[snapshot.Blocks.size() - count + i];
    out += headers[i];
    // Example: 6000 bytes over three blocks gives the oldest 2000. If it uses 500, the next gets
    // 5500/2 = 2750, and the newest gets all that remains.
    size_t share = remaining / (count - i);
    std::string output = b.Output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty()) {
      out += "- Output: none\n\n";
      continue;
    }
    bool cut = false;
    std::string tail = tailOf(output, share, &cut);
    remaining -= std::min(remaining, tail.size());
    // A zero share leaves an empty tail; only the output's size is reported then.
    if (tail.empty()) {
      out += fmt::format("- Output: {} bytes, not shown here\n\n", output.size());
      continue;
    }
    if (cut) out += fmt::format("- Output: the last {} of {} bytes\n", tail.size(), output.size());
    std::string fence = fenceFor(tail);
    out += fmt::format("{}\n{}\n{}\n\n", fence, tail, fence);
  }
  return out;
}

std::string formatAttachedBlock(const tools::TerminalBlock& block, int number,
                                size_t maxBytes) {
  // The same treatment for one block, with the single budget going entirely to its output and the
  // note pointing to read_terminal_output for the cut part.
  std::string out = fmt::format(
      "[Attached: terminal block {}]\n$ {}\nStatus: {}; directory: {}; ran at: {}\n", number,
      commandText(block.Command), tools::blockStatusText(block),
      block.Directory.empty() ? "unknown" : block.Directory, tools::formatBlockTime(block.Time));
  std::string output = block.Output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return out + "Output: none\n";
  bool cut = false;
  std::string tail = tailOf(output, maxBytes, &cut);
  if (cut) {
    out += fmt::format("Output (the last {} of {} bytes; read_terminal_output has the rest):\n",
                       tail.size(), output.size());
  } else {
    out += "Output:\n";
  }
  std::string fence = fenceFor(tail);
  return out + fmt::format("{}\n{}\n{}\n", fence, tail, fence);
}

}  // namespace tovi::prompt
