// A JSON-RPC client over one transport: numbered requests matched to their responses
// by a receive loop, the MCP handshake and the two MCP operations the agent uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/background.h"
#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "mcp/mcp.h"
#include "mcp/transport.h"

namespace tovi::mcp {

// The failure of a request that got no answer, nor any progress, within its time limit.
const Error& errRequestTimeout();

class Client {
 public:
  using NotificationHandler = std::function<void(const RawJSON& params)>;
  // The directory offered to the server as its one root.
  using RootProvider = std::function<std::string()>;
  // Answers the server's request for input (the params of "elicitation/create") with the
  // result: {"action": "accept", "content": {...}}, or "decline" or "cancel". It runs on
  // a thread of its own and may wait for a person.
  using ElicitationHandler = std::function<Result<Json>(const Json& params)>;

  explicit Client(std::unique_ptr<Transport> transport);
  ~Client();  // closes the client if it is still open
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects the transport and starts the receive loop.
  Error Connect(const Context& ctx);
  // The MCP handshake, done once; later calls return the stored answer.
  Result<InitializeResult> Initialize(const Context& ctx, const std::string& clientName,
                                      const std::string& clientVersion);

  // One request/response exchange; a non-empty result is decoded into *target. A
  // positive timeout ends the call with errRequestTimeout() when neither the answer nor
  // a progress notification for it arrives within that time.
  template <class T>
  Error Call(const Context& ctx, const std::string& method, const RawJSON& params, T* target,
             Clock::duration timeout = {}) {
    auto response = exchange(ctx, method, params, timeout);
    if (!response.ok()) return response.error();
    if (target && response->result) {
      if (Error e = fromJson(*response->result, *target)) {
        return wrap("failed to unmarshal result", e);
      }
    }
    return Error();
  }
  Error Call(const Context& ctx, const std::string& method, const RawJSON& params);

  Error Notify(const Context& ctx, const std::string& method, const RawJSON& params);
  // Every page of the server's tool list.
  Result<ListToolsResult> ListTools(const Context& ctx);
  Result<CallToolResult> CallTool(const Context& ctx, const std::string& name,
                                  const Json& arguments, Clock::duration timeout = {});

  // Replaces the default root, the program's working directory.
  void setRootProvider(RootProvider provider);
  // Elicitation is announced in the handshake only when a handler was set before it;
  // without one, the server's requests for input are refused as unknown methods.
  void setElicitationHandler(ElicitationHandler handler);
  // True once the server can answer nothing more (its output or stream ended).
  bool lost();
  // The last lines the server wrote to its standard error (stdio servers only).
  std::string stderrTail() const { return transport_->stderrTail(); }

  // Runs handler, on a thread of its own, for each server notification of that method.
  void onNotification(const std::string& method, NotificationHandler handler);

  // Ends the receive loop and closes the transport; returns the transport's error.
  Error Close();

 private:
  using ReplyQueue = Channel<JSONRPCResponse>;

  struct Waiter {
    std::shared_ptr<ReplyQueue> reply;
    // When the call last heard from the server (progress), in steady-clock ticks.
    std::shared_ptr<std::atomic<Clock::rep>> heard;
  };

  Result<JSONRPCResponse> exchange(const Context& ctx, const std::string& method,
                                   const RawJSON& params, Clock::duration timeout);
  void receiveLoop();
  void handleMessage(const std::string& message);
  void handleOne(OrderedJson message);
  void answerRequest(OrderedJson id, const std::string& method, const RawJSON& params);
  void noteProgress(const RawJSON& params);
  void runHandler(NotificationHandler handler, RawJSON params);
  void pauseAfterFailure(int failures);

  std::unique_ptr<Transport> transport_;
  std::shared_mutex mu_;
  std::atomic<int64_t> nextID_{0};
  std::map<int64_t, Waiter> pending_;
  std::shared_mutex pendingMu_;
  // Why the server can answer no more, once its output has ended; guarded by pendingMu_.
  Error lost_;
  std::optional<InitializeResult> serverInfo_;
  bool initialized_ = false;
  std::map<std::string, NotificationHandler> notificationHandlers_;
  std::shared_mutex notificationMu_;
  Context ctx_;
  std::mutex rootMu_;
  RootProvider roots_;
  ElicitationHandler elicit_;  // guarded by rootMu_

  std::thread loop_;
  std::once_flag closeOnce_;
  Error closeErr_;
  // Wakes the loop out of its pause after a failed Receive when a request goes out: an
  // HTTP transport has something to read only after a send.
  std::mutex wakeMu_;
  std::condition_variable wakeCv_;
  uint64_t sends_ = 0;
  // Notification handler threads; finished ones are joined when the next one starts.
  BackgroundTasks handlers_;
};

std::unique_ptr<Client> NewClient(std::unique_ptr<Transport> transport);

// CreateTransport, then a client over it.
Result<std::unique_ptr<Client>> CreateClient(const ServerConfig& server);

}  // namespace tovi::mcp
