// smart_edit: replaces text in a file by exact, indentation-tolerant or
// whitespace-tolerant matching, or creates the file.
#pragma once

#include <string>

#include "tools/registry.h"

namespace tovi::tools {

struct SmartEditToolParams {
  std::string FilePath;
  std::string OldString;
  std::string NewString;
  std::string Instruction;       // the model's explanation; not used by the edit
  int ExpectedReplacements = 0;  // 0: 1
};

struct SmartEditOutcome {
  bool Success = false;
  std::string Message;
  int Replacements = 0;
  std::string Strategy;  // "exact", "flexible", "regex"; empty on failure
};

// Edits content (already read from path) and writes the result to path on success
// (to writePath when it is given: path as the caller resolved it; messages name path).
// A file whose lines end mostly in CR LF is written back with CR LF throughout.
SmartEditOutcome performSmartEdit(const std::string& content, const std::string& path,
                                  const std::string& oldString, const std::string& newString,
                                  int expected, const std::string& writePath = "");

// The text with every "\r\n" turned into "\n": how edits compare a file with what the
// model wrote.
std::string normalizeNewlines(const std::string& s);

Tool SmartEditTool(WorkDirRef workDir = nullptr);

}  // namespace tovi::tools
