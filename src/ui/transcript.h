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

  // The viewport, brought up to date first when the transcript follows its blocks.
  tui::Viewport& viewport() {
    if (dirty_ && follow_) {
      dirty_ = false;
      refresh(follow_);
    }
    return viewport_;
  }

  // Rebuilds the viewport's content from the blocks not hidden (shown elsewhere, such as
  // the running command's own screen), unless nothing it depends on changed. Stays at
  // the bottom when it was there.
  void refresh(const std::function<bool(const Block&)>& hidden);
  // From now on the viewport is rebuilt, with hidden, the next time it is looked at after
  // markDirty: at most once a frame however much output came in between.
  void follow(std::function<bool(const Block&)> hidden) { follow_ = std::move(hidden); }
  void markDirty() { dirty_ = true; }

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
  std::function<bool(const Block&)> follow_;
  bool dirty_ = false;
};

}  // namespace tovi::ui
