#include "mcp/transport_http.h"

#include <fmt/format.h>

#include <future>

#include "mcp/log.h"
#include "mcp/mcp.h"
#include "mcp/transport_sse.h"
#include "mcp/transport_stdio.h"

namespace tovi::mcp {

namespace {

constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr size_t kInboxCapacity = 16;
constexpr const char* kSessionHeader = "Mcp-Session-Id";
constexpr const char* kVersionHeader = "MCP-Protocol-Version";
constexpr auto kDeleteTimeout = std::chrono::seconds(2);
constexpr auto kResumeTimeout = std::chrono::seconds(30);
constexpr auto kListenOpenWait = std::chrono::seconds(5);

// The id of a request, or null for notifications and responses (nothing answers them).
json::OrderedJson requestIDOf(const std::string& message) {
  auto parsed = json::parseOrdered(message);
  if (!parsed.ok() || !parsed->is_object() || !parsed->contains("method")) return nullptr;
  auto id = parsed->find("id");
  return id == parsed->end() ? json::OrderedJson() : *id;
}

// Whether message is the response to the request with this id.
bool answers(const std::string& message, const json::OrderedJson& requestID) {
  auto parsed = parseMessage(message);
  if (!parsed.ok()) return false;
  auto isAnswer = [&](const json::OrderedJson& m) {
    return m.is_object() && !m.contains("method") && m.value("id", json::OrderedJson()) == requestID;
  };
  if (parsed->is_array()) {
    for (const auto& m : *parsed) {
      if (isAnswer(m)) return true;
    }
    return false;
  }
  return isAnswer(*parsed);
}

// What the waiting call gets when the answer's body ended without its response: a
// proxy or the server cut the stream.
std::string lostAnswer(const json::OrderedJson& requestID) {
  json::OrderedJson answer = json::OrderedJson::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = requestID;
  answer["error"]["code"] = -32000;
  answer["error"]["message"] = "the server closed the response stream before answering";
  return json::dump(answer);
}

bool isInitialized(const std::string& message) {
  auto parsed = json::parseOrdered(message);
  return parsed.ok() && parsed->is_object() &&
         parsed->value("method", json::OrderedJson()) == "notifications/initialized";
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

HTTPTransport::HTTPTransport(std::string url, std::map<std::string, std::string> headers)
    : config_{std::move(url), std::move(headers)} {}

std::unique_ptr<HTTPTransport> NewHTTPTransport(std::string url,
                                                std::map<std::string, std::string> headers) {
  return std::make_unique<HTTPTransport>(std::move(url), std::move(headers));
}

HTTPTransport::~HTTPTransport() {
  Error ignored = Close();
  (void)ignored;
}

std::string HTTPTransport::sessionID() const {
  std::lock_guard lock(mu_);
  return sessionID_;
}

Error HTTPTransport::Connect(const Context&) {
  std::lock_guard lock(mu_);
  if (connected_) return Error("already connected");
  connected_ = true;
  inbox_ = std::make_shared<Channel<Result<std::string>>>(kInboxCapacity);
  life_ = Context::withCancel(Context::background());
  return Error();
}

Error HTTPTransport::Send(const Context& ctx, const std::string& message) {
  std::string session, version;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error("not connected");
    if (sessionLost_) return Error("session expired: the server no longer knows this client");
    session = sessionID_;
    version = protocolVersion_;
  }
  http::Request req;
  req.URL = config_.URL;
  req.Body = message;
  // Streamable-HTTP servers refuse a post that does not accept both answer forms.
  req.Headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
  if (!session.empty()) req.Headers.emplace_back(kSessionHeader, session);
  if (!version.empty()) req.Headers.emplace_back(kVersionHeader, version);
  for (const auto& [name, value] : config_.Headers) req.Headers.emplace_back(name, value);

  auto body = std::make_shared<HTTPStream>(ctx, std::move(req));
  auto head = body->head(ctx);
  if (!head.ok()) {
    body->Close();
    return wrap("failed to send request", head.error());
  }
  json::OrderedJson requestID = requestIDOf(message);
  if (head->Status == 200 || head->Status == 202) {
    if (isInitialized(message)) startListening();
  }
  // Notifications and responses have no answer; standard servers say so with 202.
  if (head->Status == 202 && requestID.is_null()) {
    body->Close();
    return Error();
  }
  if (head->Status != 200) {
    std::string text = body->readAll(ctx, kMaxErrorBody);
    body->Close();
    if (head->Status == 404 && !session.empty()) {
      // The server restarted or dropped the session; only a new handshake helps.
      std::lock_guard lock(mu_);
      sessionLost_ = true;
    }
    return Error(fmt::format("unexpected status code: {}, body: {}", head->Status, text));
  }

  bool events = startsWithNoCase(head->header("Content-Type"), "text/event-stream");
  std::lock_guard lock(mu_);
  if (!connected_) {
    body->Close();
    return Error("not connected");
  }
  if (std::string id = head->header(kSessionHeader); !id.empty()) sessionID_ = id;
  if (openBodies_.size() >= kMaxOpenAnswers) openBodies_.front()->Close();
  openBodies_.push_back(body);
  ++reading_;
  // Started under the lock, so Close() either sees the body or refuses it above.
  pumps_.start([this, body, events, requestID] { pump(body, events, requestID); });
  return Error();
}

void HTTPTransport::startListening() {
  auto opened = std::make_shared<std::promise<void>>();
  std::future<void> ready = opened->get_future();
  {
    std::lock_guard lock(mu_);
    if (!connected_ || listener_.joinable()) return;
    ++reading_;
    listener_ = std::thread([this, opened] { listen(opened); });
  }
  // What the server sends there right after the handshake is not lost to a stream that
  // is still opening.
  ready.wait_for(kListenOpenWait);
}

HTTPTransport::BodyEnd HTTPTransport::readBody(HTTPStream& body, bool events, const Context& life,
                                               Channel<Result<std::string>>& inbox,
                                               Reading& reading) {
  std::string data;
  bool haveData = false;
  for (;;) {
    // A JSON body without a final line feed is one whole message, so its last line
    // counts; an event stream's unfinished event does not.
    auto line = body.readLine(life, !events);
    if (!line.ok()) {
      if (life.done() || line.error() == HTTPStream::errClosed()) return BodyEnd::Stopped;
      if (!(line.error() == errEOF())) reading.failure = line.error();
      return BodyEnd::Ended;
    }
    std::string message;
    if (!events) {
      message = std::move(*line);
      while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
      }
    } else {
      SSELine l = parseSSELine(*line);
      if (l.kind == "data") {
        data += (haveData ? "\n" : "") + l.value;
        haveData = true;
      } else if (l.kind == "id" && l.value.find('\0') == std::string::npos) {
        reading.lastEventID = l.value;
      } else if (l.kind == "retry" && !l.value.empty() && l.value.size() < 10 &&
                 l.value.find_first_not_of("0123456789") == std::string::npos) {
        reading.retry = std::chrono::milliseconds(std::stoll(l.value));
      }
      if (!l.kind.empty() || !haveData) continue;
      message = std::move(data);
      data.clear();
      haveData = false;
    }
    // An event without data primes the stream with an id to resume from.
    if (message.empty()) continue;
    if (!reading.answered && answers(message, reading.requestID)) reading.answered = true;
    ++reading.delivered;
    if (!inbox.send(life, std::move(message))) return BodyEnd::Stopped;
    if (reading.answered && reading.resumed) return BodyEnd::Stopped;
  }
}

Result<std::shared_ptr<HTTPStream>> HTTPTransport::openEventStream(const Context& life,
                                                                   const std::string& lastEventID) {
  std::string session, version;
  {
    std::lock_guard lock(mu_);
    session = sessionID_;
    version = protocolVersion_;
  }
  http::Request req;
  req.Method = "GET";
  req.URL = config_.URL;
  req.Headers = {{"Accept", "text/event-stream"}};
  if (!lastEventID.empty()) req.Headers.emplace_back("Last-Event-ID", lastEventID);
  if (!session.empty()) req.Headers.emplace_back(kSessionHeader, session);
  if (!version.empty()) req.Headers.emplace_back(kVersionHeader, version);
  for (const auto& [name, value] : config_.Headers) req.Headers.emplace_back(name, value);
  auto body = std::make_shared<HTTPStream>(life, std::move(req));
  auto head = body->head(Context::withTimeout(life, kResumeTimeout));
  if (!head.ok()) {
    body->Close();
    return head.error();
  }
  if (head->Status != 200 || !startsWithNoCase(head->header("Content-Type"), "text/event-stream")) {
    body->Close();
    return Error(fmt::format("unexpected status code: {}", head->Status));
  }
  return body;
}

Result<std::shared_ptr<HTTPStream>> HTTPTransport::resume(const Context& life,
                                                          const Reading& reading) {
  if (life.waitFor(reading.retry)) return life.err();
  return openEventStream(life, reading.lastEventID);
}

HTTPTransport::Delivery HTTPTransport::delivery() const {
  std::lock_guard lock(mu_);
  return {inbox_, life_};
}

// The stream on which the server sends what belongs to no request of ours: its own
// requests and notifications. Opened once the session is set up, and again whenever the
// server ends it, from the last event it numbered; a server that offers none says so at
// the first attempt, and one that keeps failing is left alone.
void HTTPTransport::listen(std::shared_ptr<std::promise<void>> opened) {
  auto [inbox, life] = delivery();
  Reading reading;
  reading.answered = true;
  int failures = 0;
  bool told = false;
  for (bool first = true; !life.done() && failures < kMaxResumes; first = false) {
    auto body = first ? openEventStream(life, "") : resume(life, reading);
    if (!told) {
      opened->set_value();
      told = true;
    }
    if (!body.ok()) {
      if (first) {
        moduleLog.Debug("MCP server offers no event stream of its own: {}",
                             body.error().message());
        break;
      }
      ++failures;
      continue;
    }
    size_t before = reading.delivered;
    BodyEnd end = readBody(**body, true, life, *inbox, reading);
    (*body)->Close();
    if (end == BodyEnd::Stopped) break;
    failures = reading.delivered > before ? 0 : failures + 1;
  }
  if (!told) opened->set_value();
  std::lock_guard lock(mu_);
  --reading_;
}

void HTTPTransport::pump(const std::shared_ptr<HTTPStream>& body, bool events,
                         json::OrderedJson requestID) {
  auto [inbox, life] = delivery();
  Reading reading;
  reading.requestID = std::move(requestID);
  reading.answered = reading.requestID.is_null();
  BodyEnd end = readBody(*body, events, life, *inbox, reading);
  body->Close();
  // An event stream that ended before its answer is taken up again from its last event,
  // when the server numbered them: the server may close a stream at any time and send
  // the rest on a new one.
  for (int attempt = 0; end == BodyEnd::Ended && events && !reading.answered &&
                        !reading.lastEventID.empty() && attempt < kMaxResumes;
       ++attempt) {
    auto resumed = resume(life, reading);
    if (!resumed.ok()) {
      if (!life.done()) {
        moduleLog.Warn("MCP response stream could not be resumed: {}",
                            resumed.error().message());
      }
      break;
    }
    reading.failure = Error();
    reading.resumed = true;
    end = readBody(**resumed, true, life, *inbox, reading);
    (*resumed)->Close();
  }
  if (end == BodyEnd::Ended && reading.failure && !life.done()) {
    (void)inbox->send(life, wrap("failed to read message", reading.failure));
  }
  if (!reading.answered && !life.done()) (void)inbox->send(life, lostAnswer(reading.requestID));
  std::lock_guard lock(mu_);
  --reading_;
  std::erase(openBodies_, body);
}

Result<std::string> HTTPTransport::Receive(const Context& ctx) {
  std::shared_ptr<Channel<Result<std::string>>> inbox;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error("not connected");
    if (reading_ == 0 && inbox_->size() == 0) return Error("no active response stream");
    inbox = inbox_;
  }
  // Waits for the next message of any answer; one that is still to be posted counts too.
  auto item = inbox->recv(ctx);
  if (!item) {
    if (ctx.done()) return ctx.err();
    return Error("not connected");
  }
  return std::move(*item);
}

