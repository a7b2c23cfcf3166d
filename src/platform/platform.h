// The distribution check: tovi runs only where one of the supported release packages
// is installed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tovi::platform {

// The release packages that mark a supported host, asked in this order.
const std::vector<std::string>& releasePackages();

// Runs `rpm -q <package>` for each release package; the first success ends the check.
// Fails with "this application requires ValdrinOS or HalvoraOS" when none succeeds,
// including when rpm cannot be started.
Error CheckPlatformSupport();

// The same check with the package query injected (true = the package is installed).
Error CheckPlatformSupport(const std::function<bool(const std::string&)>& isInstalled);

}  // namespace tovi::platform
