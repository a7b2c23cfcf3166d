/*
 * Keeps a conversation inside the model's context window while it wraps a tool executor. Before
 * each send, guarded estimates the request from the system prompt, the tool declarations, the live
 * history and the pending message. Past the limit, compact picks a cut at a turn boundary that
 * splits no tool call from its response, moves the older turns into archive_, and replaces them in
 * the client's live history with a summary turn. That summary is written by a separate summarizer
 * client, or is a plain excerpt if that fails. When the model still refuses the request as too
 * long, the refused message is rolled back and a harder compaction runs before one retry.
 * GetHistory rejoins archive and live turns; SetHistory splits them again at the last summary
 * turn.
 */
#include "agent/context_keeper.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "agent/log.h"
#include "base/text.h"
#include "llm/client.h"
#include "llm/context_size.h"

namespace tovi::agent {

using detail::moduleLog;

namespace {

// Installed as the summarizer client's system instruction by the constructor.
constexpr const char* kSummarizerPrompt =
    "You summarise a conversation between a user and an operations assistant that works "
    "on a Linux server through tools. The summary replaces the conversation in the "
    "assistant's memory, so keep every fact the assistant may still need: what the user "
    "asked for and decided, hosts, paths, services, commands run and what they showed, "
    "errors and their causes, changes made to the system, and anything left to do. Leave "
    "out pleasantries and reasoning that led nowhere. Write plain text, at most a few "
    "hundred words, in the language of the conversation.";

// Prefixed to the transcript in summarize.
constexpr const char* kSummaryRequest =
    "Summarise the conversation below. Tool outputs were left out; their notes say how "
    "large they were.\n\n";

// Added as a model turn after the summary when the next kept turn is a user turn, or when nothing
// is kept, so that the summary, itself a user turn, is not followed directly by another user turn.
constexpr const char* kSummaryAck = "Understood: I continue from that summary.";

// Room for the request's own settings (model name, sampling) on the wire.
constexpr size_t kRequestOverhead = 256;
constexpr size_t kCallArgsInSummary = 300;
constexpr size_t kErrorInSummary = 300;

// A turn carrying tool results can never start the kept history, because the call it answers would
// be cut away.
bool hasFunctionResponse(const llm::Content& c) {
  return std::any_of(c.Parts.begin(), c.Parts.end(),
                     [](const llm::Part& p) { return p.FunctionResponse.has_value(); });
}

llm::Content textTurn(std::string_view role, std::string text) {
  llm::Part p;
  p.Text = std::move(text);
  return llm::Content{std::string(role), {std::move(p)}};
}

std::string clip(const std::string& text, size_t max) {
  return llm::capToolResult(text, max);
}

}  // namespace

// Example: 1 turn, model summary, 90000, 12000 and 128000 give "1 earlier turn summarized (about
// 90000 → 12000 of 128000 tokens)".
std::string CompactionOutcome::describe(size_t window) const {
  return fmt::format(
      "Conversation compacted to fit the model's context window: {} earlier turn{} {} "
      "(about {} \u2192 {} of {} tokens)",
      summarizedTurns, summarizedTurns == 1 ? "" : "s",
      modelSummary ? "summarized" : "replaced by an excerpt (the model could not summarise them)",
      tokensBefore, tokensAfter, window);
}

bool isSummaryTurn(const llm::Content& content) {
  // rfind at position 0 is a prefix test on the first part's text.
  return content.Role == llm::RoleUser && !content.Parts.empty() &&
         content.Parts.front().Text.str().rfind(kSummaryHeading, 0) == 0;
}

// Index i is a cut when every call opened before it has been answered and turn i itself carries no
// response. Calls and responses are matched by ID, or by name when the ID is empty. Example:
// [user, model call A, user response A, model text] gives cuts 1 and 3, then 4 for the end.
std::vector<size_t> safeCuts(const std::vector<llm::Content>& history) {
  std::vector<size_t> cuts;
  std::set<std::string> open;
  for (size_t i = 0; i < history.size(); ++i) {
    const llm::Content& c = history[i];
    if (i > 0 && open.empty() && !hasFunctionResponse(c)) cuts.push_back(i);
    for (const auto& p : c.Parts) {
      if (p.FunctionCall) open.insert(p.FunctionCall->ID.empty() ? p.FunctionCall->Name
                                                                 : p.FunctionCall->ID);
      if (p.FunctionResponse) {
        open.erase(p.FunctionResponse->ID.empty() ? p.FunctionResponse->Name
                                                  : p.FunctionResponse->ID);
      }
    }
  }
  // The end is a cut only when no call is left unanswered.
  if (!history.empty() && open.empty()) cuts.push_back(history.size());
  return cuts;
}

// Produces the text the summarizer reads. Text parts appear as "User:" or "Assistant:", earlier
// summaries are unwrapped, calls show their capped arguments, and tool outputs are replaced by
// their byte size, or by their capped error when they failed.
std::string transcriptForSummary(const std::vector<llm::Content>& turns) {
  std::string out;
  for (const auto& c : turns) {
    bool user = c.Role == llm::RoleUser;
    for (const auto& p : c.Parts) {
      if (!p.Text.empty()) {
        if (user && isSummaryTurn(c)) {
          out += "Summary of what came before:\n" +
                 p.Text.str().substr(kSummaryHeading.size()) + "\n\n";
        } else {
          out += fmt::format("{}: {}\n\n", user ? "User" : "Assistant", text::trimSpace(p.Text));
        }
      }
      if (p.FunctionCall) {
        out += fmt::format(
            "Assistant called {}({})\n", p.FunctionCall->Name,
            clip(json::dump(p.FunctionCall->Args.is_null() ? json::Json::object()
                                                           : p.FunctionCall->Args),
                 kCallArgsInSummary));
      }
      if (p.FunctionResponse) {
        const json::Json& r = p.FunctionResponse->Response;
        size_t size = 0;
        std::string error;
        if (r.is_object()) {
          // Only a string result is measured; any other shape reports 0 bytes.
          if (auto it = r.find("result"); it != r.end() && it->is_string()) {
            size = it->get_ref<const std::string&>().size();
          }
          if (auto it = r.find("error"); it != r.end() && it->is_string()) {
            error = it->get<std::string>();
          }
        }
        if (!error.empty()) {
          out += fmt::format("Tool {} failed: {}\n", p.FunctionResponse->Name,
                             clip(error, kErrorInSummary));
        } else {
          out += fmt::format("[output of {} elided: {} bytes]\n", p.FunctionResponse->Name, size);
        }
      }
    }
  }
  return out;
}

ContextKeeper::ContextKeeper(std::shared_ptr<llm::ToolExecutor> inner,
                             std::shared_ptr<llm::Client> summarizer, int windowTokens)
    : inner_(std::move(inner)),
      summarizer_(std::move(summarizer)),
      window_(windowTokens > 0 ? static_cast<size_t>(windowTokens) : 128000) {
  // Clients send the system prompt of their own settings, whatever a request carries.
  if (summarizer_) summarizer_->setSystemInstruction(kSummarizerPrompt);
}

void ContextKeeper::ClearHistory() {
  std::lock_guard lock(mu_);
  // Both archived and live turns go, so GetHistory returns nothing afterwards.
  archive_.clear();
  inner_->ClearHistory();
}

std::shared_ptr<llm::Client> ContextKeeper::GetClient() const {
  return inner_->GetClient();
}

std::vector<llm::Content> ContextKeeper::GetHistory(bool curated) const {
  std::vector<llm::Content> all;
  {
    // Held while the live history is read as well, because compact moves turns into archive_ and
    // resets the client under the same lock; a reader therefore never sees a turn twice or not at
    // all.
    std::lock_guard lock(mu_);
    all = archive_;
    auto live = inner_->GetHistory(false);
    all.insert(all.end(), std::make_move_iterator(live.begin()),
               std::make_move_iterator(live.end()));
  }
  // Not a conditional expression: that would copy the whole history once more.
  if (curated) return llm::extractCuratedHistory(all);
  return all;
}

void ContextKeeper::SetHistory(const std::vector<llm::Content>& history) {
  // Everything before the last summary turn becomes archive; the client gets that turn and the
  // rest. Example: 10 turns with a summary at index 6 put 0..5 in archive_ and 6..9 in the client.
  // With no summary, archive_ is emptied and all turns go live.
  size_t from = 0;
  for (size_t i = history.size(); i-- > 0;) {
    if (isSummaryTurn(history[i])) {
      from = i;
      break;
    }
  }
  std::lock_guard lock(mu_);
  archive_.assign(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(from));
  inner_->GetClient()->SetHistory(
      std::vector<llm::Content>(history.begin() + static_cast<std::ptrdiff_t>(from), history.end()));
}

void ContextKeeper::setNotify(Notify notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

void ContextKeeper::note(const std::string& text) const {
  moduleLog.Info("{}", text);
  Notify notify;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it, so the callback may call setNotify without
    // deadlocking on the non-recursive mutex.
    notify = notify_;
  }
  if (notify) notify(text);
}

size_t ContextKeeper::fixedBytes() const {
  // The bytes every request carries besides the history.
  return kRequestOverhead + llm::estimateTextBytes(inner_->SystemPrompt()) +
         llm::estimateToolsBytes(inner_->toolDeclarations());
}

size_t ContextKeeper::limitBytes() const {
  // The byte size at which guarded starts compacting: the window in bytes, scaled by kCompactAt.
  return static_cast<size_t>(static_cast<double>(window_ * llm::kBytesPerToken) * kCompactAt);
}

size_t ContextKeeper::estimateTokens(size_t pendingBytes) const {
  return llm::tokensForBytes(fixedBytes() +
                             llm::estimateContentsBytes(inner_->GetHistory(false)) + pendingBytes);
}

template <class Send>
Result<llm::LLMResponse> ContextKeeper::guarded(const Context& ctx, size_t pendingBytes,
                                                const Send& send) {
  // Tokens are turned back into bytes so that both sides are compared in the same unit.
  if (estimateTokens(pendingBytes) * llm::kBytesPerToken > limitBytes()) {
    // A failed compaction is only logged and the message is sent anyway; cancellation alone stops
    // it here.
    auto done = compact(ctx, pendingBytes, Mode::Auto);
    if (done.ok()) {
      note(done->describe(window_));
    } else if (ctx.done()) {
      return ctx.err();
    } else {
      moduleLog.Warn("Conversation not compacted: {}", done.error().message());
    }
  }
  auto client = inner_->GetClient();
  // Remembered so that a refused message can be cut off again before the retry.
  size_t before = client->GetHistory(false).size();
  auto answer = send();
  // Only a context-length refusal that arrives while ctx is still live is retried; every other
  // result is returned as it is.
  if (answer.ok() || ctx.done() || !llm::isContextLengthError(answer.error())) return answer;
  // The refused message went into the history; it is sent again after compaction.
  auto history = client->GetHistory(false);
  if (history.size() > before) {
    // Without this the retried send would add the same message a second time.
    history.resize(before);
    client->SetHistory(history);
  }
  note("The model says the conversation is too long for its context window: compacting it "
       "and trying once more");
  auto done = compact(ctx, pendingBytes, Mode::Forced);
  if (!done.ok()) {
    moduleLog.Warn("Conversation not compacted after the model refused it: {}",
               done.error().message());
    // Compaction failed, so the model's original refusal is returned; there is exactly one retry.
    return answer;
  }
  note(done->describe(window_));
  return send();
}

Result<CompactionOutcome> ContextKeeper::compact(const Context& ctx, size_t pendingBytes,
                                                 Mode mode) {
  auto client = inner_->GetClient();
  std::vector<llm::Content> history = client->GetHistory(false);
  const size_t n = history.size();
  CompactionOutcome outcome;
  outcome.tokensBefore = estimateTokens(pendingBytes);

  const size_t fixed = fixedBytes() + pendingBytes;
  const size_t limit = limitBytes();
  // Zero when the fixed part alone already exceeds the limit.
  const size_t room = limit > fixed ? limit - fixed : 0;
  // Half of the remaining room is kept for recent turns; the other half is left for the summary
  // and the replies.
  size_t keepBudget = room / 2;
  // Forced mode also keeps at most a quarter of the current history, so it shrinks even when the
  // estimate said it fit. Example: room 100000 with 40000 bytes of history keeps min(50000, 10000)
  // = 10000.
  if (mode == Mode::Forced) keepBudget = std::min(keepBudget, llm::estimateContentsBytes(history) / 4);

  std::vector<size_t> cuts = safeCuts(history);
  std::vector<size_t> suffix(n + 1, 0);
  // suffix[i] is the byte size of turns i..n-1, with suffix[n] = 0.
  for (size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + llm::estimateContentBytes(history[i]);

  size_t cut = 0;
  if (mode == Mode::OnDemand) {
    // The latest exchange begins with the user's latest question.
    size_t lastQuestion = 0;
    for (size_t i = n; i-- > 0;) {
      if (history[i].Role == llm::RoleUser && !hasFunctionResponse(history[i]) &&
          !isSummaryTurn(history[i])) {
        lastQuestion = i;
        break;
      }
    }
    // The last cut at or before the latest question, so that the whole latest exchange stays live.
    // When that question is turn 0 no cut qualifies, and the request fails as nothing to compact.
    for (size_t c : cuts) {
      if (c <= lastQuestion) cut = c;
    }
  } else {
    // Cuts ascend, so the first one whose tail fits keeps the most turns within keepBudget.
    for (size_t c : cuts) {
      if (suffix[c] <= keepBudget) {
        cut = c;
        break;
      }
    }
    // Even the latest turns alone are too big: keep as little as a whole tool round.
    if (cut == 0) {
      for (size_t c : cuts) {
        if (c < n) cut = c;
      }
      // When n is the only cut, everything is summarised; with no cuts at all, cut stays 0 and
      // compaction fails.
      if (cut == 0 && !cuts.empty()) cut = cuts.back();
    }
  }
  // A summary alone is not summarised again.
  bool onlySummary = true;
  for (size_t i = 0; i < cut; ++i) {
    // A summary turn and the model's acknowledgement right after it do not count as turns to
    // summarise.
    if (!isSummaryTurn(history[i]) &&
        !(i > 0 && isSummaryTurn(history[i - 1]) && history[i].Role == llm::RoleModel)) {
      onlySummary = false;
    }
  }
  if (cut == 0 || onlySummary) return Error("nothing to compact yet");

  std::vector<llm::Content> old(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(cut));
  // Example: a window of 128000 gives 12800, clamped to 2000; a window of 8000 gives 800.
  const size_t summaryTokens = std::clamp<size_t>(window_ / 10, 200, 2000);
  const size_t reserve = 2048 + summaryTokens * llm::kBytesPerToken;
  // The transcript gets what the limit leaves after the summary's reserve, but never less than
  // 4096 bytes.
  const size_t inputBytes = limit > reserve + 4096 ? limit - reserve : 4096;
  auto summary = summarize(ctx, old, inputBytes, summaryTokens);
  std::string text;
  if (summary.ok()) {
    text = *summary;
  } else {
    // A cancelled request changes nothing; any other failure falls back to a capped excerpt of the
    // transcript.
    if (ctx.done()) return ctx.err();
    moduleLog.Warn("Summary request failed: {}", summary.error().message());
    outcome.modelSummary = false;
    text = fmt::format(
        "(No summary could be written: {}.) The end of the earlier conversation, tool "
        "outputs left out:\n{}",
        summary.error().message(),
        llm::capToolResult(transcriptForSummary(old), summaryTokens * llm::kBytesPerToken));
  }

  std::vector<llm::Content> live;
  // The new live history: summary turn, the optional acknowledgement, then the kept turns from cut
  // on.
  live.push_back(textTurn(llm::RoleUser, std::string(kSummaryHeading) + "\n" + text));
  if (cut == n || history[cut].Role == llm::RoleUser) live.push_back(textTurn(llm::RoleModel, kSummaryAck));
  live.insert(live.end(), history.begin() + static_cast<std::ptrdiff_t>(cut), history.end());
  {
    // archive_ and the client change under one lock, so GetHistory sees either both changes or
    // neither.
    std::lock_guard lock(mu_);
    archive_.insert(archive_.end(), old.begin(), old.end());
    client->SetHistory(live);
  }
  outcome.summarizedTurns = cut;
  outcome.tokensAfter = estimateTokens(pendingBytes);
  return outcome;
}

Result<std::string> ContextKeeper::summarize(const Context& ctx,
                                             const std::vector<llm::Content>& turns,
                                             size_t inputBytes, size_t summaryTokens) {
  // Sends a one-off request with no tools and MaxTokens set to the summary size. The summarizer's
  // history is cleared before and after, so each summary stands alone, and streamCtx is cancelled
  // on every exit so that an abandoned stream is stopped.
  if (!summarizer_) return Error("no client to write the summary");
  std::string transcript = llm::capToolResult(transcriptForSummary(turns), inputBytes);
  auto config = std::make_shared<llm::GenerateContentConfig>(summarizer_->getDefaultConfig());
  config->Tools.clear();
  config->MaxTokens = static_cast<int>(summaryTokens);
  llm::SendMessageParams params;
  params.Message = {llm::Part{}};
  params.Message.front().Text = std::string(kSummaryRequest) + transcript;
  params.Config = std::move(config);

  summarizer_->ClearHistory();
  struct ClearOnExit {
    llm::Client& c;
    ~ClearOnExit() { c.ClearHistory(); }
  } clearOnExit{*summarizer_};
  Context streamCtx = Context::withCancel(ctx);
  struct CancelOnExit {
    Context c;
    ~CancelOnExit() { c.cancel(); }
  } cancelOnExit{streamCtx};

  moduleLog.Info("Summary request: {} turns, {} bytes", turns.size(), transcript.size());
  auto queue = summarizer_->SendMessageStream(streamCtx, params);
  if (!queue.ok()) return wrap("summary request failed", queue.error());
  std::string text;
  while (true) {
    // Waits on the caller's ctx; an empty result means the stream ended or ctx was cancelled, and
    // ctx.done tells the two apart.
    auto ev = (*queue)->recv(ctx);
    if (!ev) {
      if (ctx.done()) return ctx.err();
      break;
    }
    if (ev->Type == llm::StreamEventError) return wrap("summary request failed", ev->Error);
    // Only chunk events are read, and only the text of their first candidate.
    if (ev->Type != llm::StreamEventChunk || !ev->Chunk || ev->Chunk->Candidates.empty()) continue;
    for (const auto& p : ev->Chunk->Candidates.front().Content.Parts) text += p.Text;
  }
  text = text::trimSpace(text);
  if (text.empty()) return Error("the model returned an empty summary");
  // The model's text is capped again to the summary size, in case it ran longer.
  return llm::capToolResult(text, summaryTokens * llm::kBytesPerToken);
}

std::vector<llm::ToolResult> ContextKeeper::fitResults(
    const std::vector<llm::ToolResult>& results) const {
  if (results.empty()) return results;
  // Together the results of one round take at most a third of what a request may hold,
  // so that a huge output can never by itself push a request past the window.
  size_t share = std::max<size_t>(1024, limitBytes() / 3 / results.size());
  std::vector<llm::ToolResult> out = results;
  for (auto& r : out) {
    r.Error = llm::capToolResult(r.Error, share / 2);
    r.Content = llm::capToolResult(r.Content, share - std::min(share / 2, r.Error.size()));
  }
  return out;
}

namespace {

// Measured as a user turn, the form in which the message joins the history.
size_t messageBytes(const std::string& text) {
  llm::Part p;
  p.Text = text;
  return llm::estimateContentBytes(llm::Content{std::string(llm::RoleUser), {p}});
}

size_t resultsBytes(const std::vector<llm::ToolResult>& results) {
  // A fixed 64 bytes for the request plus 128 per result, along with its fields.
  size_t n = 64;
  for (const auto& r : results) {
    n += 128 + r.Name.size() + r.ToolCallID.size() + llm::estimateTextBytes(r.Content) +
         llm::estimateTextBytes(r.Error);
  }
  return n;
}

}  // namespace

Result<llm::LLMResponse> ContextKeeper::SendMessage(const Context& ctx, const std::string& text) {
  return guarded(ctx, messageBytes(text), [&] { return inner_->SendMessage(ctx, text); });
}

Result<llm::LLMResponse> ContextKeeper::SendMessageStream(const Context& ctx,
                                                          const std::string& text,
                                                          const llm::LLMStreamCallback& callback) {
  return guarded(ctx, messageBytes(text),
                 [&] { return inner_->SendMessageStream(ctx, text, callback); });
}

Result<llm::LLMResponse> ContextKeeper::SendToolResults(
    const Context& ctx, const std::vector<llm::ToolResult>& results) {
  // The fitted results are both measured and sent, so the estimate matches what goes out.
  auto fitted = fitResults(results);
  return guarded(ctx, resultsBytes(fitted), [&] { return inner_->SendToolResults(ctx, fitted); });
}

Result<llm::LLMResponse> ContextKeeper::SendToolResultsStream(
    const Context& ctx, const std::vector<llm::ToolResult>& results,
    const llm::LLMStreamCallback& callback) {
  auto fitted = fitResults(results);
  return guarded(ctx, resultsBytes(fitted),
                 [&] { return inner_->SendToolResultsStream(ctx, fitted, callback); });
}

Result<CompactionOutcome> ContextKeeper::compact(const Context& ctx) {
  // On-demand compaction with no pending message, which keeps the latest exchange live.
  return compact(ctx, 0, Mode::OnDemand);
}

}  // namespace tovi::agent
