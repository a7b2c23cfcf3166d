// A configuration file that exists but cannot be read or parsed.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace tovi::config {

// Its text names the file and wraps the cause; the interface sends the user to Path
// instead of explaining how to create a file.
class ConfigFileError : public ErrorInfo {
 public:
  ConfigFileError(std::string text, std::string path)
      : ErrorInfo(std::move(text)), Path(std::move(path)) {}

  const std::string Path;
};

}  // namespace tovi::config
