/*
 * Starts MCP servers, keeps one client per server name, and offers their tools to the agent's tool
 * registry. Manager owns the name-to-entry map under mu_. Its start step creates, connects and
 * initializes a client within a startup limit, and can also list the tools. AddServer reserves the
 * name in starting_ while that runs, and CallTool restarts a lost server. MCPManager wraps an
 * MCPManagerInterface: it picks a transport type, runs background starts under stop_, and turns
 * each listed tool into a registry tool whose handler calls back into the manager. Helpers here
 * shorten failure text so it fits a line.
 */
#include "mcp/manager.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/format.h"
#include "base/text.h"
#include "mcp/log.h"

namespace tovi::mcp {

namespace {

// Longer failure texts are cut to this many characters for the welcome screen.
constexpr size_t kLongError = 160;
// Lines of a failed server's standard error shown with its failure.
constexpr size_t kStderrLinesShown = 3;
// Longest name a bridged tool may have; bridgedToolName shortens longer ones.
constexpr size_t kMaxToolName = 64;

// True only for a passed deadline, not for a plain cancellation of ctx.
bool deadlinePassed(const Context& ctx) {
  return is(ctx.err(), errDeadlineExceeded());
}

// Counts bytes that are not UTF-8 continuation bytes, so "é" (two bytes) counts as one character.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string cutCharacters(const std::string& s, size_t max) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Cuts just before the character that would be number max+1. Example: "héllo" with max 2 gives
    // "hé...".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == max) {
      return s.substr(0, i) + "...";
    }
  }
  return s;
}

std::string listText(const std::vector<Error>& errs) {
  std::string out = "[";
  // Example: two errors "a" and "b" give "[a b]".
  for (size_t i = 0; i < errs.size(); ++i) out += (i ? " " : "") + errs[i].message();
  return out + "]";
}

std::string seconds(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Example: 2000 ms gives "2 s", and 1500 ms gives "1500 ms".
  return ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
}

// "<cause>; stderr: <line> | <line>" with the last few lines the server wrote.
Error withStderr(Error shown, const std::string& tail) {
  if (tail.empty()) return shown;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= tail.size()) {
    size_t nl = tail.find('\n', start);
    if (nl == std::string::npos) nl = tail.size();
    // Empty lines are skipped, including the one after a final line feed.
    if (nl > start) lines.push_back(tail.substr(start, nl - start));
    start = nl + 1;
  }
  // Only the last kStderrLinesShown lines are kept.
  if (lines.size() > kStderrLinesShown) lines.erase(lines.begin(), lines.end() - kStderrLinesShown);
  std::string joined;
  for (const auto& l : lines) joined += (joined.empty() ? "" : " | ") + l;
  return Error(shown.message() + "; stderr: " + joined);
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

