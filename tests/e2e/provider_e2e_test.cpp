// The model provider as the user meets it: an answer requested again, a provider that
// goes quiet, the provider's own error messages, and configuration files that are wrong.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "e2e/agent_fixture.h"

namespace tovi::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Counts matches that do not overlap, because each search resumes just past the previous match;
// for example "aaaa" with "aa" gives 2. The tests below call it only with a non-empty message.
size_t occurrences(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Joins the bodies of all files below dir into one string, skipping any file named index.json, so
// a single HasSubstr can check every stored session at once.
std::string storedSessions(const std::filesystem::path& dir) {
  std::string stored;
  for (const auto& [name, body] : filesBelow(dir)) {
    if (name != "index.json") stored += body;
  }
  return stored;
}

// The screen shows the answer the conversation keeps, with a note of the new attempt,
// and the stored session says the same.
TEST_F(AgentScreenTest, RetriedStreamShowsOnlyTheSecondAttempt) {
  // The first reply ends with [DONE] but sends no finish reason, so the first attempt counts as
  // cut off and the request is made again. "First attempt partial answer." is 29 characters long,
  // which is the number the retry note below reports.
  chat.enqueue(FakeReply::sse({delta({{"content", "First attempt partial answer."}}), "[DONE]"}));
  chat.enqueue(textReply("Second attempt answer."));
  startWithAgent();
  run("# try twice");
  // The collapse hint appears only once the finished answer block has been drawn, so the checks
  // that follow see the final screen.
  ASSERT_TRUE(waitForWrapped("press Ctrl+E to expand)", 30s));
  EXPECT_THAT(screen(), HasSubstr("Second attempt answer."));
  EXPECT_THAT(screen(), Not(HasSubstr("First attempt")));
  // Ctrl+E expands the collapsed block, which shows the retry note.
  h->key("ctrl+e");
  ASSERT_TRUE(
      waitForWrapped("retrying (attempt 2)… the previous attempt was cut off after 29 characters"));
  EXPECT_THAT(screen(), Not(HasSubstr("First attempt")));
  // "answer.Second" would mean the text of both attempts had been joined into one answer.
  EXPECT_THAT(screen(), Not(HasSubstr("answer.Second")));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(chat.requestCount(), 2u);

  const std::string stored = storedSessions(sessionDir());
  EXPECT_THAT(stored, HasSubstr("Second attempt answer."));
  EXPECT_THAT(stored, Not(HasSubstr("First attempt")));
}

// A provider that stops sending ends the request after request_timeout_s with a message
// that names the setting; the text that did arrive is marked as cut off.
TEST_F(AgentScreenTest, StallLongerThanTheRequestTimeoutEndsTheRequest) {
  // stallAfterChunks makes the fake server send the chunks and then keep the connection open
  // without sending anything more or closing it.
  FakeReply stalled = FakeReply::sse({delta({{"content", "Half an answer"}})});
  stalled.stallAfterChunks = true;
  chat.enqueue(stalled);
  chat.enqueue(textReply("Awake again"));
  // A request_timeout_s of 1 makes the silence limit 1 s, which is the figure the expected message
  // names.
  Json provider = {{"base_url", chat.baseURL()},
                   {"model", "m-1"},
                   {"api_key", apiKey},
                   {"request_timeout_s", 1}};
  startWithAgent({{"providers", {{"openai", provider}}}});
  run("# are you there?");
  EXPECT_TRUE(waitForWrapped(
      "no data from openai for 1 s (request_timeout_s); the request was ended", 30s));
  EXPECT_TRUE(waitForWrapped("Half an answer"));
  EXPECT_TRUE(waitForWrapped("[cut off: the answer above is incomplete]"));
  ASSERT_TRUE(waitIdle());
  // The second question gets the queued "Awake again" reply, which shows that the session still
  // works after the timeout.
  run("# and now?");
  EXPECT_TRUE(waitFor("Awake again", 30s));
  expectUsable("after-stall");
}

// What the provider says, under its configured name, once; never a raw body.
TEST_F(AgentScreenTest, ProviderErrorsShowTheProvidersMessageOnce) {
  // The page's title is the only part that should reach the screen; the 5000 x's stand in for a
  // body that must never be shown raw.
  const std::string page =
      "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>" +
      std::string(5000, 'x') + "</body></html>";
  struct Case {
    std::string question;
    FakeReply reply;
    std::string said;
    std::string neverShown;
  };
  // Every expected message starts with the configured provider name in brackets, the method and
  // the full URL.
  const std::string post = "[openai] POST " + chat.baseURL() + "/chat/completions - ";
  std::vector<Case> cases = {
      {"in stream?",
       FakeReply::sse(
           {delta({{"content", "Partial"}}),
            R"({"error":{"message":"Model overloaded, try later","code":"overloaded"}})"}),
       post + "error in stream: Model overloaded, try later", "no finish reason"},
      {"key?",
       FakeReply::json(
           R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
           401),
       post + "status 401: Incorrect API key provided", "invalid_request_error"},
      {"html?", FakeReply::text(502, page), post + "status 502: 502 Bad Gateway", "xxxxxxxx"},
  };
  // All three replies are queued before the program starts, and each question below uses the next
  // one in order. Only the HTML case is given a text/html content type.
  for (auto& c : cases) {
    if (c.question == "html?") c.reply.contentType = "text/html";
    chat.enqueue(c.reply);
  }
  startWithAgent();
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    // Clearing before each question keeps earlier errors off the screen, so the count of exactly
    // one message refers to this case alone.
    run("/clear");
    ASSERT_TRUE(waitIdle());
    run("# " + c.question);
    ++n;
    ASSERT_TRUE(waitForWrapped("❌ Error: agent error: LLM stream error: " + c.said, 30s));
    ASSERT_TRUE(waitIdle());
    // n counts the questions asked so far; if it equals the request count, no error reply was
    // requested a second time.
    EXPECT_EQ(chat.requestCount(), n) << "a provider's error is not requested again";
    // Whitespace is removed so that a message wrapped over several screen lines still matches as a
    // single string.
    auto squeeze = [](std::string s) {
      std::erase_if(s, [](unsigned char ch) { return std::isspace(ch); });
      return s;
    };
    const std::string shown = squeeze(screen());
    EXPECT_THAT(shown, Not(HasSubstr(c.neverShown)));
    // The provider's own words are the text after the last ": ". For example, "…error in stream:
    // Model overloaded, try later" gives "Modeloverloaded,trylater" once squeezed, and it must
    // appear exactly once.
    const std::string message = squeeze(c.said.substr(c.said.rfind(": ") + 2));
    EXPECT_EQ(occurrences(shown, message), 1u) << screen();
  }
  expectUsable("after-errors");
}

