/*
 * Checks the MCP wire layer without any process. Records encode to compact JSON with unset fields
 * left out, and they decode with type checks; error codes must be integers that fit in int64.
 * ScriptedStream feeds NewlineDelimitedReader chunks chosen by each test, so the tests can follow
 * how lines are split, joined and ended at EOF. RecordingSink shows how many writes
 * NewlineDelimitedWriter makes per message. parseMessage replaces bad UTF-8 and cuts nesting
 * deeper than kMaxMessageDepth.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include <fmt/format.h>

#include "base/json.h"
#include "mcp/mcp.h"
#include "mcp/transport_stdio.h"

namespace tovi::mcp {
namespace {

// Compact dump, so the expected strings check key order and spacing exactly.
std::string dump(const OrderedJson& j) {
  return json::dump(j);
}

TEST(WireRecords, EmptyFieldsAreLeftOut) {
  JSONRPCRequest request;
  request.id = 1;
  request.method = "tools/list";
  // Unset fields such as params are left out rather than written as null.
  EXPECT_EQ(dump(toJson(request)), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");

  JSONRPCNotification note;
  note.method = "notifications/initialized";
  EXPECT_EQ(dump(toJson(note)), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  CallToolParams call;
  call.name = "echo";
  EXPECT_EQ(dump(toJson(call)), R"({"name":"echo"})");
  call.arguments = Json{{"b", 1}, {"a", "x"}};
  // The arguments come out as a before b although written b first, because Json keeps its keys
  // sorted; the record's own fields keep declaration order.
  EXPECT_EQ(dump(toJson(call)), R"({"name":"echo","arguments":{"a":"x","b":1}})");

  Content content;
  content.type = "text";
  EXPECT_EQ(dump(toJson(content)), R"({"type":"text"})");
  // An empty content list is still written, unlike the other empty fields.
  EXPECT_EQ(dump(toJson(CallToolResult{})), R"({"content":[]})");

  InitializeParams init;
  init.protocolVersion = kProtocolVersion;
  init.capabilities.roots = RootsCapability{true};
  init.clientInfo = {"varnet", "1.0.0"};
  // Only the roots capability that was set appears under capabilities.
  EXPECT_EQ(dump(toJson(init)),
            R"({"protocolVersion":"2025-11-25","capabilities":{"roots":{"listChanged":true}},)"
            R"("clientInfo":{"name":"varnet","version":"1.0.0"}})");
}

TEST(WireRecords, DecodesResponsesAndRejectsWrongTypes) {
  JSONRPCResponse r;
  // An id of 3.0 is accepted, and idNumber turns it into 3.
  ASSERT_FALSE(fromJson(
      *json::parseOrdered(R"({"jsonrpc":"2.0","id":3.0,"error":{"code":-32601,"message":"nope"}})"),
      r));
  ASSERT_TRUE(r.id && r.error);
  EXPECT_EQ(idNumber(*r.id), 3);
  EXPECT_EQ(r.error->code, -32601);
  EXPECT_EQ(r.error->message, "nope");
  EXPECT_FALSE(r.result);

  // idNumber drops a fraction (7.9 gives 7) and refuses a string id.
  EXPECT_EQ(idNumber(OrderedJson(7.9)), 7);
  EXPECT_EQ(idNumber(OrderedJson("7")), std::nullopt);

  JSONRPCResponse bad;
  // fromJson returns a truthy Error on failure: here for an error given as a string, and for a
  // top-level array.
  EXPECT_TRUE(fromJson(*json::parseOrdered(R"({"id":1,"error":"boom"})"), bad));
  EXPECT_TRUE(fromJson(*json::parseOrdered(R"([1,2])"), bad));

  CallToolResult result;
  // Content items of any type decode, and data is kept for the image part.
  ASSERT_FALSE(fromJson(
      *json::parseOrdered(
          R"({"content":[{"type":"text","text":"hi"},{"type":"image","data":"AA"}],"isError":true})"),
      result));
  ASSERT_EQ(result.content.size(), 2u);
  EXPECT_EQ(result.content[1].data, "AA");
  EXPECT_TRUE(result.isError);

  ListToolsResult tools;
  // inputSchema keeps any JSON value, even a string, and nextCursor is read too.
  ASSERT_FALSE(fromJson(
      *json::parseOrdered(R"({"tools":[{"name":"t","inputSchema":"odd"}],"nextCursor":"c"})"),
      tools));
  ASSERT_EQ(tools.tools.size(), 1u);
  EXPECT_EQ(*tools.tools[0].inputSchema, "odd");
  EXPECT_EQ(tools.nextCursor, "c");
}

// A code is an integer that fits; a larger one is refused rather than cast.
TEST(WireRecords, ErrorCodesAreIntegersThatFit) {
  struct Case {
    const char* code;
    int64_t want;
    const char* error;
  };
  // -32601.0 has no fraction and counts as an integer. INT64_MAX is the largest code accepted;
  // 2^63, one above it, is refused like 1.5 and 1e30. A quoted code fails earlier, as not a
  // number.
  for (const Case& c : {
           Case{"-32601", -32601, ""},
           Case{"-32601.0", -32601, ""},
           Case{"9223372036854775807", INT64_MAX, ""},
           Case{"1.5", 0, "cannot decode field code: not an integer"},
           Case{"1e30", 0, "cannot decode field code: not an integer"},
           Case{"9223372036854775808", 0, "cannot decode field code: not an integer"},
           Case{"\"-32601\"", 0, "cannot decode field code: not a number"},
       }) {
    JSONRPCError e;
    Error err =
        fromJson(*json::parseOrdered(fmt::format(R"({{"code":{},"message":"m"}})", c.code)), e);
    EXPECT_EQ(err.message(), c.error) << c.code;
    if (!err) {
      EXPECT_EQ(e.code, c.want) << c.code;
    }
  }
  JSONRPCError e;
  // The message must be a string, and a non-object is refused before any field is read.
  EXPECT_EQ(fromJson(*json::parseOrdered(R"({"code":1,"message":7})"), e).message(),
            "cannot decode field message: not a string");
  EXPECT_EQ(fromJson(*json::parseOrdered("[]"), e).message(),
            "cannot decode error: not a JSON object");
}

// Hands out scripted chunks, then the end of the stream.
class ScriptedStream : public ByteStream {
 public:
  explicit ScriptedStream(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  // Copies at most len bytes from the front chunk only, never from two chunks at once, so the
  // scripted chunks are the read boundaries. A chunk longer than len is served over several calls.
  // An empty queue returns 0, which ends the stream.
  Result<size_t> Read(char* buf, size_t len) override {
    if (chunks_.empty()) return size_t{0};
    std::string& c = chunks_.front();
    size_t n = std::min(len, c.size());
    c.copy(buf, n);
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    // Counts only reads that returned bytes.
    ++reads;
    return n;
  }
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
};

TEST(NewlineDelimitedReader, SplitsJoinsAndDeliversTheLastLine) {
  struct Case {
    const char* name;
    std::deque<std::string> chunks;
    std::vector<std::string> messages;
  };
  // The carriage-return case shows that lines split on the line feed alone, keeping the \r and
  // empty lines. The 3000-byte line makes the reader gather one message across more than a single
  // fill of its buffer.
  const std::vector<Case> cases = {
      {"two in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}},
      {"one over three reads", {"{\"a\"", ":", "1}\n"}, {"{\"a\":1}"}},
      {"last without line feed", {"x\ny"}, {"x", "y"}},
      {"carriage return kept, empty line", {"a\r\n\nb\n"}, {"a\r", "", "b"}},
      {"longer than one read", {std::string(3000, 'z') + "\n"}, {std::string(3000, 'z')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream(c.chunks);
    NewlineDelimitedReader reader(stream);
    for (const auto& want : c.messages) {
      auto got = reader.Read();
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, want);
    }
    auto end = reader.Read();
    ASSERT_FALSE(end.ok());
    // After the last message, Read reports errEOF itself rather than an empty message.
    EXPECT_EQ(end.error(), errEOF());
  }
}

TEST(NewlineDelimitedReader, SecondMessageOfOneReadNeedsNoFurtherRead) {
  ScriptedStream stream({"1\n2\n", "3\n"});
  NewlineDelimitedReader reader(stream);
  ASSERT_EQ(*reader.Read(), "1");
  ASSERT_EQ(*reader.Read(), "2");
  // "2" comes from what the reader kept of the first read; one read in total proves the second
  // chunk was never fetched.
  EXPECT_EQ(stream.reads, 1);
}

class RecordingSink : public ByteSink {
 public:
  // Records each call separately, so a test sees how many writes one message takes.
  Error Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return Error();
  }
  std::vector<std::string> writes;
};

TEST(NewlineDelimitedWriter, WritesMessageThenLineFeed) {
  RecordingSink sink;
  NewlineDelimitedWriter writer(sink);
  ASSERT_FALSE(writer.Write("{}"));
  // The line feed follows in its own write after the message.
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"{}", "\n"}));
}

TEST(ParseMessage, InvalidUTF8IsReplacedAndDeepPartsBecomeMarkers) {
  // The lone \xE9 byte is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD.
  auto text = parseMessage("{\"text\":\"caf\xE9\"}");
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ((*text)["text"], "caf\xEF\xBF\xBD");

  struct Case {
    int depth;
    bool cut;
  };
  // The message itself counts as one level.
  for (const Case& c : {Case{3, false}, Case{kMaxMessageDepth - 1, false},
                        Case{kMaxMessageDepth, true}, Case{100000, true}}) {
    SCOPED_TRACE(c.depth);
    // Wrapping an object in depth-1 brackets gives a value of that depth; depth 3 gives
    // [[{"k":1}]]. Inside the outer message this is one level more, so kMaxMessageDepth - 1 is the
    // deepest value kept whole.
    std::string nested = std::string(c.depth - 1, '[') + "{\"k\":1}" + std::string(c.depth - 1, ']');
    auto parsed = parseMessage("{\"ok\":true,\"deep\":" + nested + "}");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ((*parsed)["ok"], true);
    if (c.cut) {
      // The cut part reports a depth above the limit, and the parse still succeeds with ok intact.
      EXPECT_GT(jsonDepth((*parsed)["deep"]), kMaxMessageDepth);
    } else {
      EXPECT_EQ(jsonDepth((*parsed)["deep"]), c.depth);
    }
  }
  // Truncated JSON is still an error; only encoding and depth are repaired.
  EXPECT_FALSE(parseMessage("{\"a\":").ok());
}

}  // namespace
}  // namespace tovi::mcp