uint64_t fnv1a(std::string_view s) {
  // Hashes byte by byte: each byte is xored in, then the value is multiplied.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Every piece of a result, in order, as text for the model.
std::vector<std::string> pieces(const CallToolResult& result) {
  std::vector<std::string> out;
  auto decodedBytes = [](const std::string& base64) {
    size_t n = 0;
    for (char c : base64) {
      if (c != '=' && !std::isspace(static_cast<unsigned char>(c))) ++n;
    }
    // Estimates the decoded size from the base64 text: 12 characters with two "=" count 10, giving
    // 7 bytes.
    return n * 3 / 4;
  };
  for (const auto& c : result.content) {
    if (c.type == "image" || c.type == "audio") {
      out.push_back(fmt::format("[{}: {}, {} bytes]", c.type,
                                c.mimeType.empty() ? "unknown type" : c.mimeType,
                                decodedBytes(c.data)));
    } else if (c.type == "resource" && c.resource && c.resource->is_object()) {
      const auto& r = *c.resource;
      // A uri that is missing or not a string becomes "".
      std::string uri = r.value("uri", OrderedJson()).is_string() ? r["uri"].get<std::string>() : "";
      if (auto t = r.find("text"); t != r.end() && t->is_string()) {
        out.push_back(t->get<std::string>());
      } else {
        std::string mime =
            r.value("mimeType", OrderedJson()).is_string() ? r["mimeType"].get<std::string>() : "";
        std::string blob =
            r.value("blob", OrderedJson()).is_string() ? r["blob"].get<std::string>() : "";
        out.push_back(fmt::format("[resource: {}{}, {} bytes]", uri,
                                  mime.empty() ? "" : " (" + mime + ")", decodedBytes(blob)));
      }
    } else if (c.type == "resource_link") {
      std::string name = c.name.empty() ? c.uri : c.name;
      out.push_back(fmt::format("[resource link: {} <{}>]", name, c.uri));
    } else if (!c.text.empty()) {
      out.push_back(c.text);
    }
  }
  // structuredContent is used only when every piece is empty.
  bool anyText = std::any_of(out.begin(), out.end(), [](const auto& p) { return !p.empty(); });
  if (!anyText && result.structuredContent) out.push_back(json::dump(*result.structuredContent));
  return out;
}

// Builds the registry handler for one server tool. Calls go through the manager, so a restart of
// the server is handled there.
tools::ToolHandler createMCPToolHandler(std::shared_ptr<MCPManagerInterface> manager,
                                        std::string server, std::string tool) {
  return [manager = std::move(manager), server = std::move(server), tool = std::move(tool)](
             const Context& ctx, const tools::Params& params) -> Result<std::string> {
    auto result = manager->CallTool(ctx, server, tool, params);
    if (!result.ok()) {
      // Both a passed deadline on the caller's ctx and the client's own request timeout are
      // reported as the same timeout message.
      if (deadlinePassed(ctx) || is(result.error(), errRequestTimeout())) {
        return Error(fmt::format(
            "MCP tool '{}' timeout, please check if MCP server '{}' is responding", tool, server));
      }
      return Error(fmt::format("MCP tool '{}' call failed: {}", tool, result.error().message()));
    }
    if (result->isError) {
      std::string joined;
      // Only the text fields are joined first; the other kinds of content are used only when these
      // are all empty.
      for (const auto& c : result->content) joined += c.text;
      if (joined.empty()) {
        for (const auto& p : pieces(*result)) joined += p;
      }
      return Error(fmt::format("MCP tool '{}' execution error: {}", tool,
                               joined.empty() ? "unknown error" : joined));
    }
    return resultText(*result);
  };
}

// A failed write usually means the server is gone, but the receive loop may notice the
// end of its output a moment later.
bool waitLost(const Context& ctx, Client& client) {
  // Polls lost() every 10 ms for at most two seconds. It returns false on the deadline or when
  // ctx.waitFor returns true, so the caller makes no retry.
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (!client.lost()) {
    if (Clock::now() >= deadline || ctx.waitFor(std::chrono::milliseconds(10))) return false;
  }
  return true;
}

}  // namespace

// Joins the non-empty pieces, each followed by a line feed; a result with no content gives "".
std::string resultText(const CallToolResult& result) {
  std::string text;
  for (const auto& p : pieces(result)) {
    if (!p.empty()) text += p + "\n";
  }
  return text;
}

