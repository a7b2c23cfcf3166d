// The agent's streaming path: an answer of many small deltas from the scripted model
// server at full speed, inside tovi (from Enter on the "#" line until the completed
// block is on screen) against a plain HTTP client (libcurl, nothing parsed) reading the
// same stream from the same server. Both in the same run.
//
//   agent_stream_bench [--tovi PATH] [--model PATH] [--repeat N] [deltas]   (default 20000)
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
  ModelServer(const std::string& binary, long deltas) {
    dir_ = tovi::bench::benchHome("model");
    std::string portFile = dir_ + "/port";
    std::string n = std::to_string(deltas), parent = std::to_string(getpid());
    std::vector<std::string> args = {binary,   "--deltas", n,     "--port-file",
                                     portFile, "--parent", parent};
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
  std::string tail;  // the last bytes, to find the end marker
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  r->bytes += size * n;
  r->tail.append(data, size * n);
  if (r->tail.size() > 4096) r->tail.erase(0, r->tail.size() - 4096);
  return size * n;
}

// A plain client reading the whole stream as it arrives: what the same answer costs
// without any of tovi's work.
double baselineSeconds(const std::string& baseURL) {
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
  return s;
}

struct ToviRun {
  double seconds = 0;
  double cpu = 0;
};

ToviRun toviRun(const std::string& binary, const std::string& baseURL) {
  std::string home = tovi::bench::benchHome("agent-config");
  std::string config = home + "/config.json";
  std::ofstream(config) << R"({"active_provider":"bench","providers":{"bench":{"api_key":"k",)"
                        << R"("base_url":")" << baseURL << R"(","model":"bench"}}})";
  tovi::bench::ToviOptions o{binary, kCols, kRows, {"-config", config}};
  auto t = tovi::bench::startTovi(o, 30s);
  if (!t.ok()) die("tovi: " + t.error().message());
  auto& screen = *t->screen;
  (void)screen.type("# stream the answer");
  double cpu0 = tovi::bench::cpuSeconds(screen.pid());
  auto start = Clock::now();
  (void)screen.key("enter");
  if (!screen.waitFor("press Ctrl+E to expand)", 600s)) {
    die("tovi never completed the answer:\n" + screen.screenText());
  }
  ToviRun r;
  r.seconds = tovi::bench::secondsSince(start);
  r.cpu = tovi::bench::cpuSeconds(screen.pid()) - cpu0;
  if (screen.screenText().find("STREAM-END") == std::string::npos) {
    die("the completed answer does not end with the last delta:\n" + screen.screenText());
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = tovi::bench::parseArgs(argc, argv);
  std::string model = TOVI_DEMO_MODEL_BINARY;
  long deltas = 20000;
  for (size_t i = 0; i < args.rest.size(); ++i) {
    if (args.rest[i] == "--model" && i + 1 < args.rest.size()) {
      model = args.rest[++i];
    } else {
      deltas = std::atol(args.rest[i].c_str());
    }
  }
  if (deltas < 1) die("deltas must be at least 1");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    ModelServer server(model, deltas);
    std::vector<double> ratios;
    for (int i = 0; i < args.repeat; ++i) {
      double base = baselineSeconds(server.baseURL());
      ToviRun tv = toviRun(args.tovi, server.baseURL());
      ratios.push_back(tv.seconds / base);
      std::printf("  run %d: plain client %.3f s, tovi %.3f s (tovi CPU %.3f s), ratio %.2f\n",
                  i + 1, base, tv.seconds, tv.cpu, tv.seconds / base);
      std::fflush(stdout);
    }
    double r = tovi::bench::median(ratios);
    std::printf("agent streaming (%ld deltas, %dx%d): ratio %.2f (median of %d; goal <= 2) %s\n",
                deltas, kCols, kRows, r, args.repeat, r <= 2 ? "PASS" : "FAIL");
  }
  curl_global_cleanup();
  return 0;
}
