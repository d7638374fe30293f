#pragma once
// One HTTP request over libcurl: the only way this program talks HTTP, used
// by the service client and by the plugins' HTTP access.
//
// Every call is one independent request on a connection of its own, closed
// once the answer is read: nothing (connection, cookie, session) survives
// from one call to the next. HTTP/1.1, certificate verification on,
// redirects never followed (a 3xx is an ordinary answer), proxies taken from
// the environment (http_proxy, https_proxy, no_proxy), gzip, deflate and
// zstd answers decoded.
//
// Size: an answer is held in memory whole, so it is bounded while it
// arrives. The body counts after its content coding is removed (a small
// compressed answer may unpack to gigabytes); the transfer stops as soon as
// the body would pass Request::max_body, or all header lines together
// kMaxHeaderBytes, and Send throws AnswerTooLarge: never a cut body.
//
// Trust: the CA bundle named by CURL_CA_BUNDLE or SSL_CERT_FILE (in that
// order) when one is set, else the system store.
//
// Thread-safety: Send may be called from any number of threads at once.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quenby::http {

// Ordered name/value pairs: headers, query parameters, cookies, form fields.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Raised when no answer arrives: a malformed URL, method or header, a
// scheme that is not allowed, name
// resolution, refused connection, TLS failure, time-out. An HTTP error
// status is an answer, never an HttpError. The message never holds a header
// or cookie value (those may be secrets).
//
// kind() tells callers what went wrong; the message is for people and its
// wording may change, so nothing should be decided by reading it.
class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    kInvalidRequest,  // refused before anything was sent: the caller's fault
    kTimeout,         // a phase of the transfer, or the whole, took too long
    kNoAnswer,        // anything else: resolution, connection, TLS, resources
    kAnswerTooLarge,  // an answer came, past its cap (see AnswerTooLarge)
  };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// The answer grew past its cap (see Size above). The message names the cap.
// Its kind is always kAnswerTooLarge.
class AnswerTooLarge : public HttpError {
 public:
  explicit AnswerTooLarge(const std::string& what) : HttpError(Kind::kAnswerTooLarge, what) {}
};

// Caps on an answer, in bytes. The service's answers are small JSON
// documents; plugins may fetch pages or files of their own.
inline constexpr size_t kServiceMaxBody = size_t{8} << 20;  // 8 MiB
inline constexpr size_t kPluginMaxBody = size_t{64} << 20;  // 64 MiB
inline constexpr size_t kMaxHeaderBytes = size_t{1} << 20;  // 1 MiB, every request

// Which URL schemes a request may use. Anything else (file:, ftp:, ...) is
// refused before a connection is made.
enum class Schemes {
  kHttpsOnly,     // the service
  kHttpAndHttps,  // plugins
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE (upper case)
  std::string url;
  Pairs params;   // appended to the URL's query, form-encoded
  Pairs headers;  // sent in this order after the client's own; one of the same
                  // name as a client header (Accept, User-Agent...) replaces it
  Pairs cookies;  // one Cookie header after `headers`
  // Body, at most one of these. `form` is sent form-encoded with
  // Content-Type application/x-www-form-urlencoded; `body` as is, with
  // `content_type` when that is not empty (and no Content-Type otherwise).
  // A Content-Type in `headers` wins over both.
  std::optional<Pairs> form;
  std::optional<std::string> body;
  std::string content_type;
  // Seconds, applied to each phase on its own: connecting, sending, waiting
  // for data between bytes. Must be > 0.
  double timeout = 5.0;
  // Cap on the whole request, so a server that trickles bytes cannot hold
  // a thread forever. <= 0 means 4 x `timeout`.
  double total_timeout = 0;
  Schemes schemes = Schemes::kHttpsOnly;
  // Largest body accepted, counted after decoding (see Size above).
  size_t max_body = kServiceMaxBody;
};

struct Response {
  long status = 0;
  std::string body;  // bytes, content coding already removed
  Pairs headers;     // answer headers in order, names as sent
  std::string url;   // final URL (redirects are not followed: the one asked)

  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  // The body as UTF-8 text: as is when it is UTF-8 (or declared so);
  // declared ISO-8859-1/latin-1, or undeclared and not valid UTF-8, is
  // converted from latin-1; invalid sequences otherwise become U+FFFD.
  std::string Text() const;
};

// The headers every request carries ahead of the caller's (Host comes first,
// from the URL): Accept, Accept-Encoding, Connection, User-Agent.
inline constexpr const char* kUserAgent = "QuenbyApp/1.0";

// Sends `request` and returns the answer, whatever its status.
// Throws HttpError when no answer arrives (see above), AnswerTooLarge when
// the answer passes its cap.
Response Send(const Request& request);

// The kind of HttpError for a transfer libcurl gave up on: kTimeout for its
// own time limits (CURLE_OPERATION_TIMEDOUT) or a connection the system
// timed out (ETIMEDOUT), else kNoAnswer. `curl_code` is a CURLcode,
// `os_errno` what CURLINFO_OS_ERRNO reports.
HttpError::Kind KindOfTransferFailure(int curl_code, long os_errno);

}  // namespace quenby::http
