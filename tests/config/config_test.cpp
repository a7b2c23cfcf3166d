/*
 * Tests the agent configuration. LoadConfig reads a JSON file into AgentConfig through
 * UnmarshalJSON, MarshalJSON writes it back, and ValidateConfig checks the result, returning a
 * ConfigError with code, message, details and suggestion. A missing file gives defaults. A
 * malformed or wrongly shaped file fails with a message naming the path and the offending key. A
 * bad MCP server entry is skipped with a warning while the rest loads. Round-trip tests parse
 * MarshalJSON output again and compare settings. Host facts live in environmentInfo, are shared by
 * copies and are never written out.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "config/file_error.h"
#include "support/temp_dir.h"

namespace tovi::config {
namespace {

using tovi::testing::TempDir;

// Parses text directly, without a file. Its errors therefore lack the "failed to parse config file
// <path>: " prefix that LoadConfig adds.
Result<AgentConfig> parse(const std::string& text) {
  AgentConfig cfg;
  if (Error err = cfg.UnmarshalJSON(text)) return err;
  return cfg;
}

// Builds a stdio server entry; fields left unset keep their defaults, which still take part in
// MCPServerConfig equality.
MCPServerConfig stdioServer(std::string name, std::string command,
                            std::vector<std::string> args = {},
                            std::map<std::string, std::string> env = {}) {
  MCPServerConfig s;
  s.Name = std::move(name);
  s.Command = std::move(command);
  s.Args = std::move(args);
  s.Env = std::move(env);
  return s;
}

// Builds a remote server entry, given by type and URL with request headers and no command.
MCPServerConfig remoteServer(std::string name, std::string type, std::string url,
                             std::map<std::string, std::string> headers) {
  MCPServerConfig s;
  s.Name = std::move(name);
  s.Type = std::move(type);
  s.URL = std::move(url);
  s.Headers = std::move(headers);
  return s;
}

// Everything the file stores; the attached host facts are not part of it.
void expectSameSettings(const AgentConfig& a, const AgentConfig& b) {
  EXPECT_EQ(a.ActiveProvider, b.ActiveProvider);
  EXPECT_EQ(a.Providers, b.Providers);
  EXPECT_EQ(a.UserRules, b.UserRules);
  EXPECT_EQ(a.MCPServers, b.MCPServers);
  EXPECT_EQ(a.ProjectRulesPath, b.ProjectRulesPath);
  EXPECT_EQ(a.MaxReActSteps, b.MaxReActSteps);
  EXPECT_EQ(a.EnableAgentLogging, b.EnableAgentLogging);
  EXPECT_EQ(a.AgentLogLevel, b.AgentLogLevel);
  EXPECT_EQ(a.AgentLogFile, b.AgentLogFile);
}

// A missing file is not an error. It yields defaults with a step limit of 10 and detected
// environment facts, here the shell "bash".
TEST(LoadConfig, MissingFileGivesDefaultsWithStepLimitTen) {
  TempDir dir;
  auto cfg = LoadConfig(dir.path("absent.json"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->MaxReActSteps, 10);
  EXPECT_TRUE(cfg->Providers.empty());
  EXPECT_TRUE(cfg->MCPServers.empty());
  ASSERT_NE(cfg->environmentInfo, nullptr);
  EXPECT_EQ(cfg->environmentInfo->Shell, "bash");
}

TEST(LoadConfig, EmptyObjectLeavesZeroValuesAndFailsValidation) {
  TempDir dir;
  auto cfg = LoadConfig(dir.write("config.json", "{}"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->MaxReActSteps, 0);  // the default of 10 belongs to the missing-file path only
  EXPECT_NE(cfg->environmentInfo, nullptr);
  // "{}" parses without error but fails validation because no provider is configured.
  Error err = ValidateConfig(&*cfg);
  const auto* ce = as<ConfigError>(err);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Code, ErrCodeInvalidConfig);
  EXPECT_EQ(err.message(), "No provider configured");
}

TEST(LoadConfig, MinimalFileSelectsItsOnlyProvider) {
  TempDir dir;
  auto cfg = LoadConfig(dir.write("config.json", R"({"providers":{"deepseek":{"api_key":"k"}}})"));
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_FALSE(ValidateConfig(&*cfg));
  // With one provider and no active_provider, that provider is chosen.
  EXPECT_EQ(cfg->GetActiveProvider(), "deepseek");
  auto active = cfg->GetActiveConfig();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->APIKey, "k");
  // An absent support_tool_call stays nullopt, which is distinct from an explicit false.
  EXPECT_FALSE(active->SupportToolCall.has_value());
}

TEST(LoadConfig, ReadsEveryFieldIgnoresUnknownKeysAndDropsDisabledServers) {
  const std::string text = R"({
    "active_provider": "local",
    "comment": "unknown keys are ignored",
    "providers": {
      "local": {"provider": "openai", "api_key": "", "base_url": "http://127.0.0.1:8000/v1",
                "model": "qwen", "max_tokens": 2048, "temperature": 0.2,
                "support_tool_call": false, "skip_api_key_validation": true,
                "enable_reasoning_content": true, "extra": [1, 2]},
      "openai": null
    },
    "user_rules": "be brief",
    "project_rules_path": "/srv/rules.md",
    "max_react_steps": 25,
    "max_tool_result_bytes": 100000,
    "enable_agent_logging": true,
    "agent_log_level": "debug",
    "agent_log_file": "/var/log/tovi.log",
    "mcpServers": {
      "fs": {"name": "ignored", "command": "npx", "args": ["-y", "server-fs", "/srv"],
             "env": {"DEBUG": "1"}},
      "web": {"type": "http", "url": "http://localhost:9000/mcp",
              "headers": {"X-Team": "ops"}},
      "old": {"command": "legacy", "disabled": true}
    }
  })";
  // The "comment" key is ignored. The "openai": null provider reads as a default LLMConfig that
  // still counts as configured, which gives two providers. Unknown "extra" data inside a provider
  // is dropped.
  auto cfg = parse(text);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->ActiveProvider, "local");
  ASSERT_EQ(cfg->Providers.size(), 2u);
  const LLMConfig& local = cfg->Providers.at("local");
  EXPECT_EQ(local.Provider, "openai");
  EXPECT_EQ(local.BaseURL, "http://127.0.0.1:8000/v1");
  EXPECT_EQ(local.Model, "qwen");
  EXPECT_EQ(local.MaxTokens, 2048);
  EXPECT_DOUBLE_EQ(local.Temperature, 0.2);
  EXPECT_EQ(local.SupportToolCall, std::optional<bool>(false));
  EXPECT_TRUE(local.SkipAPIKeyValidation);
  EXPECT_TRUE(local.EnableReasoningContent);
  EXPECT_EQ(cfg->Providers.at("openai"), LLMConfig{});
  EXPECT_EQ(cfg->UserRules, "be brief");
  EXPECT_EQ(cfg->ProjectRulesPath, "/srv/rules.md");
  EXPECT_EQ(cfg->MaxReActSteps, 25);
  EXPECT_EQ(cfg->MaxToolResultBytes, 100000);
  // toolResultLimit returns the configured value when it is above the floor.
  EXPECT_EQ(cfg->toolResultLimit(), 100000u);
  EXPECT_TRUE(cfg->EnableAgentLogging);
  EXPECT_EQ(cfg->AgentLogLevel, "debug");
  EXPECT_EQ(cfg->AgentLogFile, "/var/log/tovi.log");

  MCPServerConfig fs = stdioServer("fs", "npx", {"-y", "server-fs", "/srv"}, {{"DEBUG", "1"}});
  MCPServerConfig web =
      remoteServer("web", "http", "http://localhost:9000/mcp", {{"X-Team", "ops"}});
  // The "old" server is dropped because it is disabled. The "name" inside "fs" has no effect,
  // because the name comes from the key.
  EXPECT_EQ(cfg->MCPServers, (std::vector<MCPServerConfig>{fs, web}));
}

// Wrong shapes must come back as errors that name the key, never as a crash.
TEST(LoadConfig, ParseFailuresNameTheOffendingKey) {
  const std::string badName = "contains invalid characters (must match ^[a-zA-Z0-9_-]+$)";
  struct Case {
    std::string text;
    std::string error;
  };
  // A number is quoted back only where an integer was expected. Where a string or an object was
  // expected, only the kind of the value is named.
  const Case cases[] = {
      {"[]", "expected object, got array"},
      {R"({"max_react_steps":"ten"})",
       R"(invalid value for "max_react_steps": expected integer within range, got string)"},
      {R"({"max_react_steps":1e20})",
       R"(invalid value for "max_react_steps": expected integer within range, got number 1e+20)"},
      {R"({"max_react_steps":99999999999})",
       R"(invalid value for "max_react_steps": expected integer within range, got number 99999999999)"},
      {R"({"enable_agent_logging":"yes"})",
       R"(invalid value for "enable_agent_logging": expected boolean, got string)"},
      {R"({"active_provider":["a"]})",
       R"(invalid value for "active_provider": expected string, got array)"},
      {R"({"providers":[]})", R"(invalid value for "providers": expected object, got array)"},
      {R"({"providers":{"glm":"key"}})",
       R"(invalid value for "providers.glm": expected object, got string)"},
      {R"({"providers":{"deepseek":{"max_tokens":"4096"}}})",
       R"(invalid value for "providers.deepseek.max_tokens": expected integer within range, got string)"},
      {R"({"providers":{"deepseek":{"max_tokens":4096.5}}})",
       R"(invalid value for "providers.deepseek.max_tokens": expected integer within range, got number 4096.5)"},
      {R"({"providers":{"x":{"temperature":"hot"}}})",
       R"(invalid value for "providers.x.temperature": expected number, got string)"},
      {R"({"providers":{"x":{"support_tool_call":"false"}}})",
       R"(invalid value for "providers.x.support_tool_call": expected boolean, got string)"},
      {R"({"mcpServers":[{"name":"fs"}]})",
       R"(invalid value for "mcpServers": expected object, got array)"},
      // A value typed into the wrong place may be a secret: only its type is named.
      {R"({"providers":{"x":{"api_key":4242424242}}})",
       R"(invalid value for "providers.x.api_key": expected string, got number)"},
      {R"({"providers":{"x":4242424242}})",
       R"(invalid value for "providers.x": expected object, got number)"},
      {R"({"mcpServers":{"s":{"env":{"TOKEN":4242424242}}}})", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("config.json", c.text);
    auto cfg = LoadConfig(path);
    // An empty error marks a case that loads, because only a server entry is bad. That entry is
    // skipped with a warning, and no warning may quote the value.
    if (c.error.empty()) {
      ASSERT_TRUE(cfg.ok()) << c.text;
      EXPECT_THAT(cfg->Warnings, ::testing::Each(::testing::Not(::testing::HasSubstr("4242"))));
      continue;
    }
    ASSERT_FALSE(cfg.ok()) << c.text;
    // Parse failures carry the file path before the detail.
    EXPECT_EQ(cfg.error().message(), "failed to parse config file " + path + ": " + c.error)
        << c.text;
  }
}

// One bad server entry is skipped with a warning naming it; the rest of the file, and
// the other servers, still load.
TEST(LoadConfig, BadServerEntriesAreSkippedWithAWarningEach) {
  // Each case adds one bad entry next to a good one. Loading still succeeds, the other settings
  // stay, only "good" remains, and exactly one warning ends in "; entry skipped".
  const std::string badName = "contains invalid characters (must match ^[a-zA-Z0-9_-]+$)";
  struct Case {
    std::string entry;
    std::string warning;
  };
  // Server names are checked even for a disabled entry, as the "a\tb" case shows. A negative
  // startup timeout is refused as not positive.
  const std::vector<Case> cases = {
      {R"("fs":["npx"])", "failed to parse MCP server fs: expected object, got array"},
      {R"("fs":{"args":"-v"})",
       R"(failed to parse MCP server fs: invalid value for "args": expected array of strings, got string)"},
      {R"("fs":{"args":["-v",3]})",
       R"(failed to parse MCP server fs: invalid value for "args": expected array of strings, got number)"},
      {R"("fs":{"env":{"DEBUG":1}})",
       R"(failed to parse MCP server fs: invalid value for "env.DEBUG": expected string, got number)"},
      {R"("fs":{"disabled":"true"})",
       R"(failed to parse MCP server fs: invalid value for "disabled": expected boolean, got string)"},
      {R"("fs":{"command":"x","tool_timeout_ms":"5000"})",
       R"(failed to parse MCP server fs: invalid value for "tool_timeout_ms": expected integer within range, got string)"},
      {R"("fs":{"command":"x","startup_timeout_ms":-1})",
       R"(failed to parse MCP server fs: invalid value for "startup_timeout_ms": expected a positive number of milliseconds, got -1)"},
      {R"("my server":{"command":"x"})",
       R"(invalid MCP server name "my server": name "my server" )" + badName},
      {R"("files.read":{"command":"x"})",
       R"(invalid MCP server name "files.read": name "files.read" )" + badName},
      {R"("":{"command":"x"})", R"(invalid MCP server name "": name cannot be empty)"},
      {R"("a\tb":{"disabled":true})", R"(invalid MCP server name "a\tb": name "a\tb" )" + badName},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto cfg = LoadConfig(dir.write(
        "config.json",
        R"({"max_react_steps":3,"mcpServers":{"good":{"command":"ok"},)" + c.entry + "}}"));
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->MaxReActSteps, 3);
    ASSERT_EQ(cfg->MCPServers.size(), 1u);
    EXPECT_EQ(cfg->MCPServers[0].Name, "good");
    EXPECT_EQ(cfg->Warnings, std::vector<std::string>{c.warning + "; entry skipped"});
  }
}

// A null value in a map is an absent value, as it is everywhere else in the file; a null
// argument is refused rather than passed to the server as an empty one.
TEST(LoadConfig, NullValuesOfServerMapsReadAsEmptyNullArgumentsAreRefused) {
  // A null env value reads as an empty string. A null argument makes the whole "bad" server a
  // skipped entry with a warning.
  auto cfg = parse(R"({"mcpServers":{"fs":{"command":"x","env":{"A":null,"B":"1"}},
      "bad":{"command":"y","args":["-v",null]}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  ASSERT_EQ(cfg->MCPServers.size(), 1u);
  EXPECT_EQ(cfg->MCPServers[0].Env, (std::map<std::string, std::string>{{"A", ""}, {"B", "1"}}));
  ASSERT_EQ(cfg->Warnings.size(), 1u);
  EXPECT_NE(cfg->Warnings[0].find("expected array of strings, got null"), std::string::npos)
      << cfg->Warnings[0];
}

TEST(LoadConfig, ServerTimeoutsAndToolLimitReadAndWriteBack) {
  auto cfg = parse(R"({"max_tools":64,"mcpServers":{"slow":{"command":"npx",
      "startup_timeout_ms":90000,"tool_timeout_ms":5000}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->MaxTools, 64);
  ASSERT_EQ(cfg->MCPServers.size(), 1u);
  EXPECT_EQ(cfg->MCPServers[0].StartupTimeoutMs, 90000);
  EXPECT_EQ(cfg->MCPServers[0].ToolTimeoutMs, 5000);
  // MarshalJSON output parsed again must keep the tool limit and both timeouts.
  auto back = parse(cfg->MarshalJSON());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->MaxTools, 64);
  EXPECT_EQ(back->MCPServers, cfg->MCPServers);
}

TEST(LoadConfig, AuditAndApprovalSettingsReadAndWriteBack) {
  auto cfg = parse(R"({"audit_log":"/var/tmp/a.jsonl","audit_log_max_bytes":4096,
      "audit_syslog":false,"approvals":{"allow":["df *","journalctl -u *"],"deny":["rm *"],
      "auto_approve_read_only":true}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->AuditLog, "/var/tmp/a.jsonl");
  EXPECT_EQ(cfg->AuditLogMaxBytes, 4096);
  EXPECT_EQ(cfg->AuditSyslog, false);
  EXPECT_EQ(cfg->Approvals.Allow, (std::vector<std::string>{"df *", "journalctl -u *"}));
  EXPECT_EQ(cfg->Approvals.Deny, std::vector<std::string>{"rm *"});
  EXPECT_TRUE(cfg->Approvals.AutoApproveReadOnly);
  auto back = parse(cfg->MarshalJSON());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->AuditLog, cfg->AuditLog);
  EXPECT_EQ(back->AuditLogMaxBytes, 4096);
  EXPECT_EQ(back->AuditSyslog, false);
  EXPECT_EQ(back->Approvals, cfg->Approvals);

  // Unlike a bad server entry, a wrongly typed approvals list fails the whole parse, and the
  // message names "approvals.allow".
  auto bad = parse(R"({"approvals":{"allow":"df *"}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find(R"("approvals.allow")"), std::string::npos)
      << bad.error().message();
}

// When context_window is unset, contextWindow depends on the provider name: 128000 for openai,
// 64000 for deepseek and 8192 for ollama. An explicit value wins. context_blocks defaults to 5,
// keeps 0, and turns negatives into 0. Each result must survive a round trip.
TEST(LoadConfig, ContextWindowAndBlocksDefaultsAndWriteBack) {
  struct Case {
    std::string text;
    int window;
    int blocks;
  };
  const Case cases[] = {
      {R"({"providers":{"openai":{"api_key":"k"}}})", 128000, 5},
      {R"({"providers":{"deepseek":{"api_key":"k"}},"context_blocks":0})", 64000, 0},
      {R"({"providers":{"acme":{"api_key":"k","context_window":8000}},"context_blocks":2})", 8000,
       2},
      {R"({"providers":{"ollama":{}},"context_blocks":-3})", 8192, 0},
  };
  for (const auto& c : cases) {
    auto cfg = parse(c.text);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    EXPECT_EQ(cfg->contextWindow(), c.window) << c.text;
    EXPECT_EQ(cfg->terminalContextBlocks(), c.blocks) << c.text;
    auto back = parse(cfg->MarshalJSON());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->contextWindow(), c.window) << c.text;
    EXPECT_EQ(back->terminalContextBlocks(), c.blocks) << c.text;
  }
  // A wrongly typed context_blocks fails the whole parse.
  EXPECT_FALSE(parse(R"({"context_blocks":"five"})").ok());
}

TEST(LoadConfig, MalformedJsonKeepsTheParserMessage) {
  TempDir dir;
  // These inputs cover empty text, truncated JSON, a trailing comma, non-JSON and an unquoted
  // value. Each message is the path prefix followed by the parser's own cause.
  for (const std::string text : {"", "{\"providers\":", "{\"a\":1,}", "not json",
                                 "{\"providers\":{\"x\":{\"api_key\": sk-live-4242}}}"}) {
    const std::string path = dir.write("config.json", text);
    auto cfg = LoadConfig(path);
    ASSERT_FALSE(cfg.ok()) << text;
    const std::string msg = cfg.error().message();
    EXPECT_EQ(msg, "failed to parse config file " + path + ": " + cfg.error().cause().message());
    EXPECT_GT(cfg.error().cause().message().size(), 0u);
    // The parser quotes the text it stopped at; a mistyped key must not reach the screen.
    EXPECT_THAT(msg, ::testing::Not(::testing::HasSubstr("4242"))) << msg;
  }
}

TEST(LoadConfig, RequestTimeoutHasADefaultAndWritesBack) {
  auto cfg = parse(R"({"providers":{"a":{"request_timeout_s":45},"b":{}}})");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  // An unset request_timeout_s falls back to kDefaultRequestTimeoutS.
  EXPECT_EQ(cfg->Providers["a"].requestTimeoutSeconds(), 45);
  EXPECT_EQ(cfg->Providers["b"].requestTimeoutSeconds(), kDefaultRequestTimeoutS);
  auto back = parse(cfg->MarshalJSON());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Providers, cfg->Providers);
  auto written = json::parse(cfg->MarshalJSON());
  ASSERT_TRUE(written.ok());
  // Writing back omits the unset timeout rather than storing the default.
  EXPECT_EQ((*written)["providers"]["b"].count("request_timeout_s"), 0u);
}

// The user is sent to the file that was actually read, and told what is in it.
TEST(ValidateConfig, ErrorsNameTheFileThatWasRead) {
  TempDir dir;
  // After a missing file, ValidateConfig reports that the file does not exist, naming the path
  // that was asked for.
  const std::string missing = dir.path("nowhere.json");
  auto absent = LoadConfig(missing);
  ASSERT_TRUE(absent.ok());
  Error err = ValidateConfig(&*absent);
  const auto* ce = as<ConfigError>(err);
  ASSERT_NE(ce, nullptr) << err.message();
  EXPECT_EQ(err.message(), "Config file " + missing + " does not exist");
  EXPECT_THAT(ce->Suggestion, ::testing::StartsWith("Please create config file: " + missing));

  struct Case {
    std::string text;
    std::string message;
    std::string details;
  };
  const Case cases[] = {
      {"{}", "No provider configured", ""},
      {R"({"active_provider":"lokal","providers":{"local":{"api_key":"k"},"ollama":{}}})",
       "Provider 'lokal' not configured", "Configured providers: local, ollama"},
      {R"({"providers":{"deepseek":{}}})", "deepseek API Key not configured",
       "Provider 'deepseek' requires a valid API Key to work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.write("mine.json", c.text);
    auto cfg = LoadConfig(path);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    Error e = ValidateConfig(&*cfg);
    const auto* ce = as<ConfigError>(e);
    ASSERT_NE(ce, nullptr) << e.message();
    EXPECT_EQ(ce->Message, c.message);
    EXPECT_EQ(ce->Details, c.details);
    EXPECT_THAT(ce->Suggestion, ::testing::HasSubstr(path));
    // Suggestions name the file actually read, never the default location.
    EXPECT_THAT(ce->Suggestion, ::testing::Not(::testing::HasSubstr("/etc/tovi_agent")));
  }
}

TEST(LoadConfig, UnreadableFileIsAReadError) {
  TempDir dir;
  // A directory at the config path makes the read fail. The error is a ConfigFileError that
  // carries the path.
  std::filesystem::create_directory(dir.path("config.json"));
  auto cfg = LoadConfig(dir.path("config.json"));
  ASSERT_FALSE(cfg.ok());
  EXPECT_EQ(cfg.error().message(), "failed to read config file " + dir.path("config.json") +
                                       ": read " + dir.path("config.json") + ": is a directory");
  const auto* file = as<ConfigFileError>(cfg.error());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Path, dir.path("config.json"));
}

TEST(UnmarshalJSON, FailureLeavesTheConfigurationUnchanged) {
  AgentConfig cfg;
  cfg.ActiveProvider = "glm";
  // The type error on max_react_steps must leave the earlier "active_provider" unapplied, so
  // nothing changes on failure.
  EXPECT_TRUE(cfg.UnmarshalJSON(R"({"active_provider":"x","max_react_steps":"y"})"));
  EXPECT_EQ(cfg.ActiveProvider, "glm");
}

TEST(MarshalJSON, WritesKeysInFileOrderAndLeavesOutEmptySettings) {
  AgentConfig cfg;
  // Even an empty configuration writes active_provider.
  EXPECT_EQ(cfg.MarshalJSON(), R"({"active_provider":""})");

  cfg.MaxReActSteps = 5;
  cfg.AgentLogFile = "/tmp/a.log";
  cfg.UserRules = "<rules> & more";
  cfg.Providers["glm"] = LLMConfig{.Provider = "glm",
                                   .APIKey = "k",
                                   .BaseURL = "",
                                   .Model = "",
                                   .MaxTokens = 0,
                                   .Temperature = 0,
                                   .SupportToolCall = std::nullopt,
                                   .SkipAPIKeyValidation = false,
                                   .EnableReasoningContent = false};
  cfg.MCPServers.push_back(stdioServer("s", "run"));
  EXPECT_EQ(cfg.MarshalJSON(),
            R"({"active_provider":"","providers":{"glm":{"provider":"glm","api_key":"k",)"
            R"("base_url":"","model":"","max_tokens":0,"temperature":0}},)"
            R"("user_rules":"\u003crules\u003e \u0026 more","max_react_steps":5,)"
            R"("agent_log_file":"/tmp/a.log","mcpServers":{"s":{"name":"s","command":"run"}}})");
}

TEST(AgentConfig, ToolResultLimitHasADefaultAndAFloor) {
  AgentConfig cfg;
  // When unset or not positive, the limit is 65536. A positive value below 1024, such as 10, is
  // raised to 1024.
  EXPECT_EQ(cfg.toolResultLimit(), 65536u);
  cfg.MaxToolResultBytes = -5;
  EXPECT_EQ(cfg.toolResultLimit(), 65536u);
  cfg.MaxToolResultBytes = 10;
  EXPECT_EQ(cfg.toolResultLimit(), 1024u);
  cfg.MaxToolResultBytes = 200000;
  EXPECT_EQ(cfg.toolResultLimit(), 200000u);
  // Only a set limit is written back.
  EXPECT_EQ(cfg.MarshalJSON(), R"({"active_provider":"","max_tool_result_bytes":200000})");
}

TEST(MarshalJSON, ReadsBackToTheSameConfiguration) {
  AgentConfig cfg;
  cfg.ActiveProvider = "local";
  cfg.Providers["local"] = LLMConfig{.Provider = "openai",
                                     .APIKey = "",
                                     .BaseURL = "http://127.0.0.1:8000/v1",
                                     .Model = "qwen",
                                     .MaxTokens = 1024,
                                     .Temperature = 0.35,
                                     .SupportToolCall = false,
                                     .SkipAPIKeyValidation = true,
                                     .EnableReasoningContent = true};
  cfg.Providers["deepseek"] = LLMConfig{.Provider = "",
                                        .APIKey = "sk-1",
                                        .BaseURL = "",
                                        .Model = "",
                                        .MaxTokens = 0,
                                        .Temperature = 1,
                                        .SupportToolCall = true,
                                        .SkipAPIKeyValidation = false,
                                        .EnableReasoningContent = false};
  cfg.UserRules = "line one\nline \"two\"";
  cfg.ProjectRulesPath = "/srv/rules.md";
  // A negative step limit must round-trip unchanged.
  cfg.MaxReActSteps = -3;
  cfg.EnableAgentLogging = true;
  cfg.AgentLogLevel = "warn";
  cfg.AgentLogFile = "/var/log/t.log";
  cfg.MCPServers = {
      stdioServer("a-fs", "npx", {"x"}, {{"K", "v"}}),
      remoteServer("web", "sse", "http://h/sse", {{"Authorization", "Bearer t"}}),
  };
  auto back = parse(cfg.MarshalJSON());
  ASSERT_TRUE(back.ok()) << back.error().message();
  expectSameSettings(*back, cfg);

  // A default configuration must also round-trip to equal settings.
  auto empty = parse(AgentConfig{}.MarshalJSON());
  ASSERT_TRUE(empty.ok());
  expectSameSettings(*empty, AgentConfig{});
}

// Servers are written as an object keyed by name, so the later "s" replaces the earlier one. It
// stays in the first position that "s" took.
TEST(MarshalJSON, LaterServerWithTheSameNameWins) {
  AgentConfig cfg;
  cfg.MCPServers = {stdioServer("s", "first"), stdioServer("t", "other"),
                    stdioServer("s", "second")};
  auto back = parse(cfg.MarshalJSON());
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->MCPServers.size(), 2u);
  EXPECT_EQ(back->MCPServers[0].Name, "s");
  EXPECT_EQ(back->MCPServers[0].Command, "second");
}

struct ValidateCase {
  std::string label;
  std::string text;
  // provider is the value expected in ConfigError::Provider.
  std::string code;  // empty: valid
  std::string message;
  std::string provider;
};

TEST(ValidateConfig, FirstFailingRuleWins) {
  // Rules apply in order. First, providers must exist. Next, several providers need an
  // active_provider, and the active one must be configured. Last, a key is required unless the
  // provider is ollama or sets skip_api_key_validation.
  const ValidateCase cases[] = {
      {"empty", "{}", "INVALID_CONFIG", "No provider configured", ""},
      {"one provider", R"({"providers":{"glm":{"api_key":"k"}}})", "", "", ""},
      {"two providers, none active",
       R"({"providers":{"glm":{"api_key":"k"},"deepseek":{"api_key":"k"}}})", "INVALID_CONFIG",
       "Multiple providers configured but active_provider not specified", ""},
      {"two providers, one active",
       R"({"active_provider":"glm","providers":{"glm":{"api_key":"k"},"deepseek":{}}})", "", "",
       ""},
      {"unknown active provider",
       R"({"active_provider":"claude","providers":{"glm":{"api_key":"k"}}})", "PROVIDER_NOT_FOUND",
       "Provider 'claude' not configured", "claude"},
      {"active but no providers", R"({"active_provider":"glm"})", "PROVIDER_NOT_FOUND",
       "Provider 'glm' not configured", "glm"},
      {"ollama needs no key", R"({"providers":{"ollama":{}}})", "", "", ""},
      {"deepseek needs a key", R"({"providers":{"deepseek":{"model":"m"}}})", "NO_API_KEY",
       "deepseek API Key not configured", "deepseek"},
      {"custom provider needs a key",
       R"({"providers":{"local":{"base_url":"http://127.0.0.1:8000/v1","model":"m"}}})",
       "NO_API_KEY", "local API Key not configured", "local"},
      // A keyless local server that says so is usable, whatever its name.
      {"skip flag on a custom provider",
       R"({"providers":{"local":{"base_url":"http://127.0.0.1:8000/v1","model":"m",)"
       R"("skip_api_key_validation":true}}})",
       "", "", ""},
      {"skip flag on deepseek", R"({"providers":{"deepseek":{"skip_api_key_validation":true}}})",
       "", "", ""},
      {"skip flag false", R"({"providers":{"deepseek":{"skip_api_key_validation":false}}})",
       "NO_API_KEY", "deepseek API Key not configured", "deepseek"},
  };
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto cfg = parse(c.text);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    Error err = ValidateConfig(&*cfg);
    if (c.code.empty()) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    const auto* ce = as<ConfigError>(err);
    ASSERT_NE(ce, nullptr) << err.message();
    EXPECT_EQ(ce->Code, c.code);
    EXPECT_EQ(ce->Message, c.message);
    // The Error's message is the ConfigError's Message alone, without details or suggestion.
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(ce->Provider, c.provider);
    EXPECT_FALSE(ce->Suggestion.empty());
  }
}

TEST(ValidateConfig, NoConfigurationExplainsHowToCreateOne) {
  // A null configuration gets the INVALID_CONFIG code, and its suggestion gives the default path
  // and a minimal example.
  Error err = ValidateConfig(nullptr);
  const auto* ce = as<ConfigError>(err);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Code, "INVALID_CONFIG");
  EXPECT_EQ(err.message(), "Configuration is empty");
  EXPECT_EQ(ce->Suggestion,
            "Please create config file: /etc/tovi_agent/config.json\n\n"
            "Minimal example (using DeepSeek):\n"
            "{\n"
            "  \"providers\": {\n"
            "    \"deepseek\": {\n"
            "      \"api_key\": \"your-deepseek-api-key\"\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(ConfigErrors, APIKeyMissingCarriesDetailsAndAnIndentedExample) {
  Error err = NewAPIKeyMissingError("glm");
  // as<ConfigError> still finds the ConfigError after wrap adds a context message.
  const auto* ce = as<ConfigError>(wrap("failed to create LLM client", err));
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Code, "NO_API_KEY");
  EXPECT_EQ(ce->Provider, "glm");
  EXPECT_EQ(ce->Message, "glm API Key not configured");
  EXPECT_EQ(ce->Details, "Provider 'glm' requires a valid API Key to work");
  EXPECT_EQ(ce->Suggestion,
            "Please configure API Key for glm:\n\n"
            "Edit config file:\n"
            "  Config path: /etc/tovi_agent/config.json\n"
            "  Example:\n"
            "  {\n"
            "    \"active_provider\": \"glm\",\n"
            "    \"providers\": {\n"
            "      \"glm\": {\n"
            "        \"api_key\": \"your-api-key\",\n"
            "        \"base_url\": \"https://api.example.com/v1\",\n"
            "        \"model\": \"model-name\"\n"
            "      }\n"
            "    }\n"
            "  }\n");
}

TEST(ConfigErrors, ProviderNotConfiguredNamesTheProviderInTheExample) {
  Error err = NewProviderNotConfiguredError("claude");
  const auto* ce = as<ConfigError>(err);
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->Code, "PROVIDER_NOT_FOUND");
  EXPECT_EQ(ce->Details, "");
  EXPECT_EQ(ce->Suggestion,
            "Please add claude configuration to config file:\n\n"
            "Config path: /etc/tovi_agent/config.json\n\n"
            "Example:\n"
            "{\n"
            "  \"active_provider\": \"claude\",\n"
            "  \"providers\": {\n"
            "    \"claude\": {\n"
            "      \"api_key\": \"your-api-key\",\n"
            "      \"base_url\": \"https://api.example.com/v1\",\n"
            "      \"model\": \"model-name\",\n"
            "      \"max_tokens\": 4096,\n"
            "      \"temperature\": 0.7\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST(GetActiveConfig, ChoosesActiveOrOnlyProvider) {
  auto two = parse(R"({"providers":{"glm":{"api_key":"g"},"deepseek":{"api_key":"d"}}})");
  ASSERT_TRUE(two.ok());
  // With two providers and none named, GetActiveProvider gives "" and GetActiveConfig fails.
  EXPECT_EQ(two->GetActiveProvider(), "");
  EXPECT_EQ(two->GetActiveConfig().error().message(),
            "no active_provider specified and multiple providers configured");

  two->ActiveProvider = "deepseek";
  auto active = two->GetActiveConfig();
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(active->APIKey, "d");

  two->ActiveProvider = "openai";
  EXPECT_EQ(two->GetActiveConfig().error().message(),
            "no configuration found for provider: openai");

  AgentConfig none;
  // A configuration with no providers gets the same message as the two-provider case.
  EXPECT_EQ(none.GetActiveConfig().error().message(),
            "no active_provider specified and multiple providers configured");
}

TEST(LoadProjectRules, MissingOrUnsetGivesEmptyText) {
  TempDir dir;
  AgentConfig cfg;
  // valueOr("x") yields "x" only on error, so "" shows success with empty text when no path is set
  // or the file is absent.
  EXPECT_EQ(cfg.LoadProjectRules().valueOr("x"), "");
  cfg.ProjectRulesPath = dir.path("absent.md");
  EXPECT_EQ(cfg.LoadProjectRules().valueOr("x"), "");
  cfg.ProjectRulesPath = dir.write("rules.md", "Use ansible.\n\nNever reboot.");
  EXPECT_EQ(cfg.LoadProjectRules().valueOr("x"), "Use ansible.\n\nNever reboot.");
  // dir.path("") names the temporary directory itself, so the read fails instead of counting as a
  // missing file.
  cfg.ProjectRulesPath = dir.path("");
  auto rules = cfg.LoadProjectRules();
  ASSERT_FALSE(rules.ok());
  EXPECT_EQ(rules.error().message().rfind("failed to read project rules: read ", 0), 0u);
}

TEST(Logging, PathOnlyWhenEnabledAndLevelDefaultsToInfo) {
  struct Case {
    bool enabled;
    std::string file, level, wantPath, wantLevel;
  };
  const Case cases[] = {
      {true, "/var/log/t.log", "debug", "/var/log/t.log", "debug"},
      {false, "/var/log/t.log", "", "", "info"},
      {true, "", "error", "", "error"},
  };
  for (const Case& c : cases) {
    AgentConfig cfg;
    cfg.EnableAgentLogging = c.enabled;
    cfg.AgentLogFile = c.file;
    cfg.AgentLogLevel = c.level;
    // The file path is empty unless logging is enabled, even when a file is set. The level
    // defaults to "info" when empty.
    EXPECT_EQ(cfg.GetLogFilePath(), c.wantPath);
    EXPECT_EQ(cfg.GetLogLevel(), c.wantLevel);
  }
  EXPECT_EQ(GetDefaultLogPath(), "/tmp/tovi-agent-debug.log");
  EXPECT_EQ(getDefaultConfigPath(), "/etc/tovi_agent/config.json");
}

TEST(ValidateName, AcceptsOnlyLettersDigitsUnderscoreAndHyphen) {
  for (const char* ok : {"a", "fs", "Server_2", "my-server", "0", "-_-"}) {
    EXPECT_FALSE(ValidateName(ok)) << ok;
  }
  EXPECT_EQ(ValidateName("").message(), "name cannot be empty");
  // Non-ASCII letters such as "ï" are refused like any other character outside the pattern.
  for (const char* bad : {"my server", "a.b", "x/y", "naïve", "a\n", "$"}) {
    Error err = ValidateName(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_NE(err.message().find("contains invalid characters (must match ^[a-zA-Z0-9_-]+$)"),
              std::string::npos);
  }
  // The name is quoted in the message, with its inner quotes escaped.
  EXPECT_EQ(ValidateName("a \"b\"").message(),
            R"(name "a \"b\"" contains invalid characters (must match ^[a-zA-Z0-9_-]+$))");
}

TEST(EnvironmentOfConfig, DetectedOnceAndSharedByCopies) {
  AgentConfig cfg;
  // environmentInfo stays null until GetEnvironmentInfo first runs. Copies then share the same
  // pointer, and MarshalJSON never writes it.
  ASSERT_EQ(cfg.environmentInfo, nullptr);
  auto first = cfg.GetEnvironmentInfo();
  ASSERT_NE(first, nullptr);
  AgentConfig copy = cfg;
  EXPECT_EQ(copy.GetEnvironmentInfo(), first);
  EXPECT_EQ(cfg.MarshalJSON(), R"({"active_provider":""})");
}

}  // namespace
}  // namespace tovi::config
