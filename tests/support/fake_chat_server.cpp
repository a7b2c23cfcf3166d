/*
 * Scripted HTTP server for tests that records every request and answers each with a reply chosen
 * in order: the responder first, then the queue, then the fallback. The constructor routes every
 * GET and POST path to handle(). start() binds a loopback port and runs the listen loop on
 * thread_. handle() records the request and picks the reply under mu_, then sends it whole, in
 * chunks, or holds the connection until stop() sets stopping_. changed_ serves two waits:
 * waitForRequests() waits on it for the request count, and held or delayed replies wait on it for
 * stopping_.
 */
#include "support/fake_chat_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace tovi::testing {

namespace {

// Header-name comparison without regard to case: lengths must match before any character is
// compared. Each char goes through unsigned char because tolower on a negative char value is
// undefined.
bool equalFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.contentType = "text/plain";
  r.body = std::move(body);
  return r;
}

// Each payload becomes one chunk, so the delay comes before every event; e.g. payload "x" is sent
// as "data: x\n\n".
FakeReply FakeReply::sse(const std::vector<std::string>& payloads,
                         std::chrono::milliseconds delay) {
  std::vector<std::string> chunks;
  for (const auto& p : payloads) chunks.push_back("data: " + p + "\n\n");
  return rawStream(std::move(chunks), delay);
}

FakeReply FakeReply::rawStream(std::vector<std::string> chunks, std::chrono::milliseconds delay) {
  FakeReply r;
  r.contentType = "text/event-stream";
  r.chunks = std::move(chunks);
  r.chunkDelay = delay;
  return r;
}

// Pairs are searched in recorded order and the first match wins. A header sent with an empty value
// looks the same here as a missing one; hasHeader tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalFold(h.first, name); });
}

json::Json RecordedRequest::json() const {
  auto parsed = json::parse(body);
  return parsed ? *parsed : json::Json();
}

// The ".*" patterns send every path to handle(), but only for GET and POST.
FakeChatServer::FakeChatServer() : server_(std::make_unique<httplib::Server>()) {
  fallback_ = FakeReply::text(500, "no scripted reply");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(&req, &res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
}

FakeChatServer::~FakeChatServer() {
  stop();
}

Error FakeChatServer::start() {
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error("fake chat server: cannot bind 127.0.0.1");
  port_ = port;
  // The wait polls is_running up to 1000 times at 5 ms, about 5 s, and start() returns success
  // whether or not the loop came up in that time.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() must not race the start of the accept loop.
  for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

// stopping_ is set and changed_ notified before server_->stop(), so handlers held for silent,
// stalled or delayed replies wake up. A second call finds the flag already true, and joinable()
// guards the join.
void FakeChatServer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeChatServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeChatServer::enqueue(FakeReply reply) {
  std::lock_guard lock(mu_);
  replies_.push_back(std::move(reply));
}

void FakeChatServer::setFallback(FakeReply reply) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(reply);
}

std::vector<RecordedRequest> FakeChatServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t FakeChatServer::requestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

bool FakeChatServer::waitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeChatServer::setResponder(Responder responder) {
  std::lock_guard lock(mu_);
  responder_ = std::move(responder);
}

void FakeChatServer::handle(const void* rawReq, void* rawRes) {
  const auto& req = *static_cast<const httplib::Request*>(rawReq);
  auto& res = *static_cast<httplib::Response*>(rawRes);
  // Headers are copied in the order httplib iterates them, so header() returns the first in that
  // order.
  RecordedRequest rec{req.method, req.path, {}, req.body};
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
  FakeReply reply;
  std::optional<FakeReply> chosen;
  {
    // The responder runs with mu_ held, so it must not call this server's locking methods such as
    // requests() or enqueue(), which would deadlock. When it returns a reply, the queue is left
    // untouched.
    std::lock_guard lock(mu_);
    if (responder_) chosen = responder_(rec);
    requests_.push_back(std::move(rec));
    if (chosen) {
      reply = std::move(*chosen);
    } else if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    } else {
      // The fallback is copied rather than moved, so it answers every request that finds the queue
      // empty.
      reply = fallback_;
    }
  }
  // Notifying after the lock is released lets waitForRequests() see the new count.
  changed_.notify_all();

  // A silent reply keeps this handler thread until stop(), and only then is status 503 set.
  if (reply.silent) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopping_; });
    res.status = 503;
    return;
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  // A reply with empty chunks but drop or stall set still takes the chunked path: it writes
  // nothing and then drops or stalls.
  if (reply.chunks.empty() && !reply.dropAfterChunks && !reply.stallAfterChunks) {
    res.set_content(reply.body, reply.contentType);
    return;
  }
  // The reply moves into a shared_ptr because the provider lambda runs after handle() has
  // returned.
  auto shared = std::make_shared<FakeReply>(std::move(reply));
  res.set_chunked_content_provider(
      shared->contentType, [this, shared](size_t, httplib::DataSink& sink) {
        for (const auto& chunk : shared->chunks) {
          if (shared->chunkDelay.count() > 0) {
            std::unique_lock lock(mu_);
            // wait_for returns true only when stopping_ became true, so stop() cuts a delayed
            // stream short. Otherwise the full delay has passed.
            if (changed_.wait_for(lock, shared->chunkDelay, [&] { return stopping_; })) {
              return false;
            }
          }
          // A failed write, for example a client that has gone, ends the stream at once.
          if (!sink.write(chunk.data(), chunk.size())) return false;
        }
        if (shared->stallAfterChunks) {
          std::unique_lock lock(mu_);
          changed_.wait(lock, [&] { return stopping_; });
          return false;
        }
        // Returning false without sink.done() leaves the chunked body unterminated.
        if (shared->dropAfterChunks) return false;
        sink.done();
        return true;
      });
}

}  // namespace tovi::testing
