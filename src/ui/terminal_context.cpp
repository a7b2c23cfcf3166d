/*
 * Gives the agent a copy of the transcript's command blocks and turns the user's short questions
 * about them into full ones. snapshot reuses a block's copy while its version is unchanged and
 * forgets copies and directories of blocks gone from the list; resolve and nextBlockQuestion
 * number blocks from the newest, block 1 being the last in the list.
 */
#include "ui/terminal_context.h"

#include <fmt/format.h>

#include <re2/re2.h>

#include "agent/prompt/terminal_context.h"
#include "base/text.h"
#include "ui/output_text.h"

namespace tovi::ui {

namespace {

constexpr const char* kWhyFailed = "why did the last command fail?";

const RE2& aboutBlockPattern() {
  // Case-insensitive and anchored at the start; at most six digits, so the number always fits an
  // int.
  static const RE2* re = new RE2(R"((?i)^about block (\d{1,6}):\s*)");
  return *re;
}

std::string tailOf(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // Keeps the last max bytes, moved forward past UTF-8 continuation bytes; the notice counts what
  // was left out, e.g. 5,000 bytes with max 4,096 notes 904.
  size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return fmt::format("[... {} earlier bytes not kept ...]\n", start) + text.substr(start);
}

}  // namespace

void TerminalContext::noteDirectory(int blockID, std::string directory) {
  directories_[blockID] = std::move(directory);
}

std::shared_ptr<const tools::TerminalSnapshot> TerminalContext::snapshot(
    const std::vector<std::shared_ptr<Block>>& blocks) {
  auto snap = std::make_shared<tools::TerminalSnapshot>();
  std::map<int, Cached> cache;
  for (const auto& b : blocks) {
    if (!b || b->Type() != BlockType::Command) continue;
    auto dir = directories_.find(b->ID());
    auto hit = cache_.find(b->ID());
    // A copy is reused only while the block's version matches, so a changed block is copied again.
    if (hit != cache_.end() && hit->second.version == b->version()) {
      cache[b->ID()] = hit->second;
      snap->Blocks.push_back(hit->second.block);
      continue;
    }
    auto copy = std::make_shared<tools::TerminalBlock>();
    copy->Command = b->Input();
    copy->Directory = dir != directories_.end() ? dir->second : std::string();
    copy->Time = b->Timestamp();
    copy->Finished = b->Status() == "completed";
    copy->ExitCode = b->ExitCode();
    // Colours mean nothing to the model; what it reads is the text the user saw.
    copy->Output = text::stripANSI(cleanOutput(tailOf(b->Output(), kBlockOutputLimit)));
    cache[b->ID()] = Cached{b->version(), copy};
    snap->Blocks.push_back(std::move(copy));
  }
  // Blocks that left the transcript are forgotten with it.
  cache_ = std::move(cache);
  if (!blocks.empty() && blocks.front()) {
    // Erases directories noted for IDs below the first block's ID; those for later IDs stay even
    // if their block is absent.
    directories_.erase(directories_.begin(), directories_.lower_bound(blocks.front()->ID()));
  }
  return snap;
}

TerminalContext::Question TerminalContext::resolve(const std::string& text,
                                                   const tools::TerminalSnapshot& snapshot) {
  Question q{text, text, {}};
  const auto& blocks = snapshot.Blocks;
  if (text == "?") {
    if (blocks.empty()) return q;
    const auto& last = *blocks.back();
    // "?" is only rewritten when the newest block finished with a non-zero code; otherwise it is
    // sent as typed.
    if (!last.Finished || last.ExitCode == 0) return q;
    q.shown = kWhyFailed;
    q.sent = std::string(kWhyFailed) + "\n\n" + prompt::formatAttachedBlock(last, 1);
    return q;
  }
  int number = 0;
  if (!RE2::PartialMatch(text, aboutBlockPattern(), &number)) return q;
  if (number < 1 || static_cast<size_t>(number) > blocks.size()) {
    q.error = blocks.empty()
                  ? "There are no command blocks to ask about yet."
                  : fmt::format("There is no command block {}: block 1 is the newest command, "
                                "block {} the oldest on screen.",
                                number, blocks.size());
    return q;
  }
  // Counts from the back: with five blocks, block 2 is at index 3.
  const auto& block = *blocks[blocks.size() - static_cast<size_t>(number)];
  q.sent = text + "\n\n" + prompt::formatAttachedBlock(block, number);
  return q;
}

std::optional<std::string> TerminalContext::nextBlockQuestion(const std::string& text,
                                                              size_t blocks) {
  if (blocks == 0) return std::nullopt;
  std::string t = text::trimSpace(text);
  int number = 0;
  if (t.empty() || t == "#") {
    number = 1;
  } else if (t.rfind("#", 0) == 0) {
    std::string rest = text::trimSpace(t.substr(1));
    re2::StringPiece input(rest);
    if (!RE2::Consume(&input, aboutBlockPattern(), &number) || !input.empty()) return std::nullopt;
    // Moves to the next older block, wrapping to the newest: with three blocks, "# about block 3:"
    // gives block 1, and "#" or an empty line gives block 1.
    number = number >= static_cast<int>(blocks) ? 1 : number + 1;
  } else {
    return std::nullopt;
  }
  return fmt::format("# about block {}: ", number);
}

}  // namespace tovi::ui
