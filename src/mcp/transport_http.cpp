#include "mcp/transport_http.h"

#include <fmt/format.h>

#include "mcp/transport_sse.h"
#include "mcp/transport_stdio.h"

namespace tovi::mcp {

namespace {

constexpr size_t kMaxErrorBody = 64 * 1024;
constexpr size_t kInboxCapacity = 16;
constexpr const char* kSessionHeader = "Mcp-Session-Id";

bool isNotification(const std::string& message) {
  auto parsed = json::parse(message);
  return parsed.ok() && parsed->is_object() && parsed->contains("method") &&
         !parsed->contains("id");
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
  std::string session;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error("not connected");
    session = sessionID_;
  }
  http::Request req;
  req.URL = config_.URL;
  req.Body = message;
  // Streamable-HTTP servers refuse a post that does not accept both answer forms.
  req.Headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
  if (!session.empty()) req.Headers.emplace_back(kSessionHeader, session);
  for (const auto& [name, value] : config_.Headers) req.Headers.emplace_back(name, value);

  auto body = std::make_shared<HTTPStream>(ctx, std::move(req));
  auto head = body->Head(ctx);
  if (!head.ok()) {
    body->Close();
    return wrap("failed to send request", head.error());
  }
  // Notifications have no answer; standard servers say so with 202 and no body.
  if (head->Status == 202 && isNotification(message)) {
    body->Close();
    return Error();
  }
  if (head->Status != 200) {
    std::string text = body->ReadAll(ctx, kMaxErrorBody);
    body->Close();
    return Error(fmt::format("unexpected status code: {}, body: {}", head->Status, text));
  }

  bool events = startsWithNoCase(head->header("Content-Type"), "text/event-stream");
  std::vector<Pump> finished;
  {
    std::lock_guard lock(mu_);
    if (!connected_) {
      body->Close();
      return Error("not connected");
    }
    if (std::string id = head->header(kSessionHeader); !id.empty()) sessionID_ = id;
    pruneLocked(finished);
    if (pumps_.size() >= kMaxOpenAnswers) pumps_.front().body->Close();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++reading_;
    pumps_.push_back(Pump{body, std::thread([this, body, events, done] {
                            pump(body, events);
                            *done = true;
                          }),
                          done});
  }
  for (auto& p : finished) p.thread.join();
  return Error();
}

void HTTPTransport::pruneLocked(std::vector<Pump>& finished) {
  for (auto it = pumps_.begin(); it != pumps_.end();) {
    if (*it->done) {
      finished.push_back(std::move(*it));
      it = pumps_.erase(it);
    } else {
      ++it;
    }
  }
}

void HTTPTransport::pump(const std::shared_ptr<HTTPStream>& body, bool events) {
  std::shared_ptr<Channel<Result<std::string>>> inbox;
  Context life;
  {
    std::lock_guard lock(mu_);
    inbox = inbox_;
    life = life_;
  }
  std::string data;
  bool haveData = false;
  for (;;) {
    // A JSON body without a final line feed is one whole message, so its last line
    // counts; an event stream's unfinished event does not.
    auto line = body->ReadLine(life, !events);
    if (!line.ok()) {
      if (!(line.error() == errEOF()) && !life.done() &&
          !(line.error() == HTTPStream::errClosed())) {
        (void)inbox->send(life, wrap("failed to read message", line.error()));
      }
      break;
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
      }
      if (!l.kind.empty() || !haveData) continue;
      message = std::move(data);
      data.clear();
      haveData = false;
    }
    if (!inbox->send(life, std::move(message))) break;
  }
  body->Close();
  std::lock_guard lock(mu_);
  --reading_;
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

Error HTTPTransport::Close() {
  std::vector<Pump> pumps;
  {
    std::lock_guard lock(mu_);
    if (!connected_) return Error();
    connected_ = false;
    pumps = std::move(pumps_);
    pumps_.clear();
    life_.cancel();
    inbox_->close();
  }
  for (auto& p : pumps) p.body->Close();
  for (auto& p : pumps) p.thread.join();
  return Error();
}

}  // namespace tovi::mcp
