// The part of the system prompt that tells the model what the user's terminal recently
// showed: the last few shell commands with their status, directory, time and the tail of
// their output. It sits in the system prompt rather than in the conversation because it
// describes the present, not the past: it is replaced for every request, never piles up
// in the history, is never summarised away and never reaches the saved session.
#pragma once

#include <cstddef>
#include <string>

#include "tools/terminal_output.h"

namespace tovi::prompt {

// The most the section takes, headings and commands included.
inline constexpr size_t kTerminalContextBytes = 8 * 1024;

// Empty when blocks is 0 or no command has run. Commands oldest first, each output cut to
// its tail so that the whole stays within maxBytes.
std::string formatTerminalContext(const tools::TerminalSnapshot& snapshot, int blocks,
                                  size_t maxBytes = kTerminalContextBytes);

// The most of one block's output attached to a question about it.
inline constexpr size_t kAttachedBlockBytes = 6 * 1024;

// A block attached to the user's question: number counts from the newest (1).
std::string formatAttachedBlock(const tools::TerminalBlock& block, int number,
                                size_t maxBytes = kAttachedBlockBytes);

}  // namespace tovi::prompt
