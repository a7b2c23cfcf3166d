/*
 * Shared decoding helpers for configuration JSON: a field reader with this module's rules, reading
 * and writing the MCP server list, and a bounded file read. decodeMCPServers checks each entry's
 * name and fields and records problems as warnings instead of failing the whole file; it also
 * drops disabled entries. encodeMCPServers writes the list back with zero and empty settings left
 * out, so the output reads back to the same list. describe turns type mismatches into messages
 * that name the field path and show a value only when it is a number where a number was expected.
 */
#include "config/json_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/format.h"
#include "base/sys.h"

namespace tovi::config::detail {
namespace {

// Bounds readFile: a file of exactly this size is accepted, while one byte more fails.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// Only numbers include their text, through dump; every other value is named by its type alone.
std::string typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number " + v.dump();
    default:
      return "unsupported value";
  }
}

// Integer expectations get their own wording; every other expectation uses the library's noun.
std::string_view configText(json::Expected expected) {
  return expected == json::Expected::Integer ? "integer within range"
                                             : json::expectedNoun(expected);
}

Error describe(const json::Mismatch& m) {
  // Only a number that should have been a number is worth showing: any other misplaced
  // value may be a key or a token typed into the wrong place, and errors reach the screen.
  bool numeric = m.expected == json::Expected::Number || m.expected == json::Expected::Integer;
  // Example: expecting a string and finding 42 gives "got number". Expecting an integer and
  // finding 45.5 gives "got number 45.5".
  std::string shown = m.got.is_number() && !numeric ? std::string("number") : typeName(m.got);
  // With a key, the path is where and key joined by pathOf, so "a" and "b" give "a.b". An empty
  // path drops the "invalid value for" prefix.
  std::string path = m.key.empty() ? std::string(m.where) : pathOf(std::string(m.where), m.key);
  if (path.empty())
    return Error(fmt::format("expected {}, got {}", configText(m.expected), shown));
  return Error(fmt::format("invalid value for {}: expected {}, got {}", quote(path),
                           configText(m.expected), shown));
}

// Integers are integers: 45.0 in a hand-written file is refused like 45.5.
constexpr json::ReadRules kRules{describe, false, false};

Error decodeMCPServer(const Json& value, MCPServerConfig& out) {
  // A null entry is accepted and leaves every field at its default.
  if (value.is_null()) return {};
  auto r = fieldReader(value, "");
  r.read("type", out.Type);
  r.read("command", out.Command);
  r.read("args", out.Args);
  r.read("env", out.Env);
  r.read("url", out.URL);
  r.read("headers", out.Headers);
  r.read("disabled", out.Disabled);
  r.read("startup_timeout_ms", out.StartupTimeoutMs);
  r.read("tool_timeout_ms", out.ToolTimeoutMs);
  // Reader errors are checked once, after all reads. Only then are the timeouts range-checked, and
  // 0 passes, since it means the default.
  if (r.error()) return r.error();
  for (auto [key, value] : {std::pair{"startup_timeout_ms", out.StartupTimeoutMs},
                            std::pair{"tool_timeout_ms", out.ToolTimeoutMs}}) {
    if (value < 0) {
      return Error(fmt::format("invalid value for {}: expected a positive number of milliseconds, "
                               "got {}",
                               quote(key), value));
    }
  }
  return {};
}

// Empty strings and containers, false and zero are left out, matching the defaults that decoding
// keeps for absent keys. The name is also written inside the entry.
OrderedJson encodeMCPServer(const MCPServerConfig& s) {
  OrderedJson out;
  out["name"] = s.Name;
  if (!s.Type.empty()) out["type"] = s.Type;
  if (!s.Command.empty()) out["command"] = s.Command;
  if (!s.Args.empty()) out["args"] = s.Args;
  if (!s.Env.empty()) out["env"] = s.Env;
  if (!s.URL.empty()) out["url"] = s.URL;
  if (!s.Headers.empty()) out["headers"] = s.Headers;
  if (s.Disabled) out["disabled"] = true;
  if (s.StartupTimeoutMs != 0) out["startup_timeout_ms"] = s.StartupTimeoutMs;
  if (s.ToolTimeoutMs != 0) out["tool_timeout_ms"] = s.ToolTimeoutMs;
  return out;
}

}  // namespace

json::FieldReader fieldReader(const Json& object, std::string path) {
  return json::FieldReader::record(object, kRules, std::move(path));
}

std::string pathOf(const std::string& path, std::string_view key) {
  if (path.empty()) return std::string(key);
  return path + "." + std::string(key);
}

std::vector<MCPServerConfig> decodeMCPServers(const Json& servers, const std::string* subAgent,
                                              std::vector<std::string>& warnings) {
  std::vector<MCPServerConfig> out;
  // owner is empty for the main file and names the sub-agent otherwise, so each warning says which
  // sub-agent the entry belongs to.
  std::string owner = subAgent ? fmt::format(" in SubAgent {}", quote(*subAgent)) : "";
  for (const auto& [name, value] : servers.items()) {
    // An invalid name skips the entry before its fields are read. The warning ends in "entry
    // skipped", and the rest of the list is still decoded.
    if (Error err = ValidateName(name)) {
      warnings.push_back(
          wrap(fmt::format("invalid MCP server name {}{}", quote(name), owner), err).message() +
          "; entry skipped");
      continue;
    }
    MCPServerConfig server;
    if (Error err = decodeMCPServer(value, server)) {
      warnings.push_back(
          wrap(fmt::format("failed to parse MCP server {}{}", name, owner), err).message() +
          "; entry skipped");
      continue;
    }
    // Name comes from the member key. Disabled entries are dropped only after parsing, so a
    // disabled entry with bad fields still produces a warning.
    server.Name = name;
    if (!server.Disabled) out.push_back(std::move(server));
  }
  return out;
}

OrderedJson encodeMCPServers(const std::vector<MCPServerConfig>& servers) {
  // Starts as an object so an empty list writes {} rather than null. Servers sharing a Name
  // overwrite one another, and the last one wins.
  OrderedJson out = OrderedJson::object();
  for (const MCPServerConfig& s : servers) out[s.Name] = encodeMCPServer(s);
  return out;
}

// missing is set true only for ENOENT. A permission error or any other open failure reports false,
// so callers can tell an absent file from an unreadable one.
Result<std::string> readFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  // O_CLOEXEC keeps the descriptor from being inherited by programs started later.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (missing) *missing = err == ENOENT;
    return Error(fmt::format("open {}: {}", path, sys::errnoText(err)));
  }
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, sys::errnoText(err)));
    }
    if (n == 0) break;
    // The size check runs before appending, so content never grows past kMaxFileSize. The
    // descriptor is closed on every exit path.
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return Error(fmt::format("read {}: file is larger than {} bytes", path, kMaxFileSize));
    }
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace tovi::config::detail
