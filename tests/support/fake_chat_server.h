// A scripted HTTP server on 127.0.0.1 (ephemeral port) that stands in for a
// chat-completions endpoint. Each request takes the next scripted reply: a whole body,
// a body sent in chosen pieces with delays (server-sent events), any status, a dropped
// connection or a stream that stalls until the server stops. Every request is recorded
// with its method, path, headers and body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace httplib {
class Server;
}

namespace tovi::testing {

struct FakeReply {
  int status = 200;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent whole unless chunks is not empty; then the chunks are sent one by one with
  // chunked transfer encoding, each after chunkDelay.
  std::string body;
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunkDelay{0};
  // After the chunks: close the connection without ending the body properly.
  bool dropAfterChunks = false;
  // After the chunks: send nothing more until the server stops.
  bool stallAfterChunks = false;
  // Never answer at all, not even the status line, until the server stops.
  bool silent = false;

  static FakeReply json(std::string body, int status = 200);
  static FakeReply text(int status, std::string body);
  // One "data: <payload>\n\n" chunk per payload, with content type text/event-stream.
  static FakeReply sse(const std::vector<std::string>& payloads,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // The chunks as given, with content type text/event-stream.
  static FakeReply rawStream(std::vector<std::string> chunks,
                             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header, matched without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The body as JSON; null when it is not JSON.
  json::Json json() const;
};

class FakeChatServer {
 public:
  FakeChatServer();
  ~FakeChatServer();
  FakeChatServer(const FakeChatServer&) = delete;
  FakeChatServer& operator=(const FakeChatServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving.
  Error start();
  // Ends stalled replies, stops serving and joins the server thread. Idempotent.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // url() + "/v1": a base URL for a chat client, answering on /v1/chat/completions.
  std::string baseURL() const { return url() + "/v1"; }

  // Replies are used in the order they were added, one per request (GET or POST, any
  // path). With none left, the fallback answers (by default status 500).
  void enqueue(FakeReply reply);
  void setFallback(FakeReply reply);
  // Consulted before the queue: a reply chosen from the request itself (a conversation
  // whose requests come in an order the test cannot know). nullopt: the queue answers.
  // Runs on the server's thread.
  using Responder = std::function<std::optional<FakeReply>(const RecordedRequest&)>;
  void setResponder(Responder responder);

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least n requests have arrived; false on timeout.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void handle(const void* req, void* res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<FakeReply> replies_;
  FakeReply fallback_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
};

}  // namespace tovi::testing
