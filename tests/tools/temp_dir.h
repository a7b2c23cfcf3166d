// The shared scratch directory of the tests, under this folder's namespace.
#pragma once

#include "support/temp_dir.h"

namespace tovi::tools::testing {
using tovi::testing::ScopedChdir;
using tovi::testing::TempDir;
}  // namespace tovi::tools::testing
