#include "tools/registry.h"

#include <gtest/gtest.h>

#include "tools/params.h"

namespace tovi::tools {
namespace {

Tool echoTool(const std::string& name, std::string reply) {
  Tool t;
  t.Name = name;
  t.Handler = [reply](const Context&, const Params&) -> Result<std::string> { return reply; };
  return t;
}

TEST(Registry, ExecutesByNameAndReportsFailuresAsResultErrors) {
  Registry reg;
  reg.Register(echoTool("a", "first"));
  reg.Register(echoTool("a", "second"));
  Tool failing;
  failing.Name = "bad";
  failing.Handler = [](const Context&, const Params&) -> Result<std::string> {
    return Error("boom");
  };
  reg.Register(failing);

  ASSERT_EQ(reg.List().size(), 2u) << "a replaced tool is held once";
  EXPECT_EQ(reg.Execute(Context::background(), {"id1", "a", {}}).Content, "second");

  ToolResult bad = reg.Execute(Context::background(), {"id2", "bad", {}});
  EXPECT_EQ(bad.ToolCallID, "id2");
  EXPECT_EQ(bad.Content, "");
  EXPECT_EQ(bad.Error, "boom");

  ToolResult missing = reg.Execute(Context::background(), {"id3", "nope", {}});
  EXPECT_EQ(missing.ToolCallID, "id3");
  EXPECT_EQ(missing.Content, "");
  EXPECT_EQ(missing.Error, "tool not found: nope");
  EXPECT_EQ(json::dump(missing.toJson()),
            R"({"tool_call_id":"id3","content":"","error":"tool not found: nope"})");
  EXPECT_EQ(json::dump(ToolResult{"x", "ok", ""}.toJson()),
            R"({"tool_call_id":"x","content":"ok"})");
}

TEST(Registry, StreamHandlerIsUsedOnlyWhenPresent) {
  Registry reg;
  int calls = 0;
  ToolStreamCallback cb = [&](const events::Event&) {
    ++calls;
    return Error();
  };
  reg.Register(echoTool("plain", "done"));
  Tool streaming = echoTool("streaming", "plain handler");
  streaming.StreamHandler = [](const Context&, const Params&,
                               const ToolStreamCallback& report) -> Result<std::string> {
    if (Error err = report(events::TextDelta{{0, {}}, "thinking"})) return err;
    return std::string("stream handler");
  };
  reg.Register(streaming);

  EXPECT_EQ(reg.ExecuteStream(Context::background(), {"1", "plain", {}}, cb).Content, "done");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(reg.ExecuteStream(Context::background(), {"2", "streaming", {}}, cb).Content,
            "stream handler");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(reg.Execute(Context::background(), {"3", "streaming", {}}).Content, "plain handler");
}

TEST(Registry, AllBuiltinToolsInOrderWithObjectSchemas) {
  Registry reg;
  RegisterAllTools(reg);
  std::vector<std::string> names;
  for (const auto& t : reg.List()) {
    names.push_back(t->Name);
    EXPECT_EQ(t->Parameters["type"], "object") << t->Name;
    EXPECT_TRUE(t->Parameters["properties"].is_object()) << t->Name;
    for (const auto& req : t->Parameters["required"]) {
      EXPECT_TRUE(t->Parameters["properties"].contains(req.get<std::string>())) << t->Name;
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"read_file", "write_file", "execute_command", "search_text",
                                      "find_files", "smart_edit", "read_many_files"}));
}

TEST(RegistryAdapter, ListsWhatTheRegistryHoldsInItsOrder) {
  Registry reg;
  RegisterAllTools(reg);
  auto adapter = NewRegistryAdapter(reg);
  const llm::ToolRegistry& seen = *adapter;
  std::vector<llm::ToolInfo> infos = seen.List();
  auto tools = reg.List();
  ASSERT_EQ(infos.size(), tools.size());
  for (size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].Name, tools[i]->Name);
    EXPECT_EQ(infos[i].Description, tools[i]->Description);
    EXPECT_EQ(infos[i].Parameters, tools[i]->Parameters);
  }
  reg.Register(echoTool("later", "x"));
  EXPECT_EQ(seen.List().back().Name, "later") << "tools registered later are listed too";
}

TEST(Params, IntegersAcceptWholeFloatsAndRefuseFractionsAndTexts) {
  struct Case {
    Params value;
    bool ok;
    int want;
  };
  for (const Case& c :
       {Case{45, true, 45}, Case{45.0, true, 45}, Case{-3, true, -3}, Case{10.5, false, 0},
        Case{"10", false, 0}, Case{1e20, false, 0}, Case{nullptr, true, 7}}) {
    auto dec = readParams(Params{{"timeout", c.value}});
    ASSERT_TRUE(dec.ok());
    int got = 7;
    Error err = dec->read("timeout", got).error();
    EXPECT_EQ(!err, c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.value;
    } else {
      EXPECT_EQ(err.message().rfind("failed to parse params: ", 0), 0u) << err.message();
    }
  }
}

TEST(Params, WrongTypesFailAndUnknownKeysAreIgnored) {
  auto dec = readParams(Params{{"include", "one.txt"}, {"extra", 1}});
  ASSERT_TRUE(dec.ok());
  std::vector<std::string> include;
  Error err = dec->read("include", include).error();
  EXPECT_EQ(err.message(),
            "failed to parse params: cannot unmarshal string into parameter \"include\" of type "
            "array of strings");

  auto ok = readParams(Params{{"flag", true}, {"name", "x"}, {"more", {1, 2}}});
  bool flag = false;
  std::string name;
  EXPECT_FALSE(ok->read("flag", flag).read("name", name).error());
  EXPECT_TRUE(flag);
  EXPECT_EQ(name, "x");
}

TEST(Params, BooleansThatDefaultToTrue) {
  EXPECT_TRUE(defaultsToTrue(Params::object(), "recursive", false));
  EXPECT_TRUE(defaultsToTrue(Params{{"recursive", nullptr}}, "recursive", false));
  EXPECT_FALSE(defaultsToTrue(Params{{"recursive", false}}, "recursive", false));
  EXPECT_TRUE(defaultsToTrue(Params{{"recursive", true}}, "recursive", true));
}

}  // namespace
}  // namespace tovi::tools
