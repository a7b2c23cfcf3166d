/*
 * Implements the shared terminal picture and the read_terminal_output tool. The interface thread
 * replaces the snapshot pointer under the mutex, and readers copy that pointer under the same
 * mutex, then read the immutable snapshot without holding any lock. The tool's handler decodes
 * block, start_line and end_line into a Request. readBlock then picks the block counted from the
 * newest and selects a 1-based inclusive line range. It prefixes the lines with a header giving
 * the command, status, directory, time and range.
 */
#include "tools/terminal_output.h"

#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "llm/tool_executor.h"
#include "tools/params.h"

namespace tovi::tools {

void TerminalHistory::publish(std::shared_ptr<const TerminalSnapshot> snapshot) {
  std::lock_guard lock(mu_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const TerminalSnapshot> TerminalHistory::snapshot() const {
  std::lock_guard lock(mu_);
  if (snapshot_) return snapshot_;
  // The empty picture is allocated once and deliberately never deleted, so it outlives static
  // destruction and every caller before the first publish gets the same non-null pointer.
  static const auto* empty = new std::shared_ptr<const TerminalSnapshot>(
      std::make_shared<const TerminalSnapshot>());
  return *empty;
}

std::string formatBlockTime(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  // If localtime_r cannot convert the time, the header shows an empty time.
  if (!localtime_r(&secs, &local)) return "";
  char buf[64];
  // strftime returns 0 when the text does not fit in buf, which yields an empty string rather than
  // a partial one.
  size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(buf, n);
}

std::string blockStatusText(const TerminalBlock& block) {
  if (!block.Finished) return "still running";
  return fmt::format("exit {}", block.ExitCode);
}

namespace {

struct Request {
  int block = 1;
  int startLine = 0;  // 0: from the first line; negative: that many lines from the end
  int endLine = 0;    // 0: to the last line
};

Result<std::string> readBlock(const TerminalHistory& history, const Request& r) {
  auto snapshot = history.snapshot();
  const auto& blocks = snapshot->Blocks;
  if (blocks.empty()) return Error("no shell commands have run in this terminal yet");
  if (r.block < 1 || static_cast<size_t>(r.block) > blocks.size()) {
    return Error(fmt::format("block {} does not exist: the terminal holds {} command block{} "
                             "(1 is the newest)",
                             r.block, blocks.size(), blocks.size() == 1 ? "" : "s"));
  }
  // Blocks are kept oldest first, so block 1 is the last element: with 5 blocks, block 2 is index
  // 3.
  const TerminalBlock& b = *blocks[blocks.size() - static_cast<size_t>(r.block)];
  std::vector<std::string> lines = text::splitLines(b.Output);
  // An empty final line is dropped so that output ending in a line break is not counted as one
  // line longer.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  const int total = static_cast<int>(lines.size());
  int first = 1;
  int last = total;
  if (r.startLine < 0) {
    first = std::max(1, total + r.startLine + 1);
  } else if (r.startLine > 0) {
    first = r.startLine;
  }
  // end_line past the output clamps to the total, but a start_line past it is kept and makes first
  // greater than last.
  if (r.endLine > 0) last = std::min(total, r.endLine);
  std::string out = fmt::format("$ {}\n[{}; ran in {} at {}; output lines {}-{} of {}]\n",
                                b.Command, blockStatusText(b),
                                b.Directory.empty() ? "an unknown directory" : b.Directory,
                                formatBlockTime(b.Time), first <= last ? first : 0,
                                first <= last ? last : 0, total);
  // A block with no output answers with its header even when a line range was asked for, so a
  // range is never an error here.
  if (total == 0) return out + "(no output)\n";
  // For example, start 10 with end 5, or start 200 on a 120-line block.
  if (first > last) {
    return Error(fmt::format("the line range {}-{} is outside the block's {} lines", r.startLine,
                             r.endLine, total));
  }
  std::string body;
  for (int i = first; i <= last; ++i) {
    body += lines[static_cast<size_t>(i - 1)];
    body += '\n';
  }
  // Only the body is capped at kTerminalOutputLimit; the header is always sent whole.
  return out + llm::capToolResult(body, kTerminalOutputLimit);
}

}  // namespace

Tool terminalOutputTool(std::shared_ptr<const TerminalHistory> history) {
  Tool t;
  t.Name = "read_terminal_output";
  t.Description =
      "Returns the output of a shell command the user ran in this terminal, as the user saw "
      "it. block 1 is the newest command, 2 the one before, and so on. Use it to look at "
      "more than the recent terminal activity described in the system prompt. Optional "
      "start_line and end_line (1-based, inclusive) select lines; a negative start_line "
      "counts from the end (-50: the last 50 lines).";
  t.Parameters = objectSchema(
      {{"block", schemaProperty("integer", "Which command, counted from the newest (1).")},
       {"start_line", schemaProperty("integer", "Optional. First line to return.")},
       {"end_line", schemaProperty("integer", "Optional. Last line to return.")}},
      {"block"});
  // Parameter errors are reported before the missing-history check, so a malformed call gets the
  // parameter error even without a terminal.
  t.Handler = [history = std::move(history)](const Context&,
                                             const Params& params) -> Result<std::string> {
    auto dec = readParams(params);
    if (!dec) return dec.error();
    Request r;
    if (Error err = dec->read("block", r.block)
                        .read("start_line", r.startLine)
                        .read("end_line", r.endLine)
                        .error()) {
      return err;
    }
    if (!history) return Error("no terminal is attached to this agent");
    return readBlock(*history, r);
  };
  return t;
}

}  // namespace tovi::tools
