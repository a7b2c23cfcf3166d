/*
 * Decides whether the host is supported by asking, in a fixed order, whether any release package
 * is installed; the first installed one ends the check.
 */
#include "platform/platform.h"

#include "base/process.h"

namespace tovi::platform {

const std::vector<std::string>& releasePackages() {
  static const std::vector<std::string> packages = {"valdrinos-release", "halvoraos-release",
                                                    "vlinux-release", "halvoraos-stream-release"};
  return packages;
}

Error CheckPlatformSupport(const std::function<bool(const std::string&)>& isInstalled) {
  for (const auto& pkg : releasePackages()) {
    // An empty Error means supported.
    if (isInstalled(pkg)) return {};
  }
  return Error("this application requires ValdrinOS or HalvoraOS");
}

Error CheckPlatformSupport() {
  return CheckPlatformSupport([](const std::string& pkg) {
    ProcessOptions opts;
    opts.args = {"rpm", "-q", pkg};
    auto out = runProcess(Context::background(), opts);
    // A failure to start rpm and a nonzero exit both count as not installed.
    return out.ok() && out->success();
  });
}

}  // namespace tovi::platform
