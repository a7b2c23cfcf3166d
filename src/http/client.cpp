/*
 * Sends HTTP requests through libcurl's multi interface, so that a cancelled Context or a silent
 * peer can end a transfer at any moment. run is the single engine: it configures one easy handle
 * and builds the header list. It then loops over curl_multi_perform and curl_multi_poll while
 * onHeaderLine and onBody fill a Transfer, shared through curl's user pointer, and call the
 * caller's handlers. Do, stream and streamLines differ only in the DataHandler they give run:
 * collecting a bounded body, passing pieces through, or splitting them with a LineReader. The
 * remaining functions are standalone helpers for URLs and header names.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/format.h"

namespace tovi::http {

namespace {

// How long one wait for socket activity may last before the loop looks again; the
// context's callback wakes it earlier.
constexpr int kPollTimeoutMs = 1000;

// std::call_once runs curl_global_init exactly once, even when the first requests start on several
// threads at the same time.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string methodWord(const std::string& method) {
  // Renders "POST" as "Post", like the error texts of other HTTP clients.
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    out += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

// Leading space and tab and trailing space, tab, CR and LF are removed; curl hands over header
// lines with their CRLF, so "Content-Type: text/plain\r\n" splits into "Content-Type" and
// "text/plain".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one transfer, reached from curl's callbacks through their user pointer; it lives on
// run's stack for the whole transfer.
struct Transfer {
  CURL* easy = nullptr;
  Response head;
  bool headDelivered = false;
  const ResponseHandler* onResponse = nullptr;
  const DataHandler* onData = nullptr;
  Error handlerErr;  // what a handler returned, including stop()
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();

  // Runs at most once: on the first body byte, or after a transfer without a body. The status is
  // read from curl at that moment, and an empty ResponseHandler (Do passes nullptr) is skipped.
  Error deliverHead() {
    if (headDelivered) return {};
    headDelivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.Status = static_cast<int>(code);
    if (onResponse && *onResponse) return (*onResponse)(head);
    return {};
  }
};

size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastByte = std::chrono::steady_clock::now();
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer (100 Continue) or a new response.
    t->head.Headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.Headers.emplace_back(canonicalHeaderKey(trim(line.substr(0, colon))),
                                 trim(line.substr(colon + 1)));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastByte = std::chrono::steady_clock::now();
  if (!t->headDelivered) {
    if (auto err = t->deliverHead()) {
      t->handlerErr = err;
      // Returning CURL_WRITEFUNC_ERROR makes curl abort the transfer; the handler's own error is
      // kept in handlerErr so run can return it instead of curl's write error.
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (t->onData && *t->onData) {
    if (auto err = (*t->onData)(std::string_view(data, size * n))) {
      t->handlerErr = err;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return size * n;
}

Result<Response> run(const Context& ctx, const Request& req, const ResponseHandler& onResponse,
                     const DataHandler& onData) {
  globalInit();
  std::string prefix = fmt::format("{} {}", methodWord(req.Method), quote(req.URL));
  if (ctx.done()) return wrap(prefix, ctx.err());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Error(prefix + ": cannot create a transfer handle");

  Transfer t;
  t.easy = easy.get();
  t.onResponse = &onResponse;
  t.onData = &onData;

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
  // Only http and https may be used, signals are not used for timeouts, certificates and host
  // names are verified, and redirects come back to the caller as ordinary responses.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.ConnectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (req.Method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  } else if (req.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "DELETE") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    return Error(fmt::format("{}: unsupported method", prefix));
  }

  // A later header with the same name replaces an earlier one.
  std::map<std::string, std::string> byName;
  std::vector<std::string> order;
  // Entries are checked and merged by canonical name: order keeps the first position and byName
  // the last value, so ("x-a","1"),("X-A","2") sends one line "X-A: 2". Refusing line breaks keeps
  // one entry from turning into several header lines.
  for (const auto& [name, value] : req.Headers) {
    std::string key = canonicalHeaderKey(name);
    if (key.empty() || key.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return Error(fmt::format("{}: invalid header {}", prefix, quote(name)));
    }
    if (!byName.count(key)) order.push_back(key);
    byName[key] = value;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& line) {
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& key : order) {
    // "Name;" is curl's way to send a header with an empty value.
    add(byName[key].empty() ? key + ";" : key + ": " + byName[key]);
  }
  if (!byName.count("Expect")) add("Expect:");  // no 100-continue round trip
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return Error(prefix + ": cannot start the transfer");
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool silent = false;
  // pollMs never exceeds the read timeout, so silence is noticed soon after it passes: a 250 ms
  // ReadTimeout polls every 250 ms, while 5000 ms still polls every 1000 ms.
  int pollMs = kPollTimeoutMs;
  if (req.ReadTimeout.count() > 0) {
    pollMs = static_cast<int>(std::min<long long>(kPollTimeoutMs, req.ReadTimeout.count()));
  }
  t.lastByte = std::chrono::steady_clock::now();
  {
    CURLM* m = multi.get();
    // curl_multi_wakeup interrupts curl_multi_poll as soon as the context is cancelled; the
    // enclosing block ends wake's lifetime before the handle is removed.
    ScopedCallback wake(ctx, [m] { curl_multi_wakeup(m); });
    while (!ctx.done()) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished || running == 0) break;
      if (req.ReadTimeout.count() > 0 &&
          std::chrono::steady_clock::now() - t.lastByte >= req.ReadTimeout) {
        silent = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, pollMs, nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), h);

  // A handler's error is checked first, because it is what made curl stop with a write error;
  // stop() becomes the collected head as a normal result.
  if (t.handlerErr) {
    if (t.handlerErr == stop()) return std::move(t.head);
    return t.handlerErr;
  }
  if (!finished) {
    // Cancellation is checked before silence, so a context cancelled while a read timeout also ran
    // out reports the context's error.
    if (ctx.done()) return wrap(prefix, ctx.err());
    if (silent) return wrap(prefix, Error::of<ReadTimeoutError>(req.ReadTimeout));
    return Error(prefix + ": transfer ended unexpectedly");
  }
  if (result != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(result);
    return Error(fmt::format("{}: {}", prefix, reason));
  }
  // A response without body bytes never reached onBody, so the head handler runs here, once.
  if (auto err = t.deliverHead()) {
    if (err == stop()) return std::move(t.head);
    return err;
  }
  return std::move(t.head);
}

}  // namespace

// Whole seconds print in seconds: 30000 ms gives "no data received for 30 s", while 1500 ms gives
// "no data received for 1500 ms".
ReadTimeoutError::ReadTimeoutError(std::chrono::milliseconds after)
    : ErrorInfo(after.count() % 1000 == 0
                    ? fmt::format("no data received for {} s", after.count() / 1000)
                    : fmt::format("no data received for {} ms", after.count())),
      After(after) {}

const Error& stop() {
  static const Error* stop = new Error("stop reading");  // never destroyed
  return *stop;
}

// Stored names are already canonical, so canonicalising name is enough for a case-insensitive
// match; the first match wins.
std::string Response::header(std::string_view name) const {
  std::string key = canonicalHeaderKey(name);
  for (const auto& [k, v] : Headers) {
    if (k == key) return v;
  }
  return {};
}

Result<Response> Do(const Context& ctx, const Request& req, size_t maxBody) {
  std::string body;
  DataHandler onData = [&](std::string_view chunk) -> Error {
    // Checking before appending keeps body at most maxBody bytes; the error aborts the transfer
    // and Do returns it.
    if (body.size() + chunk.size() > maxBody) {
      return Error(fmt::format("response body exceeds {} bytes", maxBody));
    }
    body.append(chunk);
    return {};
  };
  auto resp = run(ctx, req, nullptr, onData);
  if (!resp) return resp.error();
  resp->Body = std::move(body);
  return resp;
}

Result<Response> stream(const Context& ctx, const Request& req, const ResponseHandler& onResponse,
                        const DataHandler& onData) {
  return run(ctx, req, onResponse, onData);
}

Result<Response> streamLines(const Context& ctx, const Request& req,
                             const ResponseHandler& onResponse, const LineHandler& onLine,
                             size_t maxLine) {
  LineReader reader(maxLine);
  DataHandler onData = [&](std::string_view chunk) { return reader.feed(chunk, onLine); };
  auto resp = run(ctx, req, onResponse, onData);
  if (!resp) return resp;
  // The unterminated last line is delivered only after a successful transfer, and a stop() from
  // that last call is not an error.
  if (auto err = reader.finish(onLine); err && !(err == stop())) return err;
  return resp;
}

// Line views point into chunk or pending_ and are valid only during the onLine call. With maxLine
// 8, pending "abc" and chunk "de\nfg" give line "abcde" (3+2+1=6 bytes) and leave "fg" pending.
Error LineReader::feed(std::string_view chunk, const LineHandler& onLine) {
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      if (pending_.size() + chunk.size() > maxLine_) return Error("line too long");
      pending_.append(chunk);
      return {};
    }
    // The bound counts the line feed, too.
    if (pending_.size() + nl + 1 > maxLine_) return Error("line too long");
    std::string_view line;
    if (pending_.empty()) {
      line = chunk.substr(0, nl);
    } else {
      pending_.append(chunk.substr(0, nl));
      line = pending_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Error err = onLine(line);
    // pending_ is cleared before the error is returned, so a failed handler does not leave the
    // delivered line behind.
    pending_.clear();
    if (err) return err;
    chunk.remove_prefix(nl + 1);
  }
  return {};
}

Error LineReader::finish(const LineHandler& onLine) {
  if (pending_.empty()) return {};
  std::string line = std::move(pending_);
  pending_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return onLine(line);
}

Error checkUrl(const std::string& url) {
  globalInit();
  std::string prefix = fmt::format("parse {}", quote(url));
  CURLU* u = curl_url();
  if (!u) return Error(prefix + ": out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error(fmt::format("{}: {}", prefix, curl_url_strerror(rc)));
  if (scheme != "http" && scheme != "https") {
    return Error(fmt::format("{}: unsupported protocol scheme {}", prefix, quote(scheme)));
  }
  return {};
}

// The first character and each one after a hyphen is upper-cased and all others lower-cased:
// "x-API-key" becomes "X-Api-Key".
std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

// Values are grouped under canonical names that std::map keeps sorted:
// ("b","1"),("A","2"),("B","3") gives "map[A:[2] B:[1 3]]".
std::string headersText(const Headers& headers) {
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& [k, v] : headers) byName[canonicalHeaderKey(k)].push_back(v);
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, values] : byName) {
    if (!first) out += ' ';
    first = false;
    out += k + ":[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += values[i];
    }
    out += ']';
  }
  return out + "]";
}

}  // namespace tovi::http
