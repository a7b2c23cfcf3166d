// The sub-agent definitions file, read from disk the way the agent reads it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/subagents.h"
#include "fuzz_support.h"

using namespace tovi;

namespace {

std::string scratchFile() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_subagents." + std::to_string(getpid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchFile();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
  std::fclose(f);
  auto agents = config::LoadBuiltinSubAgents(path);
  // Removed after every input, so that a finished run leaves no file behind.
  std::remove(path.c_str());
  if (agents) {
    for (const auto& agent : *agents) {
      config::SubAgentConfig again;
      if (again.UnmarshalJSON(agent.MarshalJSON())) __builtin_trap();
    }
  }
  return 0;
}
