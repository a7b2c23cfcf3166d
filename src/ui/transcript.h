// The transcript: the blocks on screen, the viewport that scrolls over them, and what
// its content was last built from, so an unchanged transcript is not rendered again for
// every chunk of a running command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tui/viewport.h"
#include "ui/block.h"

namespace tovi::ui {

class Transcript {
 public:
  static constexpr size_t kMaxBlocks = 30;

  const std::vector<std::shared_ptr<Block>>& blocks() const { return blocks_; }
  int nextID() { return nextID_++; }
  // Appends; the oldest blocks go beyond the limit when trim is set.
  std::shared_ptr<Block> add(Block block, bool trim = true);
  // Drops every block but keep (when it is one of them).
  void clear(const std::shared_ptr<Block>& keep = nullptr);

  tui::Viewport& viewport() { return viewport_; }
  const tui::Viewport& viewport() const { return viewport_; }

  // Rebuilds the viewport's content from the blocks not hidden (shown elsewhere, such as
  // the running command's own screen), unless nothing it depends on changed. Stays at
  // the bottom when it was there.
  void refresh(const std::function<bool(const Block&)>& hidden);

 private:
  struct Source {
    const Block* block;
    int id;
    uint64_t version;
    const AgentProcess* process;
    uint64_t processVersion;
    bool operator==(const Source&) const = default;
  };

  std::vector<std::shared_ptr<Block>> blocks_;
  int nextID_ = 1;
  tui::Viewport viewport_;
  std::vector<Source> sources_;
  int sourceWidth_ = -1;
};

}  // namespace tovi::ui
