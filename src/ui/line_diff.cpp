#include "ui/line_diff.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace tovi::ui {

namespace {

// Beyond this many cells the comparison table would cost more than a preview is worth.
constexpr size_t kMaxTableCells = 4'000'000;

enum class Op { Keep, Remove, Add };

struct Edit {
  Op op;
  size_t a;  // line index in before (Keep, Remove)
  size_t b;  // line index in after (Keep, Add)
};

// The edit script of the middle part a[a0, a1) → b[b0, b1) by longest common subsequence.
void middleEdits(const std::vector<std::string_view>& a, size_t a0, size_t a1,
                 const std::vector<std::string_view>& b, size_t b0, size_t b1,
                 std::vector<Edit>& out) {
  size_t n = a1 - a0, m = b1 - b0;
  if (n == 0 || m == 0 || n * m > kMaxTableCells / 4) {
    for (size_t i = a0; i < a1; ++i) out.push_back({Op::Remove, i, b0});
    for (size_t j = b0; j < b1; ++j) out.push_back({Op::Add, a1, j});
    return;
  }
  // len[i][j]: the common subsequence length of a[i..] and b[j..], kept in 16 bits per
  // cell would overflow on long files, so lengths are 32-bit on a table of (n+1)(m+1).
  std::vector<uint32_t> len((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return len[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      at(i, j) =
          a[a0 + i] == b[b0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[a0 + i] == b[b0 + j]) {
      out.push_back({Op::Keep, a0 + i, b0 + j});
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      out.push_back({Op::Remove, a0 + i, b0 + j});
      ++i;
    } else {
      out.push_back({Op::Add, a0 + i, b0 + j});
      ++j;
    }
  }
  for (; i < n; ++i) out.push_back({Op::Remove, a0 + i, b1});
  for (; j < m; ++j) out.push_back({Op::Add, a1, b0 + j});
}

std::string range(size_t start, size_t count) {
  // diff -u numbers lines from 1 and gives an empty range the line before it.
  if (count == 1) return fmt::format("{}", start + 1);
  return fmt::format("{},{}", count == 0 ? start : start + 1, count);
}

}  // namespace

std::vector<std::string_view> textLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> unifiedDiff(std::string_view before, std::string_view after, int context) {
  auto a = textLines(before);
  auto b = textLines(after);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<Edit> edits;
  for (size_t i = 0; i < prefix; ++i) edits.push_back({Op::Keep, i, i});
  middleEdits(a, prefix, a.size() - suffix, b, prefix, b.size() - suffix, edits);
  for (size_t k = suffix; k > 0; --k) {
    edits.push_back({Op::Keep, a.size() - k, b.size() - k});
  }

  std::vector<std::string> out;
  const size_t ctx = static_cast<size_t>(std::max(context, 0));
  size_t k = 0;
  while (k < edits.size()) {
    if (edits[k].op == Op::Keep) {
      ++k;
      continue;
    }
    // A hunk: from ctx lines before this change to ctx lines after the last change that
    // lies within 2*ctx unchanged lines of the one before it.
    size_t first = k >= ctx ? k - ctx : 0;
    while (first < k && edits[first].op != Op::Keep) ++first;
    size_t last = k;
    size_t scan = k;
    while (scan < edits.size()) {
      if (edits[scan].op != Op::Keep) {
        last = scan;
        ++scan;
        continue;
      }
      size_t run = scan;
      while (run < edits.size() && edits[run].op == Op::Keep) ++run;
      if (run < edits.size() && run - scan <= 2 * ctx) {
        scan = run;
        continue;
      }
      break;
    }
    size_t end = std::min(last + 1 + ctx, edits.size());
    size_t aStart = edits[first].a, bStart = edits[first].b;
    size_t aCount = 0, bCount = 0;
    std::vector<std::string> body;
    for (size_t e = first; e < end; ++e) {
      const Edit& ed = edits[e];
      switch (ed.op) {
        case Op::Keep:
          body.push_back(" " + std::string(a[ed.a]));
          ++aCount;
          ++bCount;
          break;
        case Op::Remove:
          body.push_back("-" + std::string(a[ed.a]));
          ++aCount;
          break;
        case Op::Add:
          body.push_back("+" + std::string(b[ed.b]));
          ++bCount;
          break;
      }
    }
    out.push_back(fmt::format("@@ -{} +{} @@", range(aStart, aCount), range(bStart, bCount)));
    for (auto& l : body) out.push_back(std::move(l));
    k = end;
  }
  return out;
}

}  // namespace tovi::ui
