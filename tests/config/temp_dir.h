// The shared scratch directory of the tests, under this folder's namespace.
#pragma once

#include "support/temp_dir.h"

namespace tovi::config::testing {
using tovi::testing::TempDir;
}  // namespace tovi::config::testing
