// A thin libcurl client: one easy handle per request, bound to a Context so that
// cancelling the context aborts the transfer at once. TLS peers are always verified,
// redirects are not followed, and header values never reach the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace tovi::http {

// Header names and values in the order they were given or received.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Method = "POST";  // "POST", "GET" or "DELETE"
  std::string URL;
  tovi::http::Headers Headers;  // a later entry with the same name replaces an earlier one
  std::string Body;             // sent with POST only
  std::chrono::milliseconds ConnectTimeout{30000};
  // Ends the transfer when no byte arrives for this long; zero waits for ever.
  std::chrono::milliseconds ReadTimeout{0};
};

struct Response {
  int Status = 0;
  tovi::http::Headers Headers;  // names in canonical capitalisation
  std::string Body;             // empty for streamed requests

  // The first value of the named header (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
};

// Returned from a body handler to end the transfer early without an error.
const Error& stop();

// A transfer that stayed silent for longer than its ReadTimeout; the cause of the
// returned error, so callers can tell a silent peer from other failures.
struct ReadTimeoutError : ErrorInfo {
  explicit ReadTimeoutError(std::chrono::milliseconds after);
  std::chrono::milliseconds After;
};

// Called once the status and headers are known, before any body byte.
using ResponseHandler = std::function<Error(const Response& head)>;
// Called with each piece of the body as it arrives.
using DataHandler = std::function<Error(std::string_view chunk)>;
// Called with each line of the body, without its line feed or a carriage return before it.
using LineHandler = std::function<Error(std::string_view line)>;

inline constexpr size_t kDefaultMaxBody = 64u << 20;
inline constexpr size_t kDefaultMaxLine = 16u << 20;

// Sends the request and reads the whole body, refusing bodies above maxBody bytes.
// Transport failures read like `Post "URL": <reason>`; a cancelled context gives
// `Post "URL": context canceled` with the context's error as the cause.
Result<Response> Do(const Context& ctx, const Request& req, size_t maxBody = kDefaultMaxBody);

// Sends the request and hands the body to onData piece by piece. A handler's error
// (other than stop()) aborts the transfer and is returned unchanged. The returned
// response holds the status and headers.
Result<Response> stream(const Context& ctx, const Request& req, const ResponseHandler& onResponse,
                        const DataHandler& onData);

// Like stream, but the body is delivered line by line. A line longer than maxLine bytes
// fails with "line too long"; a last line without a line feed is still delivered.
Result<Response> streamLines(const Context& ctx, const Request& req,
                             const ResponseHandler& onResponse, const LineHandler& onLine,
                             size_t maxLine = kDefaultMaxLine);

// Splits a byte stream into lines with a bound on the length of one line.
class LineReader {
 public:
  explicit LineReader(size_t maxLine = kDefaultMaxLine) : maxLine_(maxLine) {}
  Error feed(std::string_view chunk, const LineHandler& onLine);
  // Delivers a last unterminated line, if any.
  Error finish(const LineHandler& onLine);

 private:
  size_t maxLine_;
  std::string pending_;
};

// Whether url can be requested: it parses and its scheme is http or https. The error
// reads like `parse "URL": <reason>`.
Error checkUrl(const std::string& url);

// "content-type" → "Content-Type".
std::string canonicalHeaderKey(std::string_view name);

// map[Name:[value] ...] with sorted names, for debug lines about response headers.
std::string headersText(const Headers& headers);

}  // namespace tovi::http
