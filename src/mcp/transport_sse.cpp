/*
 * Implements the transport where the client holds one GET event stream open and posts each message
 * to a URL that the server names in an "endpoint" event. Connect opens the stream and reads that
 * endpoint, Send posts to it, and Receive joins data lines into one message per blank line. When
 * the stream breaks and the server numbered its events, Receive calls reopen, which waits the
 * retry time, reconnects with Last-Event-ID and reads a fresh endpoint. mu_ guards the stream, the
 * post URL and the flags, and Close sets closed_ so that a reopen finishing after it is dropped.
 */
#include "mcp/transport_sse.h"

#include <fmt/format.h>

#include "base/format.h"
#include "mcp/log.h"

namespace tovi::mcp {

namespace {

constexpr auto kPostTimeout = std::chrono::seconds(30);
constexpr size_t kMaxErrorBody = 64 * 1024;

// Strips leading and trailing ASCII whitespace, and gives "" for empty or all-space input; for "
// /msg \r", b=2 and e=5, which gives "/msg".
std::string trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

void addConfigured(http::Headers& headers, const std::map<std::string, std::string>& configured) {
  for (const auto& [name, value] : configured) headers.emplace_back(name, value);
}

// Adds one data line to an event's data; false when the event would grow past its bound.
bool appendData(std::string& data, bool& haveData, const std::string& line) {
  // Each line after the first costs one more byte for the joining line feed, and that byte is
  // counted before the bound check, so data never grows past kMaxEvent and is left unchanged on
  // refusal.
  size_t added = line.size() + (haveData ? 1 : 0);
  if (data.size() + added > SSETransport::kMaxEvent) return false;
  if (haveData) data += '\n';
  data += line;
  haveData = true;
  return true;
}

Error eventTooLong() {
  return Error(fmt::format("event longer than {} bytes", SSETransport::kMaxEvent));
}

}  // namespace

std::string baseURLOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return url;
  size_t hostStart = scheme + 3;
  size_t hostEnd = url.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  if (hostEnd == hostStart) return url;
  return url.substr(0, hostEnd);
}

// A blank line gives kind "" (the end of an event), and anything else unknown gives "other",
// including a field name with no colon. Values are trimmed on both sides.
SSELine parseSSELine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return {"", ""};
  if (line.rfind("event:", 0) == 0) return {"event", trimSpace(std::string_view(line).substr(6))};
  if (line.rfind("data:", 0) == 0) return {"data", trimSpace(std::string_view(line).substr(5))};
  if (line.rfind("id:", 0) == 0) return {"id", trimSpace(std::string_view(line).substr(3))};
  if (line.rfind("retry:", 0) == 0) return {"retry", trimSpace(std::string_view(line).substr(6))};
  return {"other", ""};
}

SSETransport::SSETransport(std::string url, std::map<std::string, std::string> headers)
    : config_{std::move(url), std::move(headers)}, baseURL_(baseURLOf(config_.URL)) {}

std::unique_ptr<SSETransport> NewSSETransport(std::string url,
                                              std::map<std::string, std::string> headers) {
  return std::make_unique<SSETransport>(std::move(url), std::move(headers));
}

SSETransport::~SSETransport() {
  Error ignored = Close();
  (void)ignored;
}

std::string SSETransport::postURL() const {
  std::lock_guard lock(mu_);
  return postURL_;
}

