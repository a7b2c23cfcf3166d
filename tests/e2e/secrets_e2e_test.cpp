// Credentials configured for the model and for an MCP server are sent, yet never written
// down: not in the debug log at its most verbose, not in the session files, not on screen.
#include <gmock/gmock.h>

#include "e2e/agent_fixture.h"
#include "e2e/fake_mcp_http.h"

namespace tovi::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A whole request with a tool call at DEBUG level: the API key and the MCP header value
// are used, yet neither appears in the log, the session files or on the screen.
TEST_F(AgentScreenTest, SecretsStayOutOfTheLogTheSessionsAndTheScreen) {
  apiKey = "sk-live-7QmZ4x-never-shown";
  const std::string headerSecret = "hdr-9Kp2-also-never-shown";
  FakeMCPServer mcp(FakeMCPServer::Form::HTTP);
  mcp.start();
  chat.enqueue(callReply("mcp__vault__echo", {{"text", "echoed back"}}));
  chat.enqueue(textReply("All done with the vault"));
  Json servers = {
      {"vault",
       {{"type", "http"}, {"url", mcp.url()}, {"headers", {{"X-Vault-Token", headerSecret}}}}}};
  startWithAgent({{"agent_log_level", "debug"}, {"mcpServers", servers}});
  ASSERT_TRUE(waitFor("MCP server vault ready", 60s));
  run("# read the vault");
  approve();
  ASSERT_TRUE(waitFor("All done with the vault", 60s));
  ASSERT_TRUE(waitIdle());
  std::string screenSeen = screen();
  h->key("ctrl+c");
  ASSERT_TRUE(h->waitForExit(20s).has_value());

  // Both were really used, so their absence below means something.
  ASSERT_TRUE(chat.waitForRequests(2));
  EXPECT_EQ(chat.requests()[0].header("Authorization"), "Bearer " + apiKey);
  EXPECT_THAT(mcp.headerValues("X-Vault-Token"), ::testing::Contains(headerSecret));
  EXPECT_THAT(toolResultSent(chat.requests()[1]), HasSubstr("echoed back"));

  std::string debugLog = log();
  EXPECT_THAT(debugLog, HasSubstr("[DEBUG]"));
  EXPECT_THAT(debugLog, HasSubstr("Stream request body"));
  auto sessions = filesBelow(dir / ".local/share");
  EXPECT_FALSE(sessions.empty());
  for (const std::string& secret : {apiKey, headerSecret}) {
    EXPECT_THAT(debugLog, Not(HasSubstr(secret)));
    for (const auto& [name, body] : sessions) EXPECT_THAT(body, Not(HasSubstr(secret))) << name;
    EXPECT_THAT(screenSeen, Not(HasSubstr(secret)));
    EXPECT_THAT(h->rawOutput(), Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace tovi::e2e
