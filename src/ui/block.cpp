#include "ui/block.h"

#include <algorithm>

#include "base/text.h"
#include "tui/renderer.h"
#include "tui/style.h"

namespace tovi::ui {

namespace {

const tui::Style& glyphStyle(BlockType type) {
  static const tui::Style command = tui::Style().bold().foreground("75");
  static const tui::Style agent = tui::Style().bold().foreground("213");
  static const tui::Style info = tui::Style().bold().foreground("39");
  switch (type) {
    case BlockType::Agent:
      return agent;
    case BlockType::Info:
      return info;
    case BlockType::Command:
      break;
  }
  return command;
}

std::string_view glyphOf(BlockType type) {
  switch (type) {
    case BlockType::Agent:
      return "#";
    case BlockType::Info:
      return "i";
    case BlockType::Command:
      break;
  }
  return ">";
}

std::string statusLine(const Block& b) {
  const std::string& s = b.Status();
  if (s == "completed" && b.ExitCode() == 0) return tui::Style().foreground("120").render("[OK]");
  if (s == "completed") {
    return tui::Style().foreground("196").render("[ERR] exit code: " +
                                                 std::to_string(b.ExitCode()));
  }
  if (s == "error") return tui::Style().foreground("196").render("[ERR] Error");
  if (s == "running") return tui::Style().foreground("226").render("... Running...");
  if (s == "processing") return tui::Style().foreground("226").render("... Processing...");
  return std::string();
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Built in one string: a completed block may hold megabytes of short lines.
std::string outputBody(std::string_view output, int width) {
  const int max = std::max(width - 4, 40);
  std::string out;
  out.reserve(output.size() + output.size() / 2);
  auto add = [&](std::string_view piece, bool indent = true) {
    if (!out.empty()) out += '\n';
    if (indent) out += "  ";
    out += piece;
  };
  // A long line: the first piece indented, the rest from the left edge, so that a copy of
  // a key, a token or a URL carries no blanks of ours. Marked, every row but the last
  // says that it continues.
  auto addWrapped = [&](std::string_view line, int first, int next, bool marked) {
    std::vector<std::string> pieces = wrapLineWithANSI(line, first);
    add(pieces.front());
    std::string more;
    for (size_t k = 1; k < pieces.size(); ++k) more += pieces[k];
    if (more.empty()) return;
    if (marked) out += tui::kSoftWrap;
    pieces = wrapLineWithANSI(more, next);
    for (size_t k = 0; k < pieces.size(); ++k) {
      add(pieces[k], false);
      if (marked && k + 1 < pieces.size()) out += tui::kSoftWrap;
    }
  };
  std::string_view rest(output);
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Neither an escape sequence nor a wide or multi-byte character fits in fewer bytes
    // than columns, so a line of at most max bytes never needs wrapping.
    if (line.size() > static_cast<size_t>(max) && text::displayWidth(text::stripANSI(line)) > max) {
      if (width >= max + 2 && text::plainAscii(line)) {
        // Rows fill the window to its last column, so that the terminal can wrap them
        // itself and a copy from it joins them again.
        addWrapped(line, width - 2, width, true);
      } else {
        addWrapped(line, max, max + 2, false);
      }
    } else {
      add(line);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

Block::Block(int id, BlockType type, std::string prompt, std::string input, std::string status)
    : id_(id),
      type_(type),
      timestamp_(std::chrono::system_clock::now()),
      prompt_(std::move(prompt)),
      input_(std::move(input)),
      status_(std::move(status)) {}

Block NewCommandBlock(int id, std::string prompt, std::string input) {
  return Block(id, BlockType::Command, std::move(prompt), std::move(input), "running");
}

Block NewAgentBlock(int id, std::string input) {
  Block b(id, BlockType::Agent, "# ", std::move(input), "processing");
  b.setProcess(NewAgentProcess());
  return b;
}

Block NewInfoBlock(int id, std::string text) {
  Block b(id, BlockType::Info, "", "", "completed");
  b.SetOutput(text);
  return b;
}

void Block::setStatus(std::string status) {
  status_ = std::move(status);
  changed();
}

void Block::setPrompt(std::string prompt) {
  prompt_ = std::move(prompt);
  changed();
}

void Block::setProcess(std::shared_ptr<AgentProcess> process) {
  process_ = std::move(process);
  changed();
}

void Block::MarkCompleted(int exitCode) {
  status_ = "completed";
  exitCode_ = exitCode;
  if (type_ == BlockType::Agent && process_) process_->markComplete();
  changed();
}

void Block::MarkError() {
  status_ = "error";
  changed();
}

void Block::AppendOutput(std::string_view text) {
  if (text.empty()) return;
  output_.append(text);
  changed();
}

void Block::SetOutput(std::string_view text) {
  output_.assign(text);
  changed();
}

void Block::setTimestamp(SystemTime t) {
  timestamp_ = t;
  changed();
}

const std::vector<tui::SharedLines>& Block::rows(int width) const {
  uint64_t processVersion = process_ ? process_->version() : 0;
  if (!cacheValid_ || cacheWidth_ != width || cacheProcessVersion_ != processVersion) {
    cache_ = renderUncached(width);
    cacheWidth_ = width;
    cacheProcessVersion_ = processVersion;
    cacheValid_ = true;
  }
  return cache_;
}

std::string Block::Render(int width) const {
  return tui::joinLines(rows(width));
}

std::string Block::renderCommandLine() const {
  if (prompt_.empty() && input_.empty()) return "";
  return tui::joinHorizontal(tui::kTop, {tui::Style().foreground("120").bold().render(prompt_),
                                         tui::Style().foreground("255").render(input_)});
}

// The head (time, then the command line), the body (output or the agent's steps) and the
// tail (status and rule), each its own piece: the body of a big block is kept whole and
// never copied into the pieces around it.
std::vector<tui::SharedLines> Block::renderUncached(int width) const {
  std::string head = glyphStyle(type_).render(std::string(glyphOf(type_)) + " ");
  head += tui::Style().foreground("241").faint().render(clockTime(timestamp_));
  head += '\n';

  const bool promptLine = !prompt_.empty() || !input_.empty();
  head += renderCommandLine();

  // The kept output is read in place unless a note about dropped output goes before it.
  auto outputRows = [&] {
    if (output_.droppedBytes() == 0) return tui::makeLines(outputBody(output_.kept(), width));
    return tui::makeLines(outputBody(output_.str(), width));
  };
  std::vector<tui::SharedLines> body;
  if (type_ == BlockType::Agent && process_) body = process_->rows(width - 8);
  if (body.empty() && !output_.empty()) {
    body.push_back(outputRows());
  } else if (!output_.empty() && (status_ == "cancelled" || status_ == "error")) {
    // A request that ended early says why under the steps it got through.
    body.push_back(outputRows());
  }

  std::string tail;
  if (type_ == BlockType::Command) {
    std::string status = statusLine(*this);
    if (!status.empty()) tail = "  " + status + "\n";
  }
  tail += tui::Style().foreground("240").render(repeat("─", width));

  std::vector<tui::SharedLines> pieces;
  if (body.empty()) {
    head += '\n';
    head += tail;
    pieces.push_back(tui::makeLines(std::move(head)));
    return pieces;
  }
  // Without a command line the body starts on the head's second row.
  if (!promptLine) head.pop_back();
  pieces.reserve(body.size() + 2);
  pieces.push_back(tui::makeLines(std::move(head)));
  pieces.insert(pieces.end(), body.begin(), body.end());
  pieces.push_back(tui::makeLines(std::move(tail)));
  return pieces;
}

std::vector<std::string> wrapLineWithANSI(std::string_view line, int max) {
  if (max < 1) return {std::string(line)};
  std::vector<std::string> lines;
  std::string piece;
  int w = 0;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      // The same idea of where a sequence ends as the width measure has, so that no
      // piece is wider on screen than max.
      size_t len = text::escapeLength(line, i);
      piece.append(line, i, len);
      i += len;
      continue;
    }
    size_t start = i;
    int rw = text::runeWidth(text::decodeRune(line, i));
    if (w > 0 && w + rw > max) {
      lines.push_back(std::move(piece));
      piece.clear();
      w = 0;
    }
    piece.append(line, start, i - start);
    w += rw;
  }
  if (!piece.empty()) lines.push_back(std::move(piece));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace tovi::ui
