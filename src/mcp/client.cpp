#include "mcp/client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "mcp/log.h"

namespace tovi::mcp {

namespace {

// The receive loop's pause after a failed Receive grows from the first to the last
// value while the failures go on, so that a transport that fails at once (an exited
// child, an HTTP transport with nothing to read) does not spin.
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{200};

}  // namespace

Client::Client(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), ctx_(Context::withCancel(Context::background())) {}

Client::~Client() {
  Error ignored = Close();
  (void)ignored;
}

std::unique_ptr<Client> NewClient(std::unique_ptr<Transport> transport) {
  return std::make_unique<Client>(std::move(transport));
}

Result<std::unique_ptr<Client>> CreateClient(const ServerConfig& server) {
  auto transport = CreateTransport(server);
  if (!transport.ok()) return wrap("failed to create transport", transport.error());
  return NewClient(std::move(transport).value());
}

Error Client::Connect(const Context& ctx) {
  if (Error e = transport_->Connect(ctx)) return e;
  std::lock_guard lock(wakeMu_);
  if (!loop_.joinable() && !ctx_.done()) loop_ = std::thread([this] { receiveLoop(); });
  return Error();
}

Result<InitializeResult> Client::Initialize(const Context& ctx, const std::string& clientName,
                                            const std::string& clientVersion) {
  {
    std::shared_lock lock(mu_);
    if (initialized_) return *serverInfo_;
  }
  InitializeParams params;
  params.protocolVersion = kProtocolVersion;
  params.capabilities.roots = RootsCapability{true};
  params.clientInfo = ImplementationInfo{clientName, clientVersion};
  InitializeResult result;
  if (Error e = Call(ctx, "initialize", toJson(params), &result)) {
    return wrap("initialize failed", e);
  }
  if (Error e = Notify(ctx, "notifications/initialized", std::nullopt)) {
    return wrap("failed to send initialized notification", e);
  }
  std::unique_lock lock(mu_);
  serverInfo_ = result;
  initialized_ = true;
  return result;
}

Error Client::Call(const Context& ctx, const std::string& method, const RawJSON& params) {
  return Call<InitializeResult>(ctx, method, params, nullptr);
}

Result<JSONRPCResponse> Client::exchange(const Context& ctx, const std::string& method,
                                         const RawJSON& params) {
  const int64_t id = ++nextID_;
  JSONRPCRequest request;
  request.id = id;
  request.method = method;
  request.params = params;
  const std::string bytes = json::dump(toJson(request));

  auto reply = std::make_shared<ReplyQueue>(1);
  {
    std::unique_lock lock(pendingMu_);
    pending_[id] = reply;
    if (lost_) reply->close();
  }
  // A closed client has already woken every waiter; this one must not wait either.
  if (ctx_.done()) reply->close();
  struct Unregister {
    Client* self;
    int64_t id;
    ~Unregister() {
      std::unique_lock lock(self->pendingMu_);
      self->pending_.erase(id);
    }
  } unregister{this, id};

  moduleLogger().Debug("request {} {}", id, method);
  if (Error e = transport_->Send(ctx, bytes)) return wrap("failed to send request", e);
  {
    std::lock_guard lock(wakeMu_);
    ++sends_;
  }
  wakeCv_.notify_all();

  auto response = reply->recv(ctx);
  if (!response) {
    if (ctx.done()) return ctx.err();
    std::shared_lock lock(pendingMu_);
    if (lost_) return wrap("server connection lost", lost_);
    return Error("client closed");
  }
  if (response->error) {
    return Error(fmt::format("RPC error {}: {}", response->error->code, response->error->message));
  }
  return std::move(*response);
}

Error Client::Notify(const Context& ctx, const std::string& method, const RawJSON& params) {
  JSONRPCNotification note;
  note.method = method;
  note.params = params;
  if (Error e = transport_->Send(ctx, json::dump(toJson(note)))) {
    return wrap("failed to send notification", e);
  }
  return Error();
}

Result<ListToolsResult> Client::ListTools(const Context& ctx) {
  ListToolsResult result;
  if (Error e = Call(ctx, "tools/list", std::nullopt, &result)) return e;
  return result;
}

Result<CallToolResult> Client::CallTool(const Context& ctx, const std::string& name,
                                        const Json& arguments) {
  CallToolParams params;
  params.name = name;
  if (arguments.is_object()) params.arguments = arguments;
  CallToolResult result;
  if (Error e = Call(ctx, "tools/call", toJson(params), &result)) return e;
  return result;
}

void Client::OnNotification(const std::string& method, NotificationHandler handler) {
  std::unique_lock lock(notificationMu_);
  notificationHandlers_[method] = std::move(handler);
}

void Client::receiveLoop() {
  ScopedCallback wake(ctx_, [this] {
    std::lock_guard lock(wakeMu_);
    wakeCv_.notify_all();
  });
  int failures = 0;
  while (!ctx_.done()) {
    uint64_t sendsBefore;
    {
      std::lock_guard lock(wakeMu_);
      sendsBefore = sends_;
    }
    auto message = transport_->Receive(ctx_);
    if (!message.ok() && transport_->Ended()) {
      // No answer can come any more: callers waiting for one would wait for ever.
      std::unique_lock lock(pendingMu_);
      if (!lost_) {
        lost_ = message.error();
        for (auto& [id, reply] : pending_) reply->close();
      }
    }
    if (!message.ok()) {
      failures = std::min(failures + 1, 16);
      auto pause =
          std::min<std::chrono::milliseconds>(kFirstPause * (1 << (failures - 1)), kLongestPause);
      std::unique_lock lock(wakeMu_);
      wakeCv_.wait_for(lock, pause, [&] { return ctx_.done() || sends_ != sendsBefore; });
      continue;
    }
    failures = 0;
    handleMessage(*message);
  }
}

void Client::handleMessage(const std::string& message) {
  auto parsed = json::parseOrdered(message);
  if (!parsed.ok()) return;

  JSONRPCResponse response;
  if (!fromJson(*parsed, response) && response.id) {
    auto id = idNumber(*response.id);
    if (!id) return;
    std::shared_lock lock(pendingMu_);
    auto it = pending_.find(*id);
    // One slot and no waiting: a duplicate or late answer can never stall the loop.
    if (it != pending_.end()) (void)it->second->trySend(std::move(response));
    return;
  }

  JSONRPCNotification note;
  if (fromJson(*parsed, note) || note.method.empty()) return;
  NotificationHandler handler;
  {
    std::shared_lock lock(notificationMu_);
    auto it = notificationHandlers_.find(note.method);
    if (it == notificationHandlers_.end()) return;
    handler = it->second;
  }
  runHandler(std::move(handler), std::move(note.params));
}

void Client::runHandler(NotificationHandler handler, RawJSON params) {
  std::lock_guard lock(handlersMu_);
  for (auto it = handlerThreads_.begin(); it != handlerThreads_.end();) {
    if (*it->second) {
      it->first.join();
      it = handlerThreads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  handlerThreads_.emplace_back(
      std::thread([handler = std::move(handler), params = std::move(params), done] {
        handler(params);
        *done = true;
      }),
      done);
}

Error Client::Close() {
  ctx_.cancel();
  Error err = transport_->Close();
  {
    std::lock_guard lock(wakeMu_);
    wakeCv_.notify_all();
  }
  std::thread loop;
  {
    std::lock_guard lock(wakeMu_);
    loop = std::move(loop_);
  }
  if (loop.joinable()) loop.join();
  {
    std::shared_lock lock(pendingMu_);
    for (auto& [id, reply] : pending_) reply->close();
  }
  std::lock_guard lock(handlersMu_);
  for (auto& [thread, done] : handlerThreads_) thread.join();
  handlerThreads_.clear();
  return err;
}

}  // namespace tovi::mcp
