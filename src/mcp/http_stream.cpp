/*
 * Runs one HTTP request on a thread of its own and hands its body to readers line by line. The
 * transfer thread stores the status and headers in head_ and appends body chunks to buffer_
 * through take, which pauses the transfer while a reader lags behind. head, readLine and readAll
 * wait on cv_ for their part. mu_ guards all shared state, and every change to it notifies cv_.
 * run sets ended_ and failure_ when the transfer stops, and Close sets closed_ and cancels ctx_ to
 * abort it.
 */
#include "mcp/http_stream.h"

#include "mcp/transport_stdio.h"

namespace tovi::mcp {

HTTPStream::HTTPStream(const Context& parent, http::Request request)
    : ctx_(Context::withCancel(parent)) {
  // The thread is started in the body, after every member is constructed, because run uses them
  // all.
  thread_ =
      std::thread([this, request = std::move(request)]() mutable { run(std::move(request)); });
}

HTTPStream::~HTTPStream() {
  Close();
  // The join comes after Close, which cancels ctx_ so that http::stream in run can return.
  if (thread_.joinable()) thread_.join();
}

const Error& HTTPStream::errClosed() {
  static const Error* err = new Error("response body closed");  // never destroyed
  return *err;
}

void HTTPStream::run(http::Request request) {
  // Notifies cv_ when ctx_ ends, so that a take waiting for room sees ctx_.done() and stops.
  ScopedCallback wake(ctx_, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  auto result = http::stream(
      ctx_, request,
      [this](const http::Response& head) {
        std::lock_guard lock(mu_);
        head_ = head;
        cv_.notify_all();
        return Error();
      },
      [this](std::string_view chunk) { return take(chunk); });
  std::lock_guard lock(mu_);
  // A request that failed before any headers arrived leaves its failure here, which is what head()
  // then returns.
  if (!head_) head_ = result;
  // http::stop() is take's own way of ending the transfer after Close or cancellation, so it is
  // not kept as a failure.
  if (!result.ok() && !(result.error() == http::stop())) failure_ = result.error();
  ended_ = true;
  cv_.notify_all();
}

Error HTTPStream::take(std::string_view chunk) {
  std::unique_lock lock(mu_);
  // Waits only while buffer_ holds at least kHighWater bytes and a whole line. A buffer with no
  // line feed keeps growing, so a long line can still be finished.
  cv_.wait(lock, [&] {
    return closed_ || ctx_.done() || buffer_.size() < kHighWater ||
           buffer_.find('\n') == std::string::npos;
  });
  if (closed_ || ctx_.done()) return http::stop();
  // Example: 70 MiB with no line feed passes kMaxLine (64 MiB) and fails the transfer.
  if (buffer_.size() + chunk.size() > kMaxLine && buffer_.find('\n') == std::string::npos) {
    return Error("line too long");
  }
  buffer_.append(chunk);
  cv_.notify_all();
  return Error();
}

Result<http::Response> HTTPStream::head(const Context& ctx) {
  ScopedCallback wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return head_.has_value() || ctx.done(); });
  if (head_) return *head_;
  return ctx.err();
}

Result<std::string> HTTPStream::readLine(const Context& ctx, bool keepLast) {
  ScopedCallback wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  size_t nl = std::string::npos;
  cv_.wait(lock, [&] {
    nl = buffer_.find('\n');
    return nl != std::string::npos || ended_ || closed_ || ctx.done();
  });
  // After Close, lines still buffered are not returned.
  if (closed_) return errClosed();
  if (nl != std::string::npos) {
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    // Wakes a take waiting for the buffer to shrink.
    cv_.notify_all();
    return line;
  }
  // Once the transfer has ended, the end-of-body results below are reported even if ctx is also
  // done.
  if (ctx.done() && !ended_) return ctx.err();
  if (failure_) return failure_;
  if (keepLast && !buffer_.empty()) {
    std::string last = std::move(buffer_);
    buffer_.clear();
    return last;
  }
  buffer_.clear();
  return errEOF();
}

std::string HTTPStream::readAll(const Context& ctx, size_t limit) {
  ScopedCallback wake(ctx, [this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // Returns early once limit bytes are buffered; the whole buffer is cleared, so bytes past limit
  // are dropped.
  cv_.wait(lock, [&] { return ended_ || closed_ || ctx.done() || buffer_.size() >= limit; });
  std::string body = buffer_.substr(0, limit);
  buffer_.clear();
  cv_.notify_all();
  return body;
}

void HTTPStream::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // Cancelled after the lock is released.
  ctx_.cancel();
}

}  // namespace tovi::mcp
