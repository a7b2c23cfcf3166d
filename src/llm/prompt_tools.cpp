/*
 * Implements tool calling through the prompt. ToolsToPrompt writes a Markdown section that
 * describes the tools and the expected reply shape. ParsePromptToolCalls finds that JSON shape in
 * a reply and decodes it into FunctionCall values, and BuildToolResultMessage renders the results
 * back as Markdown. Parsing tries a fenced code block first and a bare object second, and decodes
 * with strict type checks. The matched text is then removed from what is returned as the reply's
 * remaining text.
 */
#include "llm/prompt_tools.h"

#include <re2/re2.h>

#include <fmt/format.h>

namespace tovi::llm {

namespace {

const RE2& fencedPattern() {
  // The captured object runs from a '{' to the last '}' before the closing fence, may contain no
  // backtick, and must mention tool_calls somewhere.
  static const RE2 re(R"re((?s)```(?:json)?\s*\n?(\{[^`]*"tool_calls"[^`]*\})\s*\n?```)re");
  return re;
}

const RE2& barePattern() {
  // A bare object may hold no braces outside its tool_calls list, and the list itself may hold no
  // ']' before its closing bracket.
  static const RE2 re(R"re((?s)(\{[^{}]*"tool_calls"\s*:\s*\[[^\]]*\][^{}]*\}))re");
  return re;
}

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The member named key, matched like the stored form: exact first, else ignoring case.
const json::Json* member(const json::Json& object, std::string_view key) {
  // An exact key is returned as soon as it is met; otherwise the first key that is equal ignoring
  // ASCII case is kept, so {"Name":1,"name":2} yields 2.
  const json::Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (!found && it.key().size() == key.size() &&
        std::equal(key.begin(), key.end(), it.key().begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      found = &it.value();
    }
  }
  return found;
}

// Decodes {"tool_calls":[{"name":..,"arguments":{..}}]} strictly by type.
Result<std::vector<FunctionCall>> decodeToolCalls(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  const json::Json& root = *parsed;
  if (!root.is_object()) {
    return Error(fmt::format("cannot decode {} into a tool call response", root.type_name()));
  }
  std::vector<FunctionCall> calls;
  const json::Json* list = member(root, "tool_calls");
  // A missing or null tool_calls decodes to no calls, not to an error.
  if (!list || list->is_null()) return calls;
  if (!list->is_array()) {
    return Error(fmt::format("tool_calls: cannot decode {} into a list", list->type_name()));
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const json::Json& item = (*list)[i];
    FunctionCall call;
    // IDs come from the position in the list, so every reply numbers its calls from prompt_call_0
    // and the same IDs recur across replies.
    call.ID = fmt::format("prompt_call_{}", i);
    // A null entry still yields a call, with only its ID set.
    if (item.is_null()) {
      calls.push_back(std::move(call));
      continue;
    }
    if (!item.is_object()) {
      return Error(
          fmt::format("tool_calls[{}]: cannot decode {} into a tool call", i, item.type_name()));
    }
    // A null name or null arguments count as absent; any other wrong type fails the whole decode.
    if (const json::Json* name = member(item, "name"); name && !name->is_null()) {
      if (!name->is_string()) {
        return Error(fmt::format("tool_calls[{}].name: cannot decode {} into a string", i,
                                 name->type_name()));
      }
      call.Name = name->get<std::string>();
    }
    if (const json::Json* args = member(item, "arguments"); args && !args->is_null()) {
      if (!args->is_object()) {
        return Error(fmt::format("tool_calls[{}].arguments: cannot decode {} into an object", i,
                                 args->type_name()));
      }
      call.Args = *args;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace

PromptToolsConfig DefaultPromptToolsConfig() {
  return PromptToolsConfig{};
}

std::string ToolsToPrompt(const std::vector<Tool>& tools, const PromptToolsConfig&) {
  if (tools.empty()) return {};
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  // The section starts with blank lines because it is appended straight after the system prompt.
  line("");
  line("");
  line("## Available Tools");
  line("");
  line(
      "You have access to the following tools. To use a tool, respond with a JSON object in the "
      "following format:");
  line("");
  line("```json");
  line("{");
  line("  \"tool_calls\": [");
  line("    {");
  line("      \"name\": \"tool_name\",");
  line("      \"arguments\": {");
  line("        \"param1\": \"value1\",");
  line("        \"param2\": \"value2\"");
  line("      }");
  line("    }");
  line("  ]");
  line("}");
  line("```");
  line("");
  line("You can call multiple tools at once by adding more objects to the tool_calls array.");
  line("If you don't need to use any tools, respond normally without the JSON format.");
  line("");
  line("### Tool Definitions");
  line("");
  for (const auto& tool : tools) {
    for (const auto& decl : tool.FunctionDeclarations) {
      line(fmt::format("#### {}", decl.Name));
      line("");
      line(fmt::format("**Description:** {}", decl.Description));
      line("");
      // The parameter schema is shown only when it is a non-empty object.
      if (decl.Parameters.is_object() && !decl.Parameters.empty()) {
        line("**Parameters:**");
        line("");
        line("```json");
        line(json::dump(decl.Parameters, 2));
        line("```");
        line("");
      }
    }
  }
  return out;
}

ParsedPromptToolCalls ParsePromptToolCalls(std::string_view text, const PromptToolsConfig* config) {
  PromptToolsConfig cfg = config ? *config : DefaultPromptToolsConfig();
  ParsedPromptToolCalls out;
  // Remaining starts as the whole text, so every early return leaves the reply untouched.
  out.Remaining = std::string(text);

  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  // groups[0] is the whole match, fence included, and groups[1] is the captured JSON object.
  bool fenced = fencedPattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2);
  if (!fenced && !barePattern().Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) {
    return out;
  }
  auto calls = decodeToolCalls(std::string_view(groups[1].data(), groups[1].size()));
  if (!calls) {
    // A decode failure becomes an error only in strict mode; otherwise the text is treated as
    // having no calls.
    if (cfg.StrictParsing) out.Error = wrap("failed to parse tool calls", calls.error());
    return out;
  }
  if (calls->empty()) return out;
  out.Calls = std::move(*calls);

  std::string remaining(text);
  // A fenced match is removed only at its own position, while the bare path removes every bare
  // match in the text, not just the one decoded.
  if (fenced) {
    size_t pos = static_cast<size_t>(groups[0].data() - text.data());
    remaining.erase(pos, groups[0].size());
  } else {
    RE2::GlobalReplace(&remaining, barePattern(), "");
  }
  out.Remaining = trimSpace(remaining);
  return out;
}

std::string BuildToolResultMessage(const std::vector<FunctionResponse>& responses) {
  std::string out = "## Tool Results\n\n";
  for (const auto& r : responses) {
    // Results are headed by function name only, so two results from the same tool share a heading
    // and are told apart only by their order.
    out += fmt::format("### {}\n\n", r.Name);
    out += "```json\n";
    out += json::dump(r.Response, 2);
    out += "\n```\n\n";
  }
  return out;
}

}  // namespace tovi::llm
