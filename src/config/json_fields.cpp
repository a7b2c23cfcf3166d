#include "config/json_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/format.h"
#include "base/sys.h"

namespace tovi::config::detail {
namespace {

constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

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

Error decodeMCPServer(const Json& value, MCPServerConfig& out) {
  if (value.is_null()) return {};
  if (Error err = expectObject(value, "")) return err;
  FieldReader r(value, "");
  r.read("type", out.Type);
  r.read("command", out.Command);
  r.read("args", out.Args);
  r.read("env", out.Env);
  r.read("url", out.URL);
  r.read("headers", out.Headers);
  r.read("disabled", out.Disabled);
  r.read("startup_timeout_ms", out.StartupTimeoutMs);
  r.read("tool_timeout_ms", out.ToolTimeoutMs);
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

FieldReader::FieldReader(const Json& object, std::string path)
    : object_(object), path_(std::move(path)) {}

std::string FieldReader::pathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const Json* FieldReader::member(std::string_view key) const {
  if (err_) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

void FieldReader::fail(std::string_view key, std::string_view expected, const Json& got) {
  // Only a number that should have been a number is worth showing: any other misplaced
  // value may be a key or a token typed into the wrong place, and errors reach the screen.
  bool numeric = expected == "number" || expected == "integer within range";
  std::string shown = got.is_number() && !numeric ? std::string("number") : typeName(got);
  err_ = Error(fmt::format("invalid value for {}: expected {}, got {}", quote(pathOf(key)),
                           expected, shown));
}

void FieldReader::read(std::string_view key, std::string& out) {
  const Json* v = member(key);
  if (!v) return;
  if (!v->is_string()) return fail(key, "string", *v);
  out = v->get<std::string>();
}

void FieldReader::read(std::string_view key, int& out) {
  const Json* v = member(key);
  if (!v) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    int64_t n = v->get<int64_t>();
    if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
      out = static_cast<int>(n);
      return;
    }
  } else if (v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int>::max())) {
      out = static_cast<int>(n);
      return;
    }
  }
  fail(key, "integer within range", *v);
}

void FieldReader::read(std::string_view key, double& out) {
  const Json* v = member(key);
  if (!v) return;
  if (!v->is_number()) return fail(key, "number", *v);
  out = v->get<double>();
}

void FieldReader::read(std::string_view key, bool& out) {
  const Json* v = member(key);
  if (!v) return;
  if (!v->is_boolean()) return fail(key, "boolean", *v);
  out = v->get<bool>();
}

void FieldReader::read(std::string_view key, std::optional<bool>& out) {
  bool value = false;
  const Json* v = member(key);
  if (!v) return;
  read(key, value);
  if (!err_) out = value;
}

void FieldReader::read(std::string_view key, std::optional<int>& out) {
  int value = 0;
  const Json* v = member(key);
  if (!v) return;
  read(key, value);
  if (!err_) out = value;
}

void FieldReader::read(std::string_view key, std::vector<std::string>& out) {
  const Json* v = member(key);
  if (!v) return;
  if (!v->is_array()) return fail(key, "array of strings", *v);
  std::vector<std::string> items;
  for (const Json& item : *v) {
    if (!item.is_string()) return fail(key, "array of strings", item);
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
}

void FieldReader::read(std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = member(key);
  if (!v) return;
  if (!v->is_object()) return fail(key, "object of strings", *v);
  std::map<std::string, std::string> items;
  for (const auto& [name, item] : v->items()) {
    if (item.is_null()) {
      items[name];  // like any absent value: the zero value
      continue;
    }
    if (!item.is_string()) return fail(std::string(key) + "." + name, "string", item);
    items[name] = item.get<std::string>();
  }
  out = std::move(items);
}

const Json* FieldReader::readObject(std::string_view key) {
  const Json* v = member(key);
  if (!v) return nullptr;
  if (!v->is_object()) {
    fail(key, "object", *v);
    return nullptr;
  }
  return v;
}

Error expectObject(const Json& value, const std::string& path) {
  if (value.is_object()) return {};
  std::string shown = value.is_number() ? std::string("number") : typeName(value);
  if (path.empty()) return Error("expected object, got " + shown);
  return Error(
      fmt::format("invalid value for {}: expected object, got {}", quote(path), shown));
}

std::vector<MCPServerConfig> decodeMCPServers(const Json& servers, const std::string* subAgent,
                                              std::vector<std::string>& warnings) {
  std::vector<MCPServerConfig> out;
  std::string owner = subAgent ? fmt::format(" in SubAgent {}", quote(*subAgent)) : "";
  for (const auto& [name, value] : servers.items()) {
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
    server.Name = name;
    if (!server.Disabled) out.push_back(std::move(server));
  }
  return out;
}

OrderedJson encodeMCPServers(const std::vector<MCPServerConfig>& servers) {
  OrderedJson out = OrderedJson::object();
  for (const MCPServerConfig& s : servers) out[s.Name] = encodeMCPServer(s);
  return out;
}

Result<std::string> readFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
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
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error(fmt::format("read {}: {}", path, sys::errnoText(err)));
    }
    if (n == 0) break;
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