// ctx bounds only the wait for the response head. Only a 200 returns the stream; on every other
// outcome it is closed, and an ended ctx is reported as a timeout whatever the cause.
Result<std::shared_ptr<HTTPStream>> SSETransport::openStream(const Context& ctx,
                                                             const std::string& lastEventID) {
  http::Request req;
  req.Method = "GET";
  req.URL = config_.URL;
  req.Headers = {
      {"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}};
  if (!lastEventID.empty()) req.Headers.emplace_back("Last-Event-ID", lastEventID);
  addConfigured(req.Headers, config_.Headers);
  // The stream must outlive the connect, so it is not bound to ctx.
  auto stream = std::make_shared<HTTPStream>(Context::background(), std::move(req));
  auto head = stream->head(ctx);
  if (!head.ok()) {
    // A late answer is released rather than left running.
    stream->Close();
    if (ctx.done()) return Error("connection timeout");
    return wrap("failed to connect", head.error());
  }
  if (head->Status != 200) {
    stream->Close();
    return Error(fmt::format("unexpected status code: {}", head->Status));
  }
  return stream;
}

// The lock is held across the network connect and the endpoint read, so a concurrent Connect or
// Close waits for it. The flags are reset, so a transport closed earlier can connect again.
Error SSETransport::Connect(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (connected_) return Error("already connected");
  auto stream = openStream(ctx, "");
  if (!stream.ok()) return stream.error();
  auto endpoint = readEndpoint(**stream, ctx);
  if (!endpoint.ok()) {
    (*stream)->Close();
    return wrap("failed to get endpoint", endpoint.error());
  }
  resp_ = std::move(*stream);
  postURL_ = std::move(*endpoint);
  connected_ = true;
  ended_ = false;
  closed_ = false;
  return Error();
}

// A retry of at most nine digits keeps stoll from overflowing; for example, "1500" makes the next
// reopen wait 1.5 seconds.
void SSETransport::noteField(const SSELine& l) {
  // An id holding NUL is to be ignored; so is a retry that is not all digits.
  if (l.kind == "id" && l.value.find('\0') == std::string::npos) {
    lastEventID_ = l.value;
  } else if (l.kind == "retry" && !l.value.empty() && l.value.size() < 10 &&
             l.value.find_first_not_of("0123456789") == std::string::npos) {
    retry_ = std::chrono::milliseconds(std::stoll(l.value));
  }
}

Result<std::string> SSETransport::readEndpoint(HTTPStream& stream, const Context& ctx) {
  std::string event;
  std::string data;
  bool haveData = false;
  for (;;) {
    auto line = stream.readLine(ctx, false);
    if (!line.ok()) {
      if (ctx.done()) return Error("timeout waiting for endpoint event");
      return wrap("failed to read line", line.error());
    }
    SSELine l = parseSSELine(*line);
    noteField(l);
    if (l.kind == "event") {
      event = l.value;
    } else if (l.kind == "data") {
      if (!appendData(data, haveData, l.value)) return eventTooLong();
    } else if (l.kind.empty()) {
      if (event == "endpoint" && haveData) break;
      event.clear();
      data.clear();
      haveData = false;
    }
  }
  return !data.empty() && data[0] == '/' ? baseURL_ + data : data;
}

// The whole attempt, connect plus endpoint read, is bounded by kPostTimeout. mu_ is taken only at
// the end, so Close can run meanwhile; if it did, the new stream is closed and discarded.
Result<std::shared_ptr<HTTPStream>> SSETransport::reopen(const Context& ctx) {
  if (ctx.waitFor(retry_)) return ctx.err();
  Context attempt = Context::withTimeout(ctx, kPostTimeout);
  auto stream = openStream(attempt, lastEventID_);
  if (!stream.ok()) return stream.error();
  auto endpoint = readEndpoint(**stream, attempt);
  if (!endpoint.ok()) {
    (*stream)->Close();
    return endpoint.error();
  }
  std::lock_guard lock(mu_);
  if (closed_) {
    (*stream)->Close();
    return Error("connection closed");
  }
  resp_ = *stream;
  postURL_ = std::move(*endpoint);
  moduleLog.Info("MCP event stream reopened from event {}", quote(lastEventID_));
  return stream;
}

// The post URL is copied under the lock because reopen may replace it. The reply to the post
// carries no message, since answers come on the event stream, so 200 and 202 both count as
// delivered.
Error SSETransport::Send(const Context& ctx, const std::string& message) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error("not connected");
    url = postURL_;
  }
  http::Request req;
  req.URL = url;
  req.Body = message;
  req.Headers = {{"Content-Type", "application/json"}};
  addConfigured(req.Headers, config_.Headers);
  auto resp = http::Do(Context::withTimeout(ctx, kPostTimeout), req, kMaxErrorBody);
  if (!resp.ok()) return wrap("failed to send message", resp.error());
  if (resp->Status == 200 || resp->Status == 202) return Error();
  return Error(fmt::format("unexpected status code: {}, body: {}", resp->Status, resp->Body));
}

// resp_ is copied under the lock, so Close can close the stream without waiting for this read.
// Lines other than data and blank are skipped, and so is a blank line before any data.
Result<std::string> SSETransport::Receive(const Context& ctx) {
  std::shared_ptr<HTTPStream> stream;
  {
    std::lock_guard lock(mu_);
    if (!connected_ || closed_) return Error("not connected");
    stream = resp_;
  }
  std::string data;
  bool haveData = false;
  for (;;) {
    auto line = stream->readLine(ctx, false);
    if (!line.ok()) {
      if (ctx.done()) return ctx.err();
      {
        std::lock_guard lock(mu_);
        if (closed_) return Error("connection closed");
      }
      // A server that numbers its events can resume the stream where it broke; one
      // that does not has lost what it was sending, and is reconnected anew instead.
      if (!lastEventID_.empty() && resumes_ < kMaxResumes) {
        ++resumes_;
        data.clear();
        haveData = false;
        auto reopened = reopen(ctx);
        if (reopened.ok()) {
          stream = std::move(*reopened);
          continue;
        }
        if (ctx.done()) return ctx.err();
        moduleLog.Warn("MCP event stream could not be reopened: {}",
                            reopened.error().message());
      }
      // Once ended_ is set, ended() reports that nothing more can arrive on this connection.
      std::lock_guard lock(mu_);
      ended_ = true;
      return wrap("failed to read line", line.error());
    }
    SSELine l = parseSSELine(*line);
    noteField(l);
    if (l.kind == "data") {
      if (!appendData(data, haveData, l.value)) {
        // The rest of the event cannot be told from the next one: the stream is given up.
        stream->Close();
        std::lock_guard lock(mu_);
        ended_ = true;
        return eventTooLong();
      }
    } else if (l.kind.empty() && haveData) {
      resumes_ = 0;
      return data;
    }
  }
}

bool SSETransport::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

// A second Close, or one before Connect, returns at once. closed_ stays set until the next
// Connect, which makes a reopen in progress discard its stream.
Error SSETransport::Close() {
  std::shared_ptr<HTTPStream> stream;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error();
    closed_ = true;
    connected_ = false;
    stream = std::move(resp_);
  }
  // Closing wakes a Receive blocked on the stream; it then reports "connection closed".
  if (stream) stream->Close();
  return Error();
}

}  // namespace tovi::mcp
