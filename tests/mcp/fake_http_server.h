// A local HTTP server on a thread of its own for the MCP HTTP and SSE transport tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tovi::mcp::testing {

class FakeHTTPServer {
 public:
  FakeHTTPServer() = default;
  ~FakeHTTPServer() { stop(); }

  httplib::Server& server() { return server_; }

  // Binds to a free port on the loopback interface and serves until stop().
  int start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return port_;
  }

  void stop() {
    stopping_ = true;
    events_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Queues text for the open event stream; an empty text ends the stream.
  void push(std::string text) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(text));
    }
    events_.notify_all();
  }

  // A content provider for an event stream: writes prelude, then whatever push() queues.
  httplib::ContentProviderWithoutLength eventStream(std::string prelude) {
    return [this, prelude = std::move(prelude), sent = false](size_t,
                                                              httplib::DataSink& sink) mutable {
      if (!sent) {
        sent = true;
        if (!prelude.empty()) return sink.write(prelude.data(), prelude.size());
      }
      std::unique_lock lock(mu_);
      events_.wait_for(lock, std::chrono::milliseconds(50),
                       [&] { return stopping_.load() || !queue_.empty(); });
      if (stopping_) return false;
      while (!queue_.empty()) {
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        if (text.empty()) {
          sink.done();
          return true;
        }
        if (!sink.write(text.data(), text.size())) return false;
      }
      return true;
    };
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable events_;
  std::deque<std::string> queue_;
};

}  // namespace tovi::mcp::testing