// Returns "mcp__<server>__<tool>" when it fits kMaxToolName, uses only letters, digits, "_" and
// "-", and is not in taken. Otherwise disallowed characters become "_", the name is cut to make
// room, and "_" plus 8 hex digits of a hash is added.
std::string bridgedToolName(const std::string& server, const std::string& tool,
                            const std::set<std::string>& taken) {
  std::string plain = fmt::format("mcp__{}__{}", server, tool);
  // Example: server "my.srv" has a "." and so is not valid.
  bool valid = plain.size() <= kMaxToolName && std::all_of(plain.begin(), plain.end(), isNameChar);
  if (valid && !taken.count(plain)) return plain;
  std::string safe;
  for (char c : plain) safe += isNameChar(c) ? c : '_';
  // The hash keeps apart names that only differ in the replaced or cut characters, and
  // "x__y" + "z" from "x" + "y__z".
  std::string key = server;
  key += '\0';
  key += tool;
  // Salt 0 hashes server, a zero byte and tool. Each later salt appends its decimal digits and is
  // tried until the name is not taken.
  for (uint64_t salt = 0;; ++salt) {
    std::string suffix =
        fmt::format("_{:08x}", static_cast<uint32_t>(fnv1a(key + std::to_string(salt))));
    if (salt == 0) suffix = fmt::format("_{:08x}", static_cast<uint32_t>(fnv1a(key)));
    // The suffix is 9 characters, so at most 55 characters of the safe name are kept.
    std::string name = safe.substr(0, kMaxToolName - suffix.size()) + suffix;
    if (!taken.count(name)) return name;
  }
}

// Turns a failure into a short, known text for display. Rows are tried in order, and the first
// phrase found in the message wins. The match is case-sensitive.
Error simplifyError(const Error& err) {
  if (!err) return err;
  static const std::pair<const char*, const char*> kRows[] = {
      {"command not found", "command not found"},
      {"target file not found", "file not found"},
      {"connection refused", "connection refused"},
      // libcurl's words for the same two failures
      {"Couldn't connect to server", "connection refused"},
      {"no such host", "host not found"},
      {"Could not resolve host", "host not found"},
      {"permission denied", "permission denied"},
      {"timeout", "timeout"},
  };
  const std::string text = err.message();
  for (const auto& [phrase, result] : kRows) {
    if (text.find(phrase) != std::string::npos) {
      // The missing command or file is worth naming.
      if (characters(text) <= kLongError && std::string_view(phrase).find("not found") !=
                                                 std::string_view::npos) {
        return err;
      }
      return Error(result);
    }
  }
  // The cause itself, cut to fit a line: a bare "startup failed" tells the user nothing.
  if (characters(text) <= kLongError) return err;
  return Error(cutCharacters(text, kLongError));
}

// ---- Manager ----

Manager::Manager() = default;

Manager::~Manager() {
  Error ignored = Close();
  (void)ignored;
}

std::shared_ptr<Manager> NewManager() {
  return std::make_shared<Manager>();
}

void Manager::setRootProvider(Client::RootProvider provider) {
  std::unique_lock lock(mu_);
  roots_ = std::move(provider);
}

void Manager::setReconnectCallback(std::function<void(const std::string&)> callback) {
  std::unique_lock lock(mu_);
  onReconnect_ = std::move(callback);
}

// Returns the new client and, when listTools is set, its tool list. Every failure closes the
// client and comes back with the server's last standard error lines appended.
Result<Manager::Started> Manager::start(const Context& ctx, const ServerConfig& server,
                                        bool listTools) {
  auto created = CreateClient(server);
  if (!created.ok()) return simplifyError(created.error());
  std::shared_ptr<Client> client = std::move(created).value();
  {
    std::shared_lock lock(mu_);
    if (roots_) client->setRootProvider(roots_);
  }
  // A positive per-server StartupTimeout overrides the manager's default.
  Clock::duration limit =
      server.StartupTimeout > Clock::duration::zero() ? server.StartupTimeout : startTimeout_;
  Context startCtx = Context::withTimeout(ctx, limit);
  auto fail = [&](const char* step, const Error& e, const std::string& timeoutText) -> Error {
    moduleLog.Warn("MCP server {} failed to {}: {}", server.Name, step, e.message());
    // The tail is read before the client is closed.
    std::string tail = client->stderrTail();
    Error ignored = client->Close();  // stops a child process that was started for nothing
    (void)ignored;
    // A timeout text is shown only when the startup limit ran out and the caller's own deadline
    // had not passed. Example with a 30 s limit: "connection timeout (30 s)".
    bool late = deadlinePassed(startCtx) && !deadlinePassed(ctx);
    Error shown = late ? Error(timeoutText) : simplifyError(e);
    // Releases the timeout context once startup is over.
    startCtx.cancel();
    return withStderr(shown, tail);
  };
  if (Error e = client->Connect(startCtx)) {
    return fail("connect", e, fmt::format("connection timeout ({})", seconds(limit)));
  }
  auto init = client->Initialize(startCtx, clientInfo_.name, clientInfo_.version);
  if (!init.ok()) {
    return fail("initialize", init.error(),
                fmt::format("initialization timeout ({})", seconds(limit)));
  }
  Started started{client, {}};
  if (listTools) {
    auto listed = client->ListTools(startCtx);
    if (!listed.ok()) {
      return fail("list its tools", wrap("tools/list failed", listed.error()),
                  fmt::format("no tool list within {}", seconds(limit)));
    }
    started.tools = std::move(listed->tools);
  }
  startCtx.cancel();
  moduleLog.Info("MCP server {} started ({}, server {} {}, protocol {}, {} tools)", server.Name,
                      server.Type, init->serverInfo.name, init->serverInfo.version,
                      init->protocolVersion, started.tools.size());
  return started;
}

