/*
 * Keeps the transcript's list of blocks bounded, and rebuilds the viewport's rows only when
 * something they were built from has changed. add appends a block and, when over kMaxBlocks, drops
 * the oldest blocks but spares agent blocks still processing. clear empties the list and can keep
 * one block. refresh records each visible block's pointer, id and version, plus its process and
 * that process's version. It compares that list and the viewport width with the last build before
 * it renders again.
 */
#include "ui/transcript.h"

#include <algorithm>

namespace tovi::ui {

std::shared_ptr<Block> Transcript::add(Block block, bool trim) {
  auto b = std::make_shared<Block>(std::move(block));
  blocks_.push_back(b);
  if (trim && blocks_.size() > kMaxBlocks) {
    // A request still waiting for its answer keeps its block, however many commands ran
    // meanwhile: the answer lands there.
    size_t excess = blocks_.size() - kMaxBlocks;
    std::vector<std::shared_ptr<Block>> kept;
    kept.reserve(blocks_.size());
    for (auto& old : blocks_) {
      bool waiting = old->Type() == BlockType::Agent && old->Status() == "processing";
      if (excess > 0 && !waiting) {
        --excess;
        continue;
      }
      kept.push_back(std::move(old));
    }
    blocks_ = std::move(kept);
  }
  return b;
}

void Transcript::clear(const std::shared_ptr<Block>& keep) {
  // keep survives only when it is already in the list, so a null pointer or one not in the list
  // leaves the transcript empty.
  bool kept = keep && std::find(blocks_.begin(), blocks_.end(), keep) != blocks_.end();
  blocks_.clear();
  if (kept) blocks_.push_back(keep);
}

void Transcript::refresh(const std::function<bool(const Block&)>& hidden) {
  std::vector<Source> sources;
  sources.reserve(blocks_.size());
  for (const auto& b : blocks_) {
    if (hidden && hidden(*b)) continue;
    const AgentProcess* process = b->Process().get();
    sources.push_back({b.get(), b->ID(), b->version(), process, process ? process->version() : 0});
  }
  // sourceWidth_ starts at -1, so the first call always builds even with no blocks.
  if (sources == sources_ && viewport_.width() == sourceWidth_) return;

  // This is read before the content is replaced, so a user scrolled up stays where they were and
  // one at the bottom keeps following.
  bool wasAtBottom = viewport_.atBottom();
  // Every block's rows, then the empty row after the last block.
  static const tui::SharedLines emptyRow = tui::makeLines("");
  std::vector<tui::SharedLines> pieces;
  for (const auto& src : sources) {
    const auto& rows = src.block->rows(viewport_.width());
    pieces.insert(pieces.end(), rows.begin(), rows.end());
  }
  pieces.push_back(emptyRow);
  viewport_.setContent(std::move(pieces));
  if (wasAtBottom) viewport_.gotoBottom();
  sources_ = std::move(sources);
  sourceWidth_ = viewport_.width();
}

}  // namespace tovi::ui
