// An HTTP response whose body is read on a thread of its own while callers take it
// line by line: the SSE transport's event stream and the HTTP transport's answers.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/result.h"
#include "http/client.h"

namespace tovi::mcp {

class HTTPStream {
 public:
  // Body bytes wait here for a reader; past this much, with a whole line waiting, the
  // transfer pauses until the reader catches up.
  static constexpr size_t kHighWater = 1u << 20;
  // One line may not be longer than this.
  static constexpr size_t kMaxLine = 64u << 20;

  // Starts the request. The transfer ends with parent, with Close, or at the body's end.
  HTTPStream(const Context& parent, http::Request request);
  ~HTTPStream();  // closes and joins the transfer
  HTTPStream(const HTTPStream&) = delete;
  HTTPStream& operator=(const HTTPStream&) = delete;

  // The status and headers, or the failure of the request; ctx.err() when ctx ends first.
  Result<http::Response> head(const Context& ctx);

  // The next line without its line feed (a carriage return before it stays). At the end
  // of the body a last line without a line feed is returned when keepLast is set;
  // after that errEOF(). The transfer's failure, or errClosed() after Close.
  Result<std::string> readLine(const Context& ctx, bool keepLast);

  // The rest of the body, at most limit bytes, once the transfer has ended.
  std::string readAll(const Context& ctx, size_t limit);

  // Aborts the transfer and wakes every reader.
  void Close();

  static const Error& errClosed();

 private:
  void run(http::Request request);
  Error take(std::string_view chunk);

  Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<http::Response>> head_;
  std::string buffer_;
  bool ended_ = false;
  bool closed_ = false;
  Error failure_;
  std::thread thread_;
};

}  // namespace tovi::mcp