Error Manager::AddServer(const Context& ctx, const ServerConfig& server) {
  // Checks run in this order: empty name, disabled, then, under mu_, duplicate name and missing
  // command or url.
  if (server.Name.empty()) return Error("missing server name");
  if (server.Disabled) return Error("disabled");
  {
    std::unique_lock lock(mu_);
    if (servers_.count(server.Name) || starting_.count(server.Name)) {
      return Error("duplicate name");
    }
    if (server.Command.empty() && server.URL.empty()) return Error("missing command or url");
    // The name stays reserved while start runs without mu_, so a second AddServer of the same name
    // fails as a duplicate.
    starting_.insert(server.Name);
  }
  auto started = start(ctx, server, true);
  std::unique_lock lock(mu_);
  starting_.erase(server.Name);
  if (!started.ok()) return started.error();
  // A new entry starts with no restart history.
  servers_[server.Name] = Entry{started->client, server, std::move(started->tools), {}};
  return Error();
}

Result<std::shared_ptr<Client>> Manager::GetClient(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = servers_.find(name);
  if (it == servers_.end()) return Error(fmt::format("server {} not found", name));
  return it->second.client;
}

std::vector<std::string> Manager::ListServers() {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : servers_) names.push_back(name);
  return names;
}

// The context is not used, and AllTools::err stays unset.
AllTools Manager::GetAllTools(const Context&) {
  std::shared_lock lock(mu_);
  AllTools all;
  for (const auto& [name, entry] : servers_) all.tools[name] = entry.tools;
  return all;
}

Clock::duration Manager::toolTimeoutOf(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = servers_.find(name);
  // A positive per-server ToolTimeout overrides the manager's default.
  if (it != servers_.end() && it->second.config.ToolTimeout > Clock::duration::zero()) {
    return it->second.config.ToolTimeout;
  }
  return toolTimeout_;
}

