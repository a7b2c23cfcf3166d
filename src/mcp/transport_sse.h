// The SSE transport: one long-lived GET carries server-sent events; its first
// "endpoint" event names where messages are posted.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mcp/http_stream.h"
#include "mcp/transport.h"

namespace tovi::mcp {

// The name and value of one event-stream line as the transports read it; kind is
// "event", "data", "id", "retry", "" for a blank line and "other" for anything else.
struct SSELine {
  std::string kind;
  std::string value;
};
SSELine parseSSELine(std::string line);

struct SSETransportConfig {
  std::string URL;
  std::map<std::string, std::string> Headers;
};

class SSETransport : public Transport {
 public:
  // An event's data lines together may not be longer than one line of the stream: a
  // server that never ends its event would otherwise fill the memory.
  static constexpr size_t kMaxEvent = HTTPStream::kMaxLine;
  // Reopenings of a broken stream in a row, without an event between them.
  static constexpr int kMaxResumes = 3;
  // The wait before reopening, unless the server set its own with "retry".
  static constexpr std::chrono::milliseconds kDefaultRetry{1000};

  SSETransport(std::string url, std::map<std::string, std::string> headers);
  ~SSETransport() override;

  Error Close() override;
  Error Connect(const Context& ctx) override;
  Result<std::string> Receive(const Context& ctx) override;
  Error Send(const Context& ctx, const std::string& message) override;
  bool ended() const override;

  // Where messages go once connected (tests look at it).
  std::string postURL() const;

 private:
  Result<std::shared_ptr<HTTPStream>> openStream(const Context& ctx,
                                                 const std::string& lastEventID);
  Result<std::string> readEndpoint(HTTPStream& stream, const Context& ctx);
  // A broken stream opened again from the last event id, with its new endpoint.
  Result<std::shared_ptr<HTTPStream>> reopen(const Context& ctx);
  void noteField(const SSELine& line);

  SSETransportConfig config_;
  std::shared_ptr<HTTPStream> resp_;
  mutable std::mutex mu_;
  bool connected_ = false;
  bool closed_ = false;
  bool ended_ = false;  // the event stream broke or ended and could not be reopened
  std::string postURL_;
  std::string baseURL_;
  // Read and written by the one thread that receives (and by Connect before it starts).
  std::string lastEventID_;
  std::chrono::milliseconds retry_ = kDefaultRetry;
  int resumes_ = 0;
};

std::unique_ptr<SSETransport> NewSSETransport(std::string url,
                                              std::map<std::string, std::string> headers);

// "scheme://host[:port]" of url, or url itself when it has no scheme and host.
std::string baseURLOf(const std::string& url);

}  // namespace tovi::mcp
