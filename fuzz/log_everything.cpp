// Linked into the targets whose parsers log: debug lines are formatted and then dropped,
// so the code that renders outside input into log lines is exercised too without writing
// anything.
#include <cstdint>
#include <memory>
#include <string_view>

#include "logger/logger.h"

namespace {

class DiscardWriter : public tovi::logger::LineWriter {
 public:
  void writeLine(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tovi;
  logger::setDefault(logger::Logger(std::make_shared<DiscardWriter>(), logger::DEBUG, ""));
  return 0;
}