Result<std::shared_ptr<Client>> Manager::restart(const Context& ctx, const std::string& name,
                                                 const std::shared_ptr<Client>& lost) {
  // Restarts are serialized, so two calls that find the same lost client start only one new one.
  std::lock_guard one(restartMu_);
  ServerConfig config;
  {
    std::unique_lock lock(mu_);
    auto it = servers_.find(name);
    if (it == servers_.end()) return Error(fmt::format("server {} not found", name));
    Entry& entry = it->second;
    if (entry.client != lost) return entry.client;  // restarted meanwhile
    auto now = Clock::now();
    // Only restarts within kRestartWindow count. Once kMaxRestarts are in it, further restarts are
    // refused until older ones age out.
    std::erase_if(entry.restarts, [&](auto t) { return now - t > kRestartWindow; });
    if (entry.restarts.size() >= static_cast<size_t>(kMaxRestarts)) {
      return Error(fmt::format("server {} went away and was restarted {} times within {}; "
                               "not restarting it again yet",
                               name, kMaxRestarts, seconds(kRestartWindow)));
    }
    entry.restarts.push_back(now);
    // The config is copied so that start can run without mu_.
    config = entry.config;
  }
  moduleLog.Info("MCP server {} went away; reconnecting", name);
  Error ignored = lost->Close();
  (void)ignored;
  auto started = start(ctx, config, false);
  if (!started.ok()) {
    moduleLog.Warn("MCP server {} could not be reconnected: {}", name,
                        started.error().message());
    return wrap(fmt::format("server {} went away and could not be restarted", name),
                started.error());
  }
  std::unique_lock lock(mu_);
  auto it = servers_.find(name);
  // The server was removed while it was starting (for example by Close), so the new client is
  // closed and not kept.
  if (it == servers_.end()) {
    lock.unlock();
    Error closed = started->client->Close();
    (void)closed;
    return Error(fmt::format("server {} not found", name));
  }
  it->second.client = started->client;
  // The callback is copied under the lock and called after it is released.
  auto told = onReconnect_;
  lock.unlock();
  moduleLog.Info("MCP server {} reconnected", name);
  if (told) told(name);
  return started->client;
}

Result<CallToolResult> Manager::CallTool(const Context& ctx, const std::string& server,
                                         const std::string& tool, const Json& arguments) {
  auto client = GetClient(server);
  if (!client.ok()) return client.error();
  // A client already known to be lost is restarted before the call, not after a failure.
  if ((*client)->lost()) {
    client = restart(ctx, server, *client);
    if (!client.ok()) return client.error();
  }
  Clock::duration timeout = toolTimeoutOf(server);
  auto result = (*client)->CallTool(ctx, tool, arguments, timeout);
  // A request that never reached a live server (its process or session was gone) is
  // safe to send again once the server is back; one that may have run is not.
  if (!result.ok() && !ctx.done() &&
      result.error().message().rfind("failed to send request", 0) == 0 &&
      waitLost(ctx, **client)) {
    // Only one retry is made, and only when the send failed, ctx is still live and the client is
    // seen as lost.
    client = restart(ctx, server, *client);
    if (!client.ok()) return client.error();
    result = (*client)->CallTool(ctx, tool, arguments, timeout);
  }
  return result;
}

Error Manager::Close() {
  std::map<std::string, Entry> servers;
  {
    std::unique_lock lock(mu_);
    // New calls find no servers from here on, while the moved entries are closed outside the lock.
    servers = std::move(servers_);
    servers_.clear();
  }
  // In parallel: an HTTP server's session is ended with a request of its own.
  std::vector<Error> errs(servers.size());
  std::vector<std::thread> closing;
  size_t i = 0;
  for (auto& [name, entry] : servers) {
    // name refers into the local map, which outlives every thread because they are all joined
    // below; errs[i] belongs to one thread only.
    closing.emplace_back([&errs, i, &name = name, client = entry.client] {
      if (Error e = client->Close()) errs[i] = wrap(fmt::format("failed to close {}", name), e);
    });
    ++i;
  }
  for (auto& t : closing) t.join();
  // The combined message keeps only the errors that are set, in name order.
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return Error();
  return Error(fmt::format("errors closing servers: {}", listText(errs)));
}

// ---- MCPManager ----

MCPManager::MCPManager(std::shared_ptr<MCPManagerInterface> manager)
    : manager_(std::move(manager)) {}

MCPManager::~MCPManager() {
  // The start threads use this object; they must have ended before it goes.
  stop_.cancel();
  std::vector<std::thread> starters;
  {
    std::lock_guard lock(startersMu_);
    starters = std::move(starters_);
  }
  for (auto& t : starters) t.join();
}

std::unique_ptr<MCPManager> NewMCPManager(std::shared_ptr<MCPManagerInterface> manager) {
  return std::make_unique<MCPManager>(std::move(manager));
}

