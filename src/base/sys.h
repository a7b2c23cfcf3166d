// Small helpers around system calls, shared by everything that starts programs or
// reports an operating-system error.
#pragma once

#include <string>
#include <vector>

namespace tovi::sys {

// The system's text for an errno value, lower-cased at the start like every error text
// here ("no such file or directory").
std::string errnoText(int err);

// A regular file we may execute.
bool isExecutableFile(const std::string& path);

// NUL-terminated pointer array over the strings, for exec-style calls; valid while v is.
std::vector<char*> cStrings(std::vector<std::string>& v);

}  // namespace tovi::sys