void HTTPTransport::setProtocolVersion(const std::string& version) {
  std::lock_guard lock(mu_);
  protocolVersion_ = version;
}

bool HTTPTransport::ended() const {
  std::lock_guard lock(mu_);
  return sessionLost_;
}

// Tells the server the session is over, so it can release it at once.
void HTTPTransport::endSession() {
  std::string session, version;
  {
    std::lock_guard lock(mu_);
    session = sessionID_;
    version = protocolVersion_;
    if (sessionLost_) session.clear();
  }
  if (session.empty()) return;
  http::Request req;
  req.Method = "DELETE";
  req.URL = config_.URL;
  req.Headers = {{kSessionHeader, session}};
  if (!version.empty()) req.Headers.emplace_back(kVersionHeader, version);
  for (const auto& [name, value] : config_.Headers) req.Headers.emplace_back(name, value);
  req.ConnectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDeleteTimeout);
  // A server that does not allow it answers 405; either way the session is ours no more.
  (void)http::Do(Context::withTimeout(Context::background(), kDeleteTimeout), req, kMaxErrorBody);
}

Error HTTPTransport::Close() {
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error();
  }
  endSession();
  std::vector<std::shared_ptr<HTTPStream>> bodies;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error();
    connected_ = false;
    bodies = std::move(openBodies_);
    openBodies_.clear();
    life_.cancel();
    inbox_->close();
  }
  for (auto& body : bodies) body->Close();
  pumps_.joinAll();
  std::thread listener;
  {
    std::lock_guard lock(mu_);
    listener = std::move(listener_);
  }
  if (listener.joinable()) listener.join();
  return Error();
}

}  // namespace tovi::mcp