// Each wrong configuration says what is wrong and where, and never echoes a secret.
TEST_F(AgentScreenTest, ConfigurationErrorsNameTheFileAndKeepSecrets) {
  struct Case {
    std::string name;
    std::string text;  // empty: the file does not exist
    std::vector<std::string> shown;
  };
  // The secret appears in the numeric-key and unquoted-key files; neither the screen nor the log
  // may ever show it.
  const std::string secret = "4242424242";
  const std::vector<Case> cases = {
      {"missing", "", {"Config file {path} does not exist", "Please create config file: {path}"}},
      {"unknown active provider",
       R"({"active_provider":"lokal","providers":{"local":{"api_key":"k","base_url":"http://127.0.0.1:1/v1","model":"m"},"ollama":{}}})",
       {"Provider 'lokal' not configured", "Configured providers: local, ollama",
        "Config path: {path}"}},
      {"no key",
       R"({"providers":{"deepseek":{}}})",
       {"deepseek API Key not configured", "Config path: {path}"}},
      {"numeric key",
       R"({"providers":{"deepseek":{"api_key":)" + secret + "}}}",
       {"failed to parse config file {path}:",
        R"(invalid value for "providers.deepseek.api_key": expected string, got number)"}},
      {"unquoted key",
       R"({"providers":{"deepseek":{"api_key":sk-)" + secret + "}}}",
       {"failed to parse config file {path}:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the vector names its file: the "no key" case, at index 2, writes
    // config-2.json.
    const std::filesystem::path path =
        dir / ("config-" + std::to_string(&c - cases.data()) + ".json");
    // When the text is empty, no file is written, which is what the "missing" case needs.
    if (!c.text.empty()) std::ofstream(path) << c.text;
    // This -config comes after the fixture's own -config "" and takes effect instead of it.
    start({"-config", path.string()}, 120, 40);
    for (std::string text : c.shown) {
      // Only the first {path}, 6 characters long, is replaced; each expected line holds at most
      // one.
      if (auto at = text.find("{path}"); at != std::string::npos)
        text.replace(at, 6, path.string());
      EXPECT_TRUE(waitForWrapped(text));
    }
    EXPECT_THAT(screen(), Not(HasSubstr("/etc/tovi_agent")));
    EXPECT_THAT(screen(), Not(HasSubstr(secret)));
    ASSERT_TRUE(waitIdle());
    // With nothing typed, a single Ctrl+C ends the program, so the log is complete before it is
    // searched for the secret.
    h->key("ctrl+c");
    ASSERT_TRUE(h->waitForExit(20s).has_value());
    EXPECT_THAT(log(), Not(HasSubstr(secret)));
  }
}

// A base URL copied with the chat path still reaches the endpoint; the log says why.
TEST_F(AgentScreenTest, BaseURLWithTheChatPathIsAccepted) {
  chat.enqueue(textReply("Reached the endpoint"));
  // The base URL carries a trailing "/chat/completions/", and the request must still go to the
  // single /v1/chat/completions path.
  Json provider = {
      {"base_url", chat.baseURL() + "/chat/completions/"}, {"model", "m-1"}, {"api_key", apiKey}};
  startWithAgent({{"providers", {{"openai", provider}}}});
  run("# hello?");
  EXPECT_TRUE(waitFor("Reached the endpoint", 30s));
  ASSERT_TRUE(chat.waitForRequests(1));
  EXPECT_EQ(chat.requests()[0].path, "/v1/chat/completions");
  EXPECT_THAT(log(), HasSubstr("ends in /chat/completions; using " + chat.baseURL()));
}

}  // namespace
}  // namespace tovi::e2e
