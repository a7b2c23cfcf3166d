// The agent's streaming path: an answer of many small deltas from the scripted model
// server at full speed, inside tovi (from Enter on the "#" line until the completed
// block is on screen) against a plain HTTP client (libcurl, nothing parsed) reading the
// same stream from the same server. Both in the same run.
//
// With --piece-bytes each delta carries that much text in lines of 80 columns, for large
// answers (20000 deltas of 500 bytes: a 10 MB answer); the run then also times Ctrl+E,
// which expands the completed answer, and reports tovi's peak memory against the answer.
//
//   agent_stream_bench [--tovi PATH] [--model PATH] [--repeat N] [--piece-bytes N] [deltas]
//   (default 20000 deltas of one word)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tovi::bench::Clock;
namespace fs = std::filesystem;

constexpr int kCols = 100;
constexpr int kRows = 40;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "agent_stream_bench: %s\n", what.c_str());
  std::exit(1);
}

// The scripted server in benchmark mode, stopped with the benchmark.
class ModelServer {
 public:
  ModelServer(const std::string& binary, long deltas, long pieceBytes) {
    dir_ = tovi::bench::benchHome("model");
    std::string portFile = dir_ + "/port";
    std::string n = std::to_string(deltas), parent = std::to_string(getpid());
    std::vector<std::string> args = {binary,   "--deltas", n,      "--port-file",
                                     portFile, "--parent", parent, "--piece-bytes",
                                     std::to_string(pieceBytes)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      die("cannot start " + binary);
    }
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      std::ifstream in(portFile);
      if (in >> port_) return;
      std::this_thread::sleep_for(10ms);
    }
    die("the model server reported no port");
  }
  ~ModelServer() {
    (void)kill(pid_, SIGTERM);
    int status = 0;
    (void)waitpid(pid_, &status, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

struct Received {
  size_t bytes = 0;
  size_t answerBytes = 0;  // the text of the answer: what "content" carries
  std::string tail;  // the last bytes, to find the end marker
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  r->bytes += size * n;
  r->tail.append(data, size * n);
  // Counted roughly, for the report: every event is one delta of the same size.
  for (size_t pos = r->tail.size() - size * n; (pos = r->tail.find("\"content\":\"", pos)) !=
                                               std::string::npos;) {
    pos += 11;
    size_t end = r->tail.find('"', pos);
    while (end != std::string::npos && r->tail[end - 1] == '\\') end = r->tail.find('"', end + 1);
    if (end == std::string::npos) break;
    r->answerBytes += end - pos;
    pos = end;
  }
  if (r->tail.size() > 4096) r->tail.erase(0, r->tail.size() - 4096);
  return size * n;
}

// A plain client reading the whole stream as it arrives: what the same answer costs
// without any of tovi's work.
struct Baseline {
  double seconds = 0;
  size_t answerBytes = 0;
};

Baseline baselineRun(const std::string& baseURL) {
  CURL* curl = curl_easy_init();
  if (!curl) die("curl_easy_init failed");
  std::string url = baseURL + "/chat/completions";
  std::string body =
      R"({"model":"bench","messages":[{"role":"user","content":"stream"}],"stream":true})";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  Received got;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  auto start = Clock::now();
  CURLcode rc = curl_easy_perform(curl);
  double s = tovi::bench::secondsSince(start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) die(std::string("baseline request failed: ") + curl_easy_strerror(rc));
  if (got.tail.find("data: [DONE]") == std::string::npos) die("baseline stream had no [DONE]");
  return {s, got.answerBytes};
}

struct ToviRun {
  double seconds = 0;
  double cpu = 0;
  double peakMiB = 0;
  double startMiB = 0;  // resident before the question: the constant memory is measured from
  double expandSeconds = -1;  // Ctrl+E on the completed answer; -1 when not timed
};

ToviRun toviRun(const std::string& binary, const std::string& baseURL, bool timeExpand) {
  std::string home = tovi::bench::benchHome("agent-config");
  std::string config = home + "/config.json";
  std::ofstream(config) << R"({"active_provider":"bench","providers":{"bench":{"api_key":"k",)"
                        << R"("base_url":")" << baseURL << R"(","model":"bench"}}})";
  tovi::bench::ToviOptions o{binary, kCols, kRows, {"-config", config}};
  auto t = tovi::bench::startTovi(o, 30s);
  if (!t.ok()) die("tovi: " + t.error().message());
  auto& screen = *t->screen;
  (void)screen.type("# stream the answer");
  double startMiB = static_cast<double>(tovi::bench::rssKiB(screen.pid())) / 1024.0;
  double cpu0 = tovi::bench::cpuSeconds(screen.pid());
  auto start = Clock::now();
  (void)screen.key("enter");
  if (!screen.waitFor("press Ctrl+E to expand)", 600s)) {
    die("tovi never completed the answer:\n" + screen.screenText());
  }
  ToviRun r;
  r.startMiB = startMiB;
  r.seconds = tovi::bench::secondsSince(start);
  r.cpu = tovi::bench::cpuSeconds(screen.pid()) - cpu0;
  if (screen.screenText().find("STREAM-END") == std::string::npos) {
    die("the completed answer does not end with the last delta:\n" + screen.screenText());
  }
  if (timeExpand) {
    auto expandStart = Clock::now();
    (void)screen.key("ctrl+e");
    for (;;) {
      std::string text = screen.screenText();
      if (text.find("press Ctrl+E to expand") == std::string::npos &&
          text.find("STREAM-END") != std::string::npos) {
        break;
      }
      if (tovi::bench::secondsSince(expandStart) > 600) die("Ctrl+E never expanded the answer");
      std::this_thread::sleep_for(2ms);
    }
    r.expandSeconds = tovi::bench::secondsSince(expandStart);
  }
  r.peakMiB = static_cast<double>(tovi::bench::peakRssKiB(screen.pid())) / 1024.0;
  std::error_code ec;
  fs::remove_all(home, ec);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  std::string model = TOVI_DEMO_MODEL_BINARY;
  long deltas = 20000;
  long pieceBytes = 0;
  for (size_t i = 0; i < args.rest.size(); ++i) {
    if (args.rest[i] == "--model" && i + 1 < args.rest.size()) {
      model = args.rest[++i];
    } else if (args.rest[i] == "--piece-bytes" && i + 1 < args.rest.size()) {
      pieceBytes = std::atol(args.rest[++i].c_str());
    } else {
      deltas = std::atol(args.rest[i].c_str());
    }
  }
  if (deltas < 1) die("deltas must be at least 1");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    ModelServer server(model, deltas, pieceBytes);
    std::vector<double> ratios, memory;
    double answerMiB = 0;
    for (int i = 0; i < args.repeat; ++i) {
      Baseline base = baselineRun(server.baseURL());
      answerMiB = static_cast<double>(base.answerBytes) / (1024.0 * 1024.0);
      ToviRun tv = toviRun(args.tovi, server.baseURL(), pieceBytes > 0);
      ratios.push_back(tv.seconds / base.seconds);
      memory.push_back((tv.peakMiB - tv.startMiB) / answerMiB);
      std::printf("  run %d: plain client %.3f s, tovi %.3f s (tovi CPU %.3f s, peak %.1f MiB "
                  "from %.1f",
                  i + 1, base.seconds, tv.seconds, tv.cpu, tv.peakMiB, tv.startMiB);
      if (tv.expandSeconds >= 0) std::printf(", Ctrl+E %.3f s", tv.expandSeconds);
      std::printf("), ratio %.2f\n", tv.seconds / base.seconds);
      std::fflush(stdout);
    }
    double r = tovi::bench::median(ratios);
    std::printf("agent streaming (%ld deltas, %.1f MiB answer, %dx%d): ratio %.2f (median of %d; "
                "goal <= 2) %s; peak memory above the idle tovi %.1fx the answer (goal <= 4)\n",
                deltas, answerMiB, kCols, kRows, r, args.repeat, r <= 2 ? "PASS" : "FAIL",
                tovi::bench::median(memory));
  }
  curl_global_cleanup();
  return 0;
}
