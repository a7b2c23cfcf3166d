// The JSON-RPC message handler of the MCP client: whatever a server answers to one
// request (initialize, tools/list or tools/call, chosen by the first byte), one message
// per line, after the request went out. The real client runs over a transport that
// plays the input back.
#include <condition_variable>
#include <mutex>

#include "fuzz_support.h"
#include "mcp/client.h"

using namespace tovi;

namespace {

class ReplayTransport : public mcp::Transport {
 public:
  ReplayTransport(std::string_view input, Context request)
      : input_(input), request_(std::move(request)) {}

  Error Close() override { return {}; }
  Error Connect(const Context&) override { return {}; }

  Result<std::string> Receive(const Context& ctx) override {
    {
      // Registered before the lock is taken: it runs at once when ctx has already ended.
      ScopedCallback wake(ctx, [this] {
        std::lock_guard l(mu_);
        cv_.notify_all();
      });
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return sent_ || ctx.done(); });
      if (ctx.done()) return ctx.err();
      if (!input_.empty()) {
        size_t nl = input_.find('\n');
        std::string message(input_.substr(0, nl));
        input_ = nl == std::string_view::npos ? std::string_view() : input_.substr(nl + 1);
        return message;
      }
    }
    // Everything was handled (the loop takes one message at a time): the request has
    // had its chance to be answered.
    request_.cancel();
    ctx.wait();
    return ctx.err();
  }

  Error Send(const Context&, const std::string&) override {
    std::lock_guard lock(mu_);
    sent_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool sent_ = false;
  std::string_view input_;
  Context request_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  uint8_t which = fuzz::takeByte(input) % 3;
  Context request = Context::withCancel(Context::background());
  mcp::Client client(std::make_unique<ReplayTransport>(input, request));
  client.onNotification("notifications/message", [](const mcp::RawJSON&) {});
  if (client.Connect(Context::background())) __builtin_trap();
  switch (which) {
    case 0:
      (void)client.Initialize(request, "fuzz", "1.0");
      break;
    case 1:
      (void)client.ListTools(request);
      break;
    default:
      (void)client.CallTool(request, "echo", json::Json::object());
      break;
  }
  (void)client.Close();
  return 0;
}
