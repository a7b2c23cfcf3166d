// An MCP server over HTTP for end-to-end tests, in either of the two HTTP forms: answers
// in the bodies of posts to /mcp, or an event stream at /sse whose endpoint is /messages.
// It offers two tools: "echo" returns its text; "close_stream" makes the SSE form close
// its event stream instead of answering. Every request's headers are recorded.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tovi::e2e {

// Call start() before url(), since the port is only chosen there; stop() may be called directly
// and again by the destructor. mu_ guards the queued events, the recorded headers and the three
// flags, and changed_ wakes both the event-stream provider and waitForClosedStream whenever any of
// them changes.
class FakeMCPServer {
 public:
  enum class Form { HTTP, SSE };

  explicit FakeMCPServer(Form form) : form_(form) {
    if (form_ == Form::SSE) {
      server_.Get("/sse", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.set_chunked_content_provider("text/event-stream", eventStream());
      });
      server_.Post("/messages", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        // In the SSE form the answer goes onto the event stream, not into this response; the post
        // only gets 202. Notifications and close_stream queue nothing.
        if (auto answer = handle(req.body)) push("event: message\ndata: " + *answer + "\n\n");
        res.status = 202;
        res.set_content("Accepted", "text/plain");
      });
    } else {
      // In the HTTP form a message with no answer, such as a notification, gets 202 with an empty
      // body.
      server_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        if (auto answer = handle(req.body)) {
          res.set_content(*answer, "application/json");
        } else {
          res.status = 202;
        }
      });
    }
  }
  ~FakeMCPServer() { stop(); }
  FakeMCPServer(const FakeMCPServer&) = delete;
  FakeMCPServer& operator=(const FakeMCPServer&) = delete;

  void start() {
    // Binding to any port picks a free one, so tests can run side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    // The joinable check lets stop() run twice, or without a start().
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + (form_ == Form::SSE ? "/sse" : "/mcp");
  }

  // Every value the header had, in arrival order.
  std::vector<std::string> headerValues(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    // headers_ holds one header map per request, and find gives that request's first value, so
    // each request adds at most one entry.
    for (const auto& headers : headers_) {
      auto it = headers.find(name);
      if (it != headers.end()) out.push_back(it->second);
    }
    return out;
  }

  // Until the SSE event stream has been closed by a "close_stream" call.
  bool waitForClosedStream(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Returns false on timeout. streamClosed_ is never reset, so a later call returns at once.
    return changed_.wait_for(lock, timeout, [&] { return streamClosed_; });
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    headers_.push_back(req.headers);
  }

  void push(std::string event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  httplib::ContentProviderWithoutLength eventStream() {
    // sent belongs to this one stream. The first call writes the endpoint event, which tells the
    // client to post to /messages.
    return [this, sent = false](size_t, httplib::DataSink& sink) mutable {
      if (!sent) {
        sent = true;
        std::string endpoint = "event: endpoint\ndata: /messages\n\n";
        return sink.write(endpoint.data(), endpoint.size());
      }
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || closeStream_ || !events_.empty(); });
      // stopping_ is checked first, so queued events are dropped on shutdown.
      if (stopping_) return false;
      if (closeStream_) {
        // The flag is set before the connection drops, so waitForClosedStream can see that the
        // close happened.
        streamClosed_ = true;
        changed_.notify_all();
        // Returning false drops the connection: the stream ends without a goodbye.
        return false;
      }
      // Writes every queued event in order in one call; a failed write means the client went away,
      // so the stream ends.
      while (!events_.empty()) {
        std::string text = std::move(events_.front());
        events_.pop_front();
        if (!sink.write(text.data(), text.size())) return false;
      }
      return true;
    };
  }

  // The JSON-RPC answer to one message, or none for notifications and for the call that
  // closes the stream.
  std::optional<std::string> handle(const std::string& body) {
    auto parsed = json::parse(body);
    // Bodies that do not parse, are not objects or have no id get no answer, like notifications.
    if (!parsed.ok() || !parsed->is_object() || !parsed->contains("id")) return std::nullopt;
    const json::Json& msg = *parsed;
    std::string method = msg.value("method", "");
    json::Json result;
    if (method == "initialize") {
      result = {{"protocolVersion", "2024-11-05"},
                {"capabilities", {{"tools", json::Json::object()}}},
                {"serverInfo", {{"name", "fake-http"}, {"version", "0.1"}}}};
    } else if (method == "tools/list") {
      json::Json schema = {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}};
      result = {{"tools", json::Json::array({{{"name", "echo"},
                                              {"description", "Echoes its text"},
                                              {"inputSchema", schema}},
                                             {{"name", "close_stream"},
                                              {"description", "Closes the event stream"},
                                              {"inputSchema", {{"type", "object"}}}}})}};
    } else if (method == "tools/call") {
      // Missing params or arguments fall back to empty objects, so the name and the echoed text
      // become empty strings.
      const json::Json& params = msg.value("params", json::Json::object());
      if (params.value("name", "") == "close_stream") {
        {
          std::lock_guard lock(mu_);
          closeStream_ = true;
        }
        changed_.notify_all();
        // close_stream gets no reply at all; its only effect is the flag that makes the provider
        // drop the stream.
        return std::nullopt;
      }
      std::string text = params.value("arguments", json::Json::object()).value("text", "");
      result = {{"content", json::Json::array({{{"type", "text"}, {"text", text}}})}};
    } else {
      return json::Json{{"jsonrpc", "2.0"},
                        {"id", msg["id"]},
                        {"error", {{"code", -32601}, {"message", "Method not found"}}}}
          .dump();
    }
    // The id is echoed as it came, number or string.
    return json::Json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump();
  }

  Form form_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
  std::vector<httplib::Headers> headers_;
  bool stopping_ = false;
  bool closeStream_ = false;
  bool streamClosed_ = false;
};

}  // namespace tovi::e2e
