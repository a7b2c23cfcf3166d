/*
 * Tests CheckPlatformSupport, which asks a callback whether each release package is installed, in
 * a fixed order, and stops at the first yes. When none is installed, all four are asked and the
 * error names the supported systems.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace tovi::platform {
namespace {

TEST(Platform, FirstInstalledReleasePackageEndsTheCheck) {
  std::vector<std::string> asked;
  Error err = CheckPlatformSupport([&](const std::string& pkg) {
    asked.push_back(pkg);
    return pkg == "vlinux-release";
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(asked,
            (std::vector<std::string>{"valdrinos-release", "halvoraos-release", "vlinux-release"}));

  asked.clear();
  err = CheckPlatformSupport([&](const std::string& pkg) {
    asked.push_back(pkg);
    return false;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "this application requires ValdrinOS or HalvoraOS");
  EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace tovi::platform
