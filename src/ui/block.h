// One entry of the transcript: a shell command with its output and status, an agent
// request with its reasoning, or an informational text. A block keeps its last
// rendering and reuses it until the block, its reasoning process or the width change,
// so new output of one command does not redraw all earlier ones.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tui/text_lines.h"
#include "ui/agent_process.h"
#include "ui/bounded_text.h"

namespace tovi::ui {

enum class BlockType { Command = 0, Agent = 1, Info = 2 };

class Block {
 public:
  Block(int id, BlockType type, std::string prompt, std::string input, std::string status);

  int ID() const { return id_; }
  BlockType Type() const { return type_; }
  SystemTime Timestamp() const { return timestamp_; }
  const std::string& Prompt() const { return prompt_; }
  const std::string& Input() const { return input_; }
  // The output; when earlier output was dropped to stay within the bound, the first line
  // says how much.
  std::string Output() const { return output_.str(); }
  bool hasOutput() const { return !output_.empty(); }
  size_t droppedOutputBytes() const { return output_.droppedBytes(); }
  const std::string& Status() const { return status_; }
  int ExitCode() const { return exitCode_; }
  // The agent's recorded steps; null for other blocks. Changes made through the pointer
  // are noticed by the process's version.
  const std::shared_ptr<AgentProcess>& Process() const { return process_; }

  void setStatus(std::string status);
  void setPrompt(std::string prompt);
  void setProcess(std::shared_ptr<AgentProcess> process);
  void MarkCompleted(int exitCode);
  void MarkError();
  void AppendOutput(std::string_view text);
  void SetOutput(std::string_view text);
  // Overrides the creation time (tests, restored sessions).
  void setTimestamp(SystemTime t);

  // The block's rows at a width, in pieces that stay valid (and shared) after the block
  // changes; kept until the block, its process or the width change.
  const std::vector<tui::SharedLines>& rows(int width) const;
  // The same rows as one string.
  std::string Render(int width) const;
  // The prompt and the command as the block shows them; empty when it has neither.
  std::string renderCommandLine() const;
  // Changes whenever the block itself changes; with the process's own version it tells
  // whether a rendering is still current.
  uint64_t version() const { return version_; }

 private:
  std::vector<tui::SharedLines> renderUncached(int width) const;
  void changed() {
    cacheValid_ = false;
    ++version_;
  }

  int id_;
  BlockType type_;
  SystemTime timestamp_;
  std::string prompt_;
  std::string input_;
  BoundedText output_;
  std::string status_;
  int exitCode_ = 0;
  std::shared_ptr<AgentProcess> process_;

  uint64_t version_ = 0;
  mutable bool cacheValid_ = false;
  mutable int cacheWidth_ = 0;
  mutable uint64_t cacheProcessVersion_ = 0;
  mutable std::vector<tui::SharedLines> cache_;
};

Block NewCommandBlock(int id, std::string prompt, std::string input);
Block NewAgentBlock(int id, std::string input);
Block NewInfoBlock(int id, std::string text);

// Splits a line into pieces of at most max columns; escape sequences cost nothing and
// stay in the piece where they occur, wide characters are never split.
std::vector<std::string> wrapLineWithANSI(std::string_view line, int max);

}  // namespace tovi::ui
