// The real program with an agent configuration that points at a scripted chat server in
// the test process, and helpers for the agent's side of the screen.
#pragma once

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "base/json.h"
#include "e2e/tovi_fixture.h"
#include "support/fake_chat_server.h"

namespace tovi::e2e {

using json::Json;
using tovi::testing::FakeChatServer;
using tovi::testing::FakeReply;

inline const std::string kFakeStdio =
    std::string(TOVI_SOURCE_DIR) + "/tests/mcp/fake_stdio_server.py";

inline std::string delta(const Json& d, const Json& finish = nullptr) {
  return Json{{"choices", Json::array({{{"index", 0}, {"delta", d}, {"finish_reason", finish}}})}}
      .dump();
}

inline FakeReply textReply(const std::string& text) {
  return FakeReply::sse({delta({{"content", text}}), delta(Json::object(), "stop"), "[DONE]"});
}

inline FakeReply callReply(const std::string& tool, const Json& args) {
  Json call = {
      {"index", 0}, {"id", "call-1"}, {"function", {{"name", tool}, {"arguments", args.dump()}}}};
  return FakeReply::sse({delta({{"tool_calls", Json::array({call})}}),
                         delta(Json::object(), "tool_calls"), "[DONE]"});
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every regular file below root, by path relative to it.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file())
      out[it->path().lexically_relative(root).string()] = slurp(it->path());
  }
  return out;
}

// The latest tool message the model received in the request body, as text.
inline std::string toolResultSent(const tovi::testing::RecordedRequest& req) {
  Json body = req.json();
  std::string last;
  if (!body.contains("messages")) return last;
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") == "tool") last = m.value("content", "");
  }
  return last;
}

class AgentScreenTest : public ToviTest {
 protected:
  void SetUp() override {
    ToviTest::SetUp();
    unsetenv("XDG_DATA_HOME");  // the store goes under the sandbox HOME
    ASSERT_FALSE(chat.start());
  }
  void TearDown() override {
    ToviTest::TearDown();
    chat.stop();
  }

  std::string writeConfig(const Json& extra = Json::object()) {
    Json provider = {{"base_url", chat.baseURL()}, {"model", "m-1"}, {"api_key", apiKey}};
    Json cfg = {{"active_provider", "openai"}, {"providers", {{"openai", provider}}}};
    cfg.update(extra);
    std::string path = (dir / "config.json").string();
    std::ofstream(path) << cfg.dump();
    return path;
  }
  void startWithAgent(const Json& extra = Json::object(), std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"-config", writeConfig(extra)};
    all.insert(all.end(), args.begin(), args.end());
    start(all, 120, 40);
    ASSERT_TRUE(waitIdle());
  }
  std::filesystem::path sessionDir() const { return dir / ".local/share/tovi_agent/sessions"; }

  // The interface takes a shell command and shows its output.
  void expectUsable(const std::string& word) {
    ASSERT_TRUE(waitIdle());
    run("echo " + word);
    EXPECT_TRUE(waitFor("  " + word + "\n  [OK]"));
    ASSERT_TRUE(waitIdle());
  }

  // Until the screen shows text, wherever the layout broke its lines: white space on
  // both sides is ignored.
  bool waitForWrapped(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    auto squeeze = [](std::string s) {
      std::erase_if(s, [](unsigned char c) { return std::isspace(c); });
      return s;
    };
    const std::string wanted = squeeze(text);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      if (squeeze(screen()).find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "screen never showed: " << text << "\n--- screen ---\n" << screen();
    return false;
  }

  // Approves the pending tool call and waits until the dialog has gone.
  void approve() {
    ASSERT_TRUE(waitFor("OK if I run this command and read the output?"));
    std::this_thread::sleep_for(kDialogArming);
    h->type("y");
    for (int i = 0; i < 1000 && screen().find("OK if I run") != std::string::npos; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_THAT(screen(), ::testing::Not(::testing::HasSubstr("OK if I run")))
        << "the dialog never closed";
  }

  std::string apiKey = "sk-e2e";
  FakeChatServer chat;
};

}  // namespace tovi::e2e
