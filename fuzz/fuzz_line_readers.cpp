// The line readers between the network or a child's output and the parsers: the HTTP
// client's bounded line reader, the stdio transport's message reader and the SSE line
// parser. The first byte sets the read size.
#include "fuzz_support.h"
#include "http/client.h"
#include "mcp/transport_sse.h"
#include "mcp/transport_stdio.h"

using namespace tovi;

namespace {

class ChunkStream : public mcp::ByteStream {
 public:
  ChunkStream(std::string_view data, size_t readSize) : data_(data), readSize_(readSize) {}
  Result<size_t> Read(char* buf, size_t len) override {
    size_t n = std::min({len, readSize_, data_.size()});
    std::copy_n(data_.data(), n, buf);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t readSize_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  uint8_t mode = fuzz::takeByte(input);
  size_t readSize = (mode & 0x3f) + 1;
  // A small bound so that over-long lines are reached.
  size_t maxLine = (mode & 0x40) ? 32 : http::kDefaultMaxLine;

  std::string joined;
  http::LineReader reader(maxLine);
  http::LineHandler onLine = [&](std::string_view line) -> Error {
    if (line.size() > maxLine) __builtin_trap();
    if (line.find('\n') != std::string_view::npos) __builtin_trap();
    (void)mcp::parseSSELine(std::string(line));
    joined.append(line);
    return {};
  };
  Error err;
  for (std::string_view rest = input; !rest.empty() && !err;) {
    std::string_view chunk = rest.substr(0, readSize);
    rest.remove_prefix(chunk.size());
    err = reader.feed(chunk, onLine);
  }
  if (!err) err = reader.finish(onLine);

  ChunkStream stream(input, readSize);
  mcp::NewlineDelimitedReader messages(stream);
  size_t total = 0;
  for (;;) {
    auto message = messages.Read();
    if (!message) break;
    if (message->find('\n') != std::string::npos) __builtin_trap();
    total += message->size() + 1;
    if (total > input.size() + 1) __builtin_trap();
  }
  return 0;
}