Error MCPManager::StartServer(const Context& ctx, ServerConfig server) {
  // Only a Manager can start servers; any other MCPManagerInterface is refused.
  auto* manager = dynamic_cast<Manager*>(manager_.get());
  if (!manager) return Error("invalid manager type");
  if (server.Type.empty() && !server.URL.empty()) {
    // The protocol's compatibility rule: a server that refuses the streamable-HTTP
    // handshake with a 4xx status is an older SSE server.
    server.Type = "http";
    Error err = manager->AddServer(ctx, server);
    // A server that answers with any 4xx status is tried again as SSE; any other result, success
    // included, is returned as it is.
    if (!err || err.message().find("status code: 4") == std::string::npos) return err;
    moduleLog.Info("MCP server {} refused streamable HTTP ({}); trying SSE", server.Name,
                        err.message());
    server.Type = "sse";
    return manager->AddServer(ctx, server);
  }
  if (server.Type.empty()) {
    // A config with neither a type nor a URL is a stdio server.
    server.Type = "stdio";
  } else if (server.Type != "sse" && server.Type != "http" && server.Type != "stdio") {
    return Error(fmt::format("unsupported transport type: {}", server.Type));
  }
  return manager->AddServer(ctx, server);
}

// Starts every server at once, one thread each. errs[i] holds the result for servers[i], and an
// unset Error means it started. The captures by reference stay valid because every thread is
// joined before the return.
std::vector<Error> MCPManager::startServers(const Context& ctx,
                                            const std::vector<ServerConfig>& servers) {
  std::vector<Error> errs(servers.size());
  std::vector<std::thread> tasks;
  tasks.reserve(servers.size());
  for (size_t i = 0; i < servers.size(); ++i) {
    tasks.emplace_back([&, i] { errs[i] = StartServer(ctx, servers[i]); });
  }
  for (auto& t : tasks) t.join();
  return errs;
}

void MCPManager::startServersInBackground(const std::vector<ServerConfig>& servers,
                                          StartedCallback onStarted) {
  // startersMu_ is held while threads are added, so StopAll and the destructor cannot take
  // starters_ between the stop check and the additions. Once stopped, nothing starts.
  std::lock_guard lock(startersMu_);
  if (stop_.done()) return;
  for (size_t i = 0; i < servers.size(); ++i) {
    starters_.emplace_back([this, i, server = servers[i], onStarted] {
      Error err = StartServer(stop_, server);
      // A start cut short by StopAll is no failure of the server's.
      if (err && stop_.done()) return;
      size_t count = 0;
      if (!err) {
        // The tool count comes from the manager after the start. It is 0 for a failed start.
        AllTools all = manager_->GetAllTools(stop_);
        if (auto it = all.tools.find(server.Name); it != all.tools.end()) count = it->second.size();
      }
      if (onStarted) onStarted(i, server.Name, err, count);
    });
  }
}

void MCPManager::setReconnectCallback(std::function<void(const std::string&)> callback) {
  if (auto* manager = dynamic_cast<Manager*>(manager_.get())) {
    manager->setReconnectCallback(std::move(callback));
  }
}

std::vector<std::string> MCPManager::ListServers() {
  return manager_->ListServers();
}

// Names the tools as registerTools does, but without the registry's names in taken and without the
// "[MCP:server]" prefix. A missing, non-object or too-deep schema becomes an empty object, with no
// warning.
Result<std::vector<tools::Tool>> MCPManager::GetTools(const Context& ctx) {
  AllTools all = manager_->GetAllTools(ctx);
  if (all.err) return wrap("failed to get tools", all.err);
  std::vector<tools::Tool> out;
  std::set<std::string> taken;
  for (const auto& [server, list] : all.tools) {
    for (const auto& tool : list) {
      tools::Tool t;
      t.Name = bridgedToolName(server, tool.name, taken);
      taken.insert(t.Name);
      t.Description = tool.description;
      if (tool.inputSchema && tool.inputSchema->is_object() &&
          jsonDepth(*tool.inputSchema) <= kMaxSchemaDepth) {
        t.Parameters = tools::Params(*tool.inputSchema);
      } else {
        t.Parameters = tools::Params::object();
      }
      out.push_back(std::move(t));
    }
  }
  return out;
}

