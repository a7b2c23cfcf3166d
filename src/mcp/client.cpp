#include "mcp/client.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <set>

#include <fmt/format.h>

#include "base/format.h"
#include "mcp/log.h"

namespace tovi::mcp {

namespace {

// The receive loop's pause after a failed Receive grows from the first to the last
// value while the failures go on, so that a transport that fails at once (an exited
// child, an HTTP transport with nothing to read) does not spin.
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{200};

// A server whose cursors never end would otherwise keep tools/list going for ever.
constexpr int kMaxToolPages = 1000;

constexpr int64_t kMethodNotFound = -32601;

std::string workingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) return buf;
  return "/";
}

// A file URI for an absolute path, with every byte outside the unreserved set and "/"
// percent-encoded.
std::string fileURI(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Clock::rep nowTicks() {
  return Clock::now().time_since_epoch().count();
}

}  // namespace

const Error& errRequestTimeout() {
  static const Error* err = new Error("no answer within the time limit");  // never destroyed
  return *err;
}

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
  // Nothing is announced. Roots in particular are not: a server that takes the client's
  // roots (the filesystem server does) would trade the directories the user configured
  // for ours. A roots/list asked all the same is still answered; sampling is not
  // offered, and elicitation only with a handler that asks someone.
  params.clientInfo = ImplementationInfo{clientName, clientVersion};
  {
    std::lock_guard lock(rootMu_);
    if (elicit_) params.capabilities.elicitation = Json{{"form", Json::object()}};
  }
  InitializeResult result;
  if (Error e = Call(ctx, "initialize", toJson(params), &result)) {
    return wrap("initialize failed", e);
  }
  if (!isSupportedProtocolVersion(result.protocolVersion)) {
    return Error(fmt::format("unsupported protocol version: {}", quote(result.protocolVersion)));
  }
  transport_->setProtocolVersion(result.protocolVersion);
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
                                         const RawJSON& params, Clock::duration timeout) {
  const int64_t id = ++nextID_;
  JSONRPCRequest request;
  request.id = id;
  request.method = method;
  request.params = params;
  // With a time limit, the server is asked for progress notifications: each one shows
  // that a long call is still alive and restarts the limit.
  if (timeout > Clock::duration::zero() && params && params->is_object()) {
    (*request.params)["_meta"]["progressToken"] = id;
  }
  const std::string bytes = json::dump(toJson(request));

  auto reply = std::make_shared<ReplyQueue>(1);
  auto heard = std::make_shared<std::atomic<Clock::rep>>(nowTicks());
  {
    std::unique_lock lock(pendingMu_);
    pending_[id] = Waiter{reply, heard};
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

  moduleLog.Debug("request {} {}", id, method);
  if (Error e = transport_->Send(ctx, bytes)) return wrap("failed to send request", e);
  {
    std::lock_guard lock(wakeMu_);
    ++sends_;
  }
  wakeCv_.notify_all();

  std::optional<JSONRPCResponse> response;
  if (timeout <= Clock::duration::zero()) {
    response = reply->recv(ctx);
  } else {
    for (;;) {
      auto quiet = Clock::now() - Clock::time_point(Clock::duration(heard->load()));
      if (quiet >= timeout) break;
      Context bound = Context::withTimeout(ctx, timeout - quiet);
      response = reply->recv(bound);
      bound.cancel();
      if (response || ctx.done() || reply->closed()) break;
    }
    if (!response && !ctx.done() && !reply->closed()) {
      moduleLog.Warn("request {} {} got no answer within {} ms", id, method,
                          std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
      // Tells the server to stop working on it; the answer, if it still comes, is dropped.
      OrderedJson cancel = OrderedJson::object();
      cancel["requestId"] = id;
      cancel["reason"] = "timeout";
      (void)Notify(ctx, "notifications/cancelled", cancel);
      return errRequestTimeout();
    }
  }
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
  ListToolsResult all;
  std::set<std::string> cursors;
  RawJSON params;
  for (int page = 0; page < kMaxToolPages; ++page) {
    ListToolsResult result;
    if (Error e = Call(ctx, "tools/list", params, &result)) return e;
    for (auto& tool : result.tools) all.tools.push_back(std::move(tool));
    if (!result.nextCursor || result.nextCursor->empty()) return all;
    if (!cursors.insert(*result.nextCursor).second) {
      return Error(fmt::format("tools/list repeated the cursor {}", quote(*result.nextCursor)));
    }
    params = OrderedJson::object();
    (*params)["cursor"] = *result.nextCursor;
  }
  return Error(fmt::format("tools/list did not end after {} pages", kMaxToolPages));
}

Result<CallToolResult> Client::CallTool(const Context& ctx, const std::string& name,
                                        const Json& arguments, Clock::duration timeout) {
  CallToolParams params;
  params.name = name;
  if (arguments.is_object()) params.arguments = arguments;
  OrderedJson wire = toJson(params);
  // Servers that validate their arguments (the reference servers among them) refuse a
  // call without any, even for a tool that takes none.
  if (!wire.contains("arguments")) wire["arguments"] = OrderedJson::object();
  CallToolResult result;
  if (Error e = Call(ctx, "tools/call", wire, &result, timeout)) return e;
  return result;
}

void Client::setRootProvider(RootProvider provider) {
  std::lock_guard lock(rootMu_);
  roots_ = std::move(provider);
}

void Client::setElicitationHandler(ElicitationHandler handler) {
  std::lock_guard lock(rootMu_);
  elicit_ = std::move(handler);
}

bool Client::lost() {
  {
    std::shared_lock lock(pendingMu_);
    if (lost_) return true;
  }
  return transport_->ended();
}

void Client::onNotification(const std::string& method, NotificationHandler handler) {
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
    if (!message.ok() && transport_->ended()) {
      // No answer can come any more: callers waiting for one would wait for ever.
      std::unique_lock lock(pendingMu_);
      if (!lost_) {
        lost_ = message.error();
        for (auto& [id, waiter] : pending_) waiter.reply->close();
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
  auto parsed = parseMessage(message);
  if (!parsed.ok()) {
    moduleLog.Debug("dropped a message that is not JSON: {}", parsed.error().message());
    return;
  }
  if (parsed->is_array()) {  // a batch
    for (auto& item : *parsed) handleOne(std::move(item));
    return;
  }
  handleOne(std::move(*parsed));
}

// Requests carry a method and an id, notifications a method alone, responses an id (and
// a result or an error, though an empty result may be left out). The server numbers its requests on its own, so a request is
// never taken for the answer to one of ours, whatever its id.
void Client::handleOne(OrderedJson message) {
  if (!message.is_object()) return;
  auto method = message.find("method");
  auto id = message.find("id");
  bool hasID = id != message.end() && !id->is_null();
  if (method != message.end()) {
    if (!method->is_string()) return;
    std::string name = method->get<std::string>();
    if (hasID) {
      OrderedJson requestID = *id;
      RawJSON params;
      if (auto p = message.find("params"); p != message.end()) params = *p;
      runHandler([this, requestID, name](const RawJSON& p) { answerRequest(requestID, name, p); },
                 std::move(params));
      return;
    }
    JSONRPCNotification note;
    if (fromJson(message, note) || note.method.empty()) return;
    if (note.method == "notifications/progress") noteProgress(note.params);
    NotificationHandler handler;
    {
      std::shared_lock lock(notificationMu_);
      auto it = notificationHandlers_.find(note.method);
      if (it == notificationHandlers_.end()) return;
      handler = it->second;
    }
    runHandler(std::move(handler), std::move(note.params));
    return;
  }
  if (!hasID) return;
  JSONRPCResponse response;
  if (fromJson(message, response)) return;
  auto number = idNumber(*response.id);
  if (!number) return;
  std::shared_lock lock(pendingMu_);
  auto it = pending_.find(*number);
  // One slot and no waiting: a duplicate or late answer can never stall the loop.
  if (it != pending_.end()) (void)it->second.reply->trySend(std::move(response));
}

void Client::noteProgress(const RawJSON& params) {
  if (!params || !params->is_object()) return;
  auto token = params->find("progressToken");
  if (token == params->end()) return;
  auto number = idNumber(*token);
  if (!number) return;
  std::shared_lock lock(pendingMu_);
  auto it = pending_.find(*number);
  if (it != pending_.end()) it->second.heard->store(nowTicks());
}

void Client::answerRequest(OrderedJson id, const std::string& method, const RawJSON& params) {
  OrderedJson answer = OrderedJson::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  ElicitationHandler elicit;
  if (method == "elicitation/create") {
    std::lock_guard lock(rootMu_);
    elicit = elicit_;
  }
  if (elicit) {
    auto result = elicit(params ? Json(*params) : Json::object());
    if (result.ok()) {
      answer["result"] = OrderedJson(*result);
    } else {
      answer["error"]["code"] = -32603;
      answer["error"]["message"] = result.error().message();
    }
  } else if (method == "ping") {
    answer["result"] = OrderedJson::object();
  } else if (method == "roots/list") {
    std::string dir;
    {
      std::lock_guard lock(rootMu_);
      dir = roots_ ? roots_() : workingDirectory();
    }
    if (dir.empty() || dir[0] != '/') dir = workingDirectory();
    OrderedJson root = OrderedJson::object();
    root["uri"] = fileURI(dir);
    std::string base = dir.substr(dir.find_last_of('/') + 1);
    root["name"] = base.empty() ? "/" : base;
    answer["result"]["roots"] = OrderedJson::array({root});
  } else {
    answer["error"]["code"] = kMethodNotFound;
    answer["error"]["message"] = "Method not found: " + method;
  }
  moduleLog.Debug("answering the server's {} request", method);
  if (Error e = transport_->Send(ctx_, json::dump(answer))) {
    moduleLog.Debug("answer to the server's {} request failed: {}", method, e.message());
  }
}

void Client::runHandler(NotificationHandler handler, RawJSON params) {
  handlers_.start(
      [handler = std::move(handler), params = std::move(params)] { handler(params); });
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
    for (auto& [id, waiter] : pending_) waiter.reply->close();
  }
  handlers_.joinAll();
  return err;
}

}  // namespace tovi::mcp
