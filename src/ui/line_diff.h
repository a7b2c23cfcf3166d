// A unified diff of two texts by lines, as `diff -u` shows it, for previews of file
// changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovi::ui {

// The hunk lines of a unified diff of before → after: "@@ -a,b +c,d @@" headers, then
// " ", "-" and "+" lines with `context` unchanged lines around each change. Empty when
// the texts are equal. Past a size where an exact comparison would cost too much, the
// differing middle is shown as removed and added whole.
std::vector<std::string> unifiedDiff(std::string_view before, std::string_view after,
                                     int context = 3);

// The lines of a text; a final line break ends the last line rather than starting one.
std::vector<std::string_view> textLines(std::string_view text);

}  // namespace tovi::ui
