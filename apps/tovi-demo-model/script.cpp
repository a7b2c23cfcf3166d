/*
 * Builds the demo model's scripted replies and turns each into either server-sent-event chunks or
 * one chat-completions body. replyTo looks only at the last message of the request: a user
 * question about the disk gets a short text and a tool call of kDiskCommand, a tool message gets
 * an answer built from its df table, and anything else gets the introduction. benchmarkReply makes
 * numbered pieces instead. sseEvents and completionBody both start from a ScriptedReply, and no
 * state is kept between requests.
 */
#include "script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include <fmt/format.h>

namespace tovi::demo {

using json::Json;

namespace {

// The answer to every request that is neither a disk question nor a tool result.
constexpr const char* kIntroduction =
    "I am the TOVI demo model: a small scripted server, not a real language model, so I "
    "only know one trick. Ask me \"# how full is my disk?\" to see a tool call, the "
    "approval dialog and a streamed answer. For real answers, start tovi with a "
    "configured provider (see the README: TOVI_CONFIG or -config).";

// Each byte goes through unsigned char, because std::tolower on a negative char, such as a byte of
// a non-ASCII letter, is undefined.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The text of a chat message's "content": a string, or the text items of an array.
std::string contentText(const Json& message) {
  // A missing content gives an empty text, and so does a null or numeric one, since only strings
  // and arrays are read.
  auto it = message.find("content");
  if (it == message.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  std::string text;
  if (it->is_array()) {
    // Items that are not text, or that are malformed, are skipped; the text items are joined with
    // no separator.
    for (const auto& item : *it) {
      if (item.is_object() && item.value("type", "") == "text" && item.contains("text") &&
          item["text"].is_string()) {
        text += item["text"].get<std::string>();
      }
    }
  }
  return text;
}

bool asksAboutDisk(const std::string& question) {
  std::string q = lower(question);
  // This is a plain substring match on the lowercased question, so "df" also matches inside "pdf".
  for (const char* word : {"disk", "space", "storage", "df", "full", "filesystem", "file system"}) {
    if (q.find(word) != std::string::npos) return true;
  }
  return false;
}

// Splits on runs of whitespace; a blank line gives no fields and is then skipped by parseDf.
std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

struct Mount {
  std::string size, used, avail, point;
  int percent = -1;
};

// The rows of `df -h` output; the header and lines that do not fit are skipped.
std::vector<Mount> parseDf(const std::string& output) {
  std::vector<Mount> mounts;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    auto f = fields(line);
    // Filesystem Size Used Avail Use% Mounted-on (a mount point with blanks is cut short,
    // which only matters for naming it).
    if (f.size() < 6 || f[4].empty() || f[4].back() != '%') continue;
    // The row "/dev/sda1 50G 20G 28G 42% /" gives size 50G, used 20G, avail 28G and point "/".
    Mount m{f[1], f[2], f[3], f[5], -1};
    const std::string& use = f[4];
    // The number is read without its trailing '%', so "42%" gives 42. The header's "Use%" passes
    // the check above but fails here, which is how the header row is dropped.
    auto [end, ec] = std::from_chars(use.data(), use.data() + use.size() - 1, m.percent);
    // The whole text before '%' must be digits, so "4x%" is rejected.
    if (ec != std::errc() || end != use.data() + use.size() - 1) continue;
    mounts.push_back(m);
  }
  return mounts;
}

// The tool content is either a JSON object with string "result" and "error" members or plain text.
// An object with neither member leaves both empty, and the answer then says the command printed
// nothing.
std::string diskAnswer(const std::string& toolContent) {
  std::string result;
  std::string error;
  if (auto parsed = json::parse(toolContent); parsed && parsed->is_object()) {
    if (parsed->contains("result") && (*parsed)["result"].is_string())
      result = (*parsed)["result"].get<std::string>();
    if (parsed->contains("error") && (*parsed)["error"].is_string())
      error = (*parsed)["error"].get<std::string>();
  } else {
    result = toolContent;
  }
  // The error text is parsed when there is no result, so a table that arrived as an error still
  // gets answered.
  auto mounts = parseDf(result.empty() ? error : result);
  if (mounts.empty()) {
    std::string l = lower(error);
    // Only the error text is checked for a cancel or reject, and the check ignores case.
    if (l.find("cancel") != std::string::npos || l.find("reject") != std::string::npos) {
      return fmt::format(
          "You chose not to run `{}`, so I cannot tell how full the disk is. Ask again when "
          "you want me to check.",
          kDiskCommand);
    }
    std::string why = error.empty() ? result : error;
    // Only the first line is quoted; a text with no newline is kept whole, because find returns
    // npos.
    why = why.substr(0, why.find('\n'));
    return fmt::format("`{}` did not give me its usual table, so I cannot tell: {}", kDiskCommand,
                       why.empty() ? "it printed nothing" : why);
  }
  auto root =
      std::find_if(mounts.begin(), mounts.end(), [](const Mount& m) { return m.point == "/"; });
  // On equal percentages max_element keeps the first of them.
  auto fullest = std::max_element(mounts.begin(), mounts.end(), [](const Mount& a, const Mount& b) {
    return a.percent < b.percent;
  });
  std::string answer;
  if (root != mounts.end()) {
    answer = fmt::format("Your root file system (/) is {}% full: {} of {} used, {} free.",
                         root->percent, root->used, root->size, root->avail);
  } else {
    answer = fmt::format("`{}` lists {} file systems but none mounted on /.", kDiskCommand,
                         mounts.size());
  }
  // The fullest mount is named only when it is not the root, so a root at 95% is not reported
  // twice.
  if (fullest != mounts.end() && fullest->point != "/") {
    answer += fmt::format(" The fullest one is {} at {}% ({} of {}).", fullest->point,
                          fullest->percent, fullest->used, fullest->size);
  }
  int worst = fullest == mounts.end() ? 0 : fullest->percent;
  // The hint is given at 90% and above: a mount at 89% still gets "room to spare".
  if (worst >= 90) {
    answer +=
        " That is nearly full: `du -xh --max-depth=1 <mount point> | sort -h` shows what "
        "takes the room.";
  } else {
    answer += " There is room to spare.";
  }
  answer += " (Answered by the scripted demo model from the output of `df -h`.)";
  return answer;
}

// Every event has the id "demo" and choice index 0; finish is null on every chunk but the last.
Json chunk(const std::string& model, const Json& delta, const Json& finish) {
  return Json{
      {"id", "demo"},
      {"object", "chat.completion.chunk"},
      {"model", model},
      {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}

}  // namespace

// The blank stays with the word before it, so joining the pieces restores the text exactly. For "a
// b  c" the pieces are "a ", "b ", " " and "c". An empty text gives no pieces.
std::vector<std::string> wordPieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t blank = text.find(' ', start);
    size_t end = blank == std::string::npos ? text.size() : blank + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

ScriptedReply replyTo(const Json& request) {
  ScriptedReply reply;
  // With no messages, or when the last one is not an object, the role stays empty and the
  // introduction is sent.
  const Json* last = nullptr;
  if (request.is_object() && request.contains("messages") && request["messages"].is_array() &&
      !request["messages"].empty()) {
    last = &request["messages"].back();
  }
  std::string role = last && last->is_object() ? last->value("role", "") : "";
  // Any tool message in last place is read as df output, whatever tool produced it.
  if (role == "tool") {
    reply.pieces = wordPieces(diskAnswer(contentText(*last)));
    return reply;
  }
  if (role == "user" && asksAboutDisk(contentText(*last))) {
    reply.pieces = wordPieces("Let me look at the mounted file systems. ");
    reply.toolCall =
        ScriptedToolCall{"call_demo_df", "execute_command", Json{{"command", kDiskCommand}}};
    // This must match the toolCall set above, because clients use the finish reason to decide
    // whether to run the call.
    reply.finishReason = "tool_calls";
    return reply;
  }
  reply.pieces = wordPieces(kIntroduction);
  return reply;
}

ScriptedReply benchmarkReply(long n, long pieceBytes) {
  ScriptedReply reply;
  // max keeps a negative n from turning into a huge size_t; the loop then runs zero times.
  reply.pieces.reserve(static_cast<size_t>(std::max(0L, n)));
  // column carries over from one piece to the next, so a line can span several pieces.
  size_t column = 0;  // of the answer's current line, to break it near 80 columns
  for (long i = 1; i <= n; ++i) {
    std::string piece = fmt::format("w{} ", i);
    column += piece.size();
    // Words are added until the piece reaches pieceBytes. With pieceBytes 10: "w1 " has 3 bytes,
    // "w1.1 " makes 8 and "w1.2 " makes 13, and then the loop stops. With 0 the loop does not run.
    for (long k = 1; static_cast<long>(piece.size()) < pieceBytes; ++k) {
      std::string word = fmt::format("w{}.{} ", i, k);
      // A word that would pass column 80 starts a new line; the newline counts toward the piece's
      // size.
      if (column + word.size() > 80) {
        piece += '\n';
        column = 0;
      }
      piece += word;
      column += word.size();
    }
    reply.pieces.push_back(std::move(piece));
  }
  // The last piece becomes the end marker that the benchmark looks for on screen, so with n of 1
  // the only piece is the marker.
  if (!reply.pieces.empty()) reply.pieces.back() = "STREAM-END";
  return reply;
}

std::vector<std::string> sseEvents(const ScriptedReply& reply, const std::string& model) {
  std::vector<std::string> events;
  events.reserve(reply.pieces.size() + 4);
  auto event = [&](const Json& payload) {
    events.push_back("data: " + json::dump(payload) + "\n\n");
  };
  // The first chunk carries the role with empty content, before any text.
  event(chunk(model, Json{{"role", "assistant"}, {"content", ""}}, nullptr));
  for (const auto& piece : reply.pieces) event(chunk(model, Json{{"content", piece}}, nullptr));
  if (reply.toolCall) {
    const auto& call = *reply.toolCall;
    // Name and id first, the arguments in a second fragment, as real providers send them.
    event(chunk(model,
                Json{{"tool_calls",
                      Json::array({{{"index", 0},
                                    {"id", call.id},
                                    {"type", "function"},
                                    {"function", {{"name", call.name}, {"arguments", ""}}}}})}},
                nullptr));
    // The second fragment has only the index that ties it to the first, and the arguments as a
    // JSON-encoded string that clients append to what they have for that index.
    event(chunk(model,
                Json{{"tool_calls",
                      Json::array({{{"index", 0},
                                    {"function", {{"arguments", json::dump(call.arguments)}}}}})}},
                nullptr));
  }
  // The closing chunk has an empty delta and carries only the finish reason.
  event(chunk(model, Json::object(), reply.finishReason));
  // This line is not JSON, so it is added as it is rather than through event.
  events.push_back("data: [DONE]\n\n");
  return events;
}

// The pieces are joined back into the full text. The content member is present even when there is
// a tool call, and the arguments are a JSON string, just as in the stream.
std::string completionBody(const ScriptedReply& reply, const std::string& model) {
  std::string text;
  for (const auto& p : reply.pieces) text += p;
  Json message = {{"role", "assistant"}, {"content", text}};
  if (reply.toolCall) {
    message["tool_calls"] =
        Json::array({{{"id", reply.toolCall->id},
                      {"type", "function"},
                      {"function",
                       {{"name", reply.toolCall->name},
                        {"arguments", json::dump(reply.toolCall->arguments)}}}}});
  }
  Json body = {
      {"id", "demo"},
      {"object", "chat.completion"},
      {"model", model},
      {"choices",
       Json::array({{{"index", 0}, {"message", message}, {"finish_reason", reply.finishReason}}})}};
  return json::dump(body);
}

}  // namespace tovi::demo
