// Micro benchmarks of what runs for every chunk the shell writes and for every frame:
// reading a 4096-byte chunk (signal scan, output extraction, signal stripping), the
// emulator fed a screenful of lines and drawing its screen, block rendering and wrapping;
// and what runs for every delta of a streamed agent answer: the chat client turning
// stream lines into events, the agent task recording a delta and copying its process for
// the screen, and the agent block drawn again.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "llm/provider_openai.h"
#include "script.h"
#include "support/fake_chat_server.h"
#include "terminal/emulator.h"
#include "ui/agent_process.h"
#include "ui/block.h"
#include "ui/command_tracker.h"

namespace {

// One read's worth of seq output: short lines, as from a command that prints many.
std::string seqChunk(size_t size = 4096) {
  std::string out;
  for (int i = 100000; out.size() < size; ++i) out += std::to_string(i) + "\r\n";
  out.resize(size);
  return out;
}

std::string withSignals() {
  std::string chunk = "\x1b]777;preexec;seq 1 3000000\x07" + seqChunk();
  chunk.resize(4096 - 20);
  return chunk + "\x1b]777;precmd;0\x07";
}

void BM_ScanOutput(benchmark::State& state) {
  std::string chunk = seqChunk();
  tovi::ui::CommandTracker tracker = tovi::ui::NewCommandTracker();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.ScanOutput(chunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ScanOutput);

void BM_ContinuedCommandOutput(benchmark::State& state) {
  std::string chunk = seqChunk();
  tovi::ui::CommandTracker tracker = tovi::ui::NewCommandTracker();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.continuedCommandOutput(chunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ContinuedCommandOutput);

void BM_ExtractCommandOutput(benchmark::State& state) {
  std::string chunk = withSignals();
  tovi::ui::CommandTracker tracker = tovi::ui::NewCommandTracker();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.ExtractCommandOutput(chunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ExtractCommandOutput);

void BM_StripHookSignals(benchmark::State& state) {
  std::string chunk = withSignals();
  tovi::ui::CommandTracker tracker = tovi::ui::NewCommandTracker();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.StripHookSignals(chunk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_StripHookSignals);

// A screenful of short lines into a 100x40 emulator that is already full, so every line
// scrolls.
void BM_EmulatorScreenful(benchmark::State& state) {
  tovi::terminal::TerminalEmulator em(100, 40);
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += std::to_string(1000000 + i) + "\r\n";
  (void)em.Write(lines);
  for (auto _ : state) (void)em.Write(lines);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_EmulatorScreenful);

void BM_EmulatorChunk(benchmark::State& state) {
  tovi::terminal::TerminalEmulator em(100, 40);
  std::string chunk = seqChunk();
  for (auto _ : state) (void)em.Write(chunk);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_EmulatorChunk);

void BM_EmulatorRenderWithCursor(benchmark::State& state) {
  tovi::terminal::TerminalEmulator em(100, 40);
  (void)em.Write(seqChunk());
  for (auto _ : state) benchmark::DoNotOptimize(em.RenderWithCursor());
}
BENCHMARK(BM_EmulatorRenderWithCursor);

// A command block holding N chunks of short lines drawn again after a change, as the
// transcript does once for a completed block (up to the 4 MiB an output keeps).
void BM_BlockRender(benchmark::State& state) {
  tovi::ui::Block block = tovi::ui::NewCommandBlock(1, "$ ", "seq 1 3000000");
  std::string chunk = seqChunk();
  for (int i = 0; i < state.range(0); ++i) block.AppendOutput(chunk);
  for (auto _ : state) {
    block.setStatus("running");  // any change drops the cached rendering
    benchmark::DoNotOptimize(block.Render(100).size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 4096));
}
BENCHMARK(BM_BlockRender)->Arg(1)->Arg(64)->Arg(1024);

void BM_WrapLineWithANSI(benchmark::State& state) {
  std::string line;
  for (int i = 0; i < 30; ++i) line += "\x1b[32mword" + std::to_string(i) + "\x1b[0m ";
  line += "日本語のテキスト";
  for (auto _ : state) benchmark::DoNotOptimize(tovi::ui::wrapLineWithANSI(line, 40));
}
BENCHMARK(BM_WrapLineWithANSI);

// The scripted server's benchmark stream (one "data:" line per delta) read by the chat
// client over loopback until its event queue closes; items are stream lines.
void BM_StreamLines(benchmark::State& state) {
  const long deltas = state.range(0);
  tovi::testing::FakeChatServer server;
  if (server.start()) {
    state.SkipWithError("cannot start the local server");
    return;
  }
  server.setFallback(tovi::testing::FakeReply::rawStream(
      tovi::demo::sseEvents(tovi::demo::benchmarkReply(deltas), "bench")));
  tovi::llm::SendMessageParams params;
  params.Message.push_back(tovi::llm::Part{});
  params.Message.back().Text = "stream";
  for (auto _ : state) {
    tovi::llm::OpenAIClient client("k", server.baseURL(), "bench", {}, {}, {});
    auto queue = client.SendMessageStream(tovi::Context::background(), params);
    size_t events = 0;
    while ((*queue)->recv(tovi::Context::background())) ++events;
    benchmark::DoNotOptimize(events);
  }
  server.stop();
  state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_StreamLines)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy of a process whose answer is N bytes long that goes to the screen with a
// picture, and one more delta recorded into it.
void BM_ProcessDeltaAndCopy(benchmark::State& state) {
  tovi::ui::AgentProcess process;
  process.AppendThoughtChunkWithStep(1, std::string(static_cast<size_t>(state.range(0)), 'x'));
  for (auto _ : state) {
    auto copy = std::make_shared<tovi::ui::AgentProcess>(process);
    copy->AppendThoughtChunkWithStep(1, "w12345 ");
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(BM_ProcessDeltaAndCopy)->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10);

// An agent block whose streamed answer is N bytes of short words, drawn again after one
// more delta, as the screen does for every picture it draws.
void BM_AgentBlockRender(benchmark::State& state) {
  tovi::ui::Block block = tovi::ui::NewAgentBlock(1, "stream");
  std::string text;
  for (int i = 1; text.size() < static_cast<size_t>(state.range(0)); ++i)
    text += "w" + std::to_string(i) + " ";
  tovi::ui::AgentProcess process;
  process.AppendThoughtChunkWithStep(1, text);
  for (auto _ : state) {
    auto next = std::make_shared<tovi::ui::AgentProcess>(process);
    next->AppendThoughtChunkWithStep(1, "w12345 ");
    block.setProcess(next);
    benchmark::DoNotOptimize(block.Render(100).size());
  }
}
BENCHMARK(BM_AgentBlockRender)->Arg(1 << 10)->Arg(64 << 10)->Arg(256 << 10);

}  // namespace

BENCHMARK_MAIN();
