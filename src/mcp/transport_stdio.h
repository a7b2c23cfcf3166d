// The stdio transport: the server runs as a child process and speaks newline-delimited
// JSON on its standard input and output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/process.h"
#include "mcp/transport.h"

namespace tovi::mcp {

// The failure a stream reports at its end ("EOF").
const Error& errEOF();

// A source of bytes. Read returns how many bytes arrived; 0 means the stream ended.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual Result<size_t> Read(char* buf, size_t len) = 0;
};

// A destination of bytes; Write delivers all of them or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Error Write(std::string_view bytes) = 0;
};

class NewlineDelimitedReader {
 public:
  // A message longer than this without a line feed fails the stream rather than
  // growing the buffer without end.
  static constexpr size_t kMaxMessage = 64u << 20;

  explicit NewlineDelimitedReader(ByteStream& reader);
  // The next message without its line feed; a final message without one is delivered
  // at the end of the stream, after which errEOF() is returned.
  Result<std::string> Read();

 private:
  ByteStream& reader_;
  std::string buffer_;
};

class NewlineDelimitedWriter {
 public:
  explicit NewlineDelimitedWriter(ByteSink& writer) : writer_(writer) {}
  // The message, then a line feed as a second write.
  Error Write(std::string_view message);

 private:
  ByteSink& writer_;
};

struct StdioTransportConfig {
  std::string Command;
  std::vector<std::string> Args;
  std::map<std::string, std::string> Env;
};

class StdioTransport : public Transport {
 public:
  explicit StdioTransport(StdioTransportConfig config);
  ~StdioTransport() override;

  Error Close() override;
  Error Connect(const Context& ctx) override;
  Result<std::string> Receive(const Context& ctx) override;
  Error Send(const Context& ctx, const std::string& message) override;
  bool ended() const override;
  std::string stderrTail() const override;

  // Lines of standard error kept for stderrTail, and the length kept of each.
  static constexpr size_t kStderrLines = 8;
  static constexpr size_t kStderrLineBytes = 300;

  // The child's process id while it runs, else -1 (tests check that it is gone).
  pid_t pid() const;

 private:
  class FdStream;
  class FdSink;

  Error checkLauncherTarget() const;
  void readMessages();
  void logStderr();
  void monitorProcess();
  void stopThreads();

  StdioTransportConfig config_;
  std::unique_ptr<Process> cmd_;
  std::unique_ptr<FdSink> stdin_;
  std::unique_ptr<FdStream> stdout_, stderr_;
  std::unique_ptr<NewlineDelimitedReader> reader_;
  std::unique_ptr<NewlineDelimitedWriter> writer_;
  mutable std::mutex mu_;
  // Serializes writes so that two messages never interleave on the pipe. It is not mu_:
  // a write blocked on a child that does not read must not keep Close from waking it.
  std::mutex writeMu_;
  bool connected_ = false;
  bool exited_ = false;  // the child has ended (it may not be reaped yet)
  bool closed_ = false;  // Close was called

  // Messages read from the child, in order, waiting for Receive. Reading on a thread of
  // its own keeps a message that arrives after a Receive gave up for the next Receive.
  std::shared_ptr<Channel<Result<std::string>>> inbox_;
  Context life_;
  int wakeFd_ = -1;
  mutable std::mutex stderrMu_;
  mutable std::condition_variable stderrCv_;
  std::deque<std::string> stderrTail_;
  bool stderrDone_ = false;  // the child's standard error has ended
  std::thread readerThread_, stderrThread_, monitorThread_;
};

}  // namespace tovi::mcp
