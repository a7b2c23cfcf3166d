// The HTTP transport: every message is posted to the server's URL, and what the server
// sends back arrives in the bodies of the answers to the posts, either as JSON lines or
// as server-sent events.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <string>
#include "base/background.h"
#include "base/channel.h"

#include "mcp/http_stream.h"
#include "mcp/transport.h"

namespace tovi::mcp {

struct HTTPTransportConfig {
  std::string URL;
  std::map<std::string, std::string> Headers;
};

class HTTPTransport : public Transport {
 public:
  HTTPTransport(std::string url, std::map<std::string, std::string> headers);
  ~HTTPTransport() override;

  Error Close() override;
  Error Connect(const Context& ctx) override;
  Result<std::string> Receive(const Context& ctx) override;
  Error Send(const Context& ctx, const std::string& message) override;
  void setProtocolVersion(const std::string& version) override;
  // True once the server said the session is gone: the client must initialize again.
  bool ended() const override;

  // The session the server assigned, if any (tests look at it).
  std::string sessionID() const;

 private:
  // Where the reading of one answer stands, across the streams that carry it.
  struct Reading {
    json::OrderedJson requestID;  // null: the body answers no request
    bool answered = false;
    bool resumed = false;  // reading a stream opened to take the answer up again
    std::string lastEventID;
    std::chrono::milliseconds retry = kDefaultRetry;
    Error failure;  // how the last stream broke, when it did not simply end
    size_t delivered = 0;  // messages passed on
  };
  enum class BodyEnd { Ended, Stopped };  // Stopped: closed by us, or nothing listens
  // requestID is the id of the request the body answers, or null for other messages.
  void pump(const std::shared_ptr<HTTPStream>& body, bool events, json::OrderedJson requestID);
  BodyEnd readBody(HTTPStream& body, bool events, const Context& life,
                   Channel<Result<std::string>>& inbox, Reading& reading);
  // A GET for an event stream, from the event after lastEventID when that is not empty.
  Result<std::shared_ptr<HTTPStream>> openEventStream(const Context& life,
                                                      const std::string& lastEventID);
  // The same after the server's retry wait, from the reading's last event.
  Result<std::shared_ptr<HTTPStream>> resume(const Context& life, const Reading& reading);
  // Where a reader delivers and the context it lives in, taken together: a new session
  // replaces both.
  struct Delivery {
    std::shared_ptr<Channel<Result<std::string>>> inbox;
    Context life;
  };
  Delivery delivery() const;
  void startListening();
  void listen(std::shared_ptr<std::promise<void>> opened);
  void endSession();

  // Answers being read at once; past this the oldest is closed, so a server that never
  // ends its bodies cannot pile them up.
  static constexpr size_t kMaxOpenAnswers = 16;
  // Resumptions of one answer's event stream, and the wait before each unless the
  // server set its own with "retry".
  static constexpr int kMaxResumes = 3;
  static constexpr std::chrono::milliseconds kDefaultRetry{1000};

  HTTPTransportConfig config_;
  mutable std::mutex mu_;
  bool connected_ = false;
  std::string sessionID_;
  std::string protocolVersion_;
  bool sessionLost_ = false;
  // Every answer body is read on its own, so that concurrent requests each get their
  // response; the messages meet here in arrival order.
  std::shared_ptr<Channel<Result<std::string>>> inbox_;
  // The answer bodies being read, each by a pump of its own (pump()), which takes its
  // body off the list when it ends; Close() closes them and waits for the pumps.
  std::vector<std::shared_ptr<HTTPStream>> openBodies_;
  BackgroundTasks pumps_;
  size_t reading_ = 0;  // pumps whose body has not ended, and the listener while it runs
  std::thread listener_;
  Context life_;
};

std::unique_ptr<HTTPTransport> NewHTTPTransport(std::string url,
                                                std::map<std::string, std::string> headers);

}  // namespace tovi::mcp
