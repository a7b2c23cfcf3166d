// tovi-demo-model: a small chat-completions server with a fixed script, so that tovi can
// be tried without an API key. It listens on 127.0.0.1 only, streams its answers as
// server-sent events with native tool calls, and knows one question (about the disk).
// With --deltas it answers every request with that many numbered pieces at full speed,
// for the streaming benchmark.
//
//   tovi-demo-model [--port N] [--port-file PATH] [--parent PID] [--delay-ms N] [--deltas N]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "base/sys.h"
#include "script.h"

namespace {

using tovi::demo::ScriptedReply;

struct Options {
  int port = 0;
  std::string portFile;
  pid_t parent = 0;
  int delayMs = 40;
  long deltas = 0;  // 0: the scripted conversation
  long pieceBytes = 0;  // with --deltas: text of about this size per piece (0: one word)
};

constexpr const char* kUsage =
    "usage: tovi-demo-model [--port N] [--port-file PATH] [--parent PID] [--delay-ms N] "
    "[--deltas N [--piece-bytes N]]\n";

bool parseNumber(std::string_view text, long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    std::string_view v = argv[++i];
    long n = 0;
    if (a == "--port-file") {
      o.portFile = v;
    } else if (!parseNumber(v, n)) {
      return false;
    } else if (a == "--port" && n <= 65535) {
      o.port = static_cast<int>(n);
    } else if (a == "--parent") {
      o.parent = static_cast<pid_t>(n);
    } else if (a == "--delay-ms" && n <= 10000) {
      o.delayMs = static_cast<int>(n);
    } else if (a == "--deltas") {
      o.deltas = n;
    } else if (a == "--piece-bytes" && n <= 1 << 20) {
      o.pieceBytes = n;
    } else {
      return false;
    }
  }
  return true;
}

bool parentGone(pid_t parent) {
  return parent > 0 && kill(parent, 0) != 0 && errno == ESRCH;
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!parseOptions(argc, argv, opts)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Termination signals are taken by the watcher thread below, never by the server's
  // threads, so that stopping is an orderly stop() and join.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  std::atomic<bool> stopping{false};
  const std::string model = opts.deltas > 0 ? "tovi-demo-model-bench" : "tovi-demo-model";

  server.Post(R"(.*/chat/completions)", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = tovi::json::parse(req.body);
    if (!parsed || !parsed->is_object()) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"the request body is not a JSON object"}})",
                      "application/json");
      return;
    }
    ScriptedReply reply =
        opts.deltas > 0 ? tovi::demo::benchmarkReply(opts.deltas, opts.pieceBytes) : tovi::demo::replyTo(*parsed);
    if (!parsed->value("stream", false)) {
      res.set_content(tovi::demo::completionBody(reply, model), "application/json");
      return;
    }
    auto events = std::make_shared<std::vector<std::string>>(tovi::demo::sseEvents(reply, model));
    int delayMs = opts.deltas > 0 ? 0 : opts.delayMs;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream", [events, delayMs, &stopping](size_t, httplib::DataSink& sink) {
          for (const auto& e : *events) {
            if (stopping.load()) return false;
            if (!sink.write(e.data(), e.size())) return false;
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          }
          sink.done();
          return true;
        });
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) {
      res.set_content(
          R"({"error":{"message":"the demo model answers POST .../chat/completions only"}})",
          "application/json");
    }
  });

  int port = opts.port == 0 ? server.bind_to_any_port("127.0.0.1")
                            : (server.bind_to_port("127.0.0.1", opts.port) ? opts.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "tovi-demo-model: cannot listen on 127.0.0.1:%d\n", opts.port);
    return 1;
  }
  if (!opts.portFile.empty()) {
    // Whoever waits for the file never reads half a number.
    if (tovi::Error err =
            tovi::sys::writeFileAtomic(opts.portFile, std::to_string(port) + "\n", 0644)) {
      std::fprintf(stderr, "tovi-demo-model: cannot write %s: %s\n", opts.portFile.c_str(),
                   err.message().c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "tovi-demo-model: listening on http://127.0.0.1:%d/v1\n", port);

  std::atomic<bool> done{false};
  std::thread watcher([&] {
    timespec tick{0, 200 * 1000 * 1000};
    while (!done.load()) {
      int sig = sigtimedwait(&stopSignals, nullptr, &tick);
      if (sig > 0 || parentGone(opts.parent)) break;
    }
    stopping.store(true);
    server.stop();
  });
  bool ok = server.listen_after_bind();
  done.store(true);
  // listen_after_bind may also return on its own (a failed accept); the watcher then
  // sees done within one tick.
  watcher.join();
  return ok || stopping.load() ? 0 : 1;
}