Registration MCPManager::registerTools(tools::Registry& registry, size_t limit) {
  return registerTools(registry, limit, nullptr);
}

Registration MCPManager::registerTools(tools::Registry& registry, size_t limit,
                                       const std::set<std::string>& servers) {
  return registerTools(registry, limit, &servers);
}

// A null servers takes every server; otherwise only the named ones are kept.
Registration MCPManager::registerTools(tools::Registry& registry, size_t limit,
                                       const std::set<std::string>* servers) {
  AllTools all = manager_->GetAllTools(Context::background());
  if (servers) std::erase_if(all.tools, [&](const auto& kv) { return !servers->count(kv.first); });
  Registration reg;
  std::set<std::string> taken;
  // taken starts with the names already in the registry, so bridged names never collide with them.
  for (const auto& t : registry.List()) taken.insert(t->Name);
  // Example: limit 100 with 90 tools registered leaves room 10, so 15 server tools register 10 and
  // leave out 5.
  size_t room = limit > taken.size() ? limit - taken.size() : 0;
  size_t leftOut = 0;
  for (const auto& [server, list] : all.tools) {
    for (const auto& tool : list) {
      tools::Params schema = tools::Params::object();
      if (tool.inputSchema && tool.inputSchema->is_object()) {
        if (jsonDepth(*tool.inputSchema) > kMaxSchemaDepth) {
          reg.warnings.push_back(fmt::format(
              "tool {} of server {} refused: its input schema is nested deeper than {} levels",
              quote(tool.name), server, kMaxSchemaDepth));
          // A refused schema is not counted among the tools left out.
          continue;
        }
        schema = tools::Params(*tool.inputSchema);
      }
      if (reg.registered >= room) {
        ++leftOut;
        continue;
      }
      tools::Tool t;
      t.Name = bridgedToolName(server, tool.name, taken);
      taken.insert(t.Name);
      // A changed name is logged, so that the model's tool name can be traced back to the server
      // tool.
      if (t.Name != fmt::format("mcp__{}__{}", server, tool.name)) {
        moduleLog.Info("MCP tool {} of server {} is offered as {}", quote(tool.name), server,
                            t.Name);
      }
      t.Description = fmt::format("[MCP:{}] {}", server, tool.description);
      t.Parameters = std::move(schema);
      t.Handler = createMCPToolHandler(manager_, server, tool.name);
      registry.Register(std::move(t));
      ++reg.registered;
    }
  }
  if (leftOut > 0) {
    reg.warnings.push_back(fmt::format(
        "{} MCP tools not offered: at most {} tools in all (setting max_tools)", leftOut, limit));
  }
  return reg;
}

Error MCPManager::DiscoverAndRegisterTools(const Context& ctx, tools::Registry& registry) {
  AllTools all = manager_->GetAllTools(ctx);
  // With no limit, every tool with an acceptable schema is registered, even when all.err is set.
  Registration reg = registerTools(registry, SIZE_MAX);
  for (const auto& w : reg.warnings) moduleLog.Warn("{}", w);
  if (all.err) {
    // A passed deadline is reported as a plain timeout rather than as the underlying error.
    if (deadlinePassed(ctx)) return Error("timeout listing tools");
    return all.err;
  }
  return Error();
}

Error MCPManager::StopAll() {
  // A server still starting is cut short, and one that has just started is in the
  // manager by the time its thread ends, so Close stops it too.
  stop_.cancel();
  std::vector<std::thread> starters;
  {
    std::lock_guard lock(startersMu_);
    starters = std::move(starters_);
  }
  for (auto& t : starters) t.join();
  return manager_->Close();
}

}  // namespace tovi::mcp
