#include "platform/httpclient.h"

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "util/utf8.h"

namespace quenby::http {
namespace {

// A request refused before anything was sent.
HttpError Invalid(const std::string& what) {
  return HttpError(HttpError::Kind::kInvalidRequest, what);
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// RFC 9110 token characters: a header name made of anything else could
// smuggle a second header or end the header block.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c >= '0' && c <= '9') continue;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

// application/x-www-form-urlencoded, as browsers and common clients write it.
std::string FormEncode(const Pairs& pairs) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  auto put = [&](std::string_view s) {
    for (unsigned char c : s) {
      if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    put(pairs[i].first);
    out += '=';
    put(pairs[i].second);
  }
  return out;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

class Slist {
 public:
  void Add(const std::string& line) {
    curl_slist* n = curl_slist_append(list_.get(), line.c_str());
    if (!n) throw HttpError(HttpError::Kind::kNoAnswer, "out of memory building headers");
    list_.release();
    list_.reset(n);
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

// Parses the URL, checks its scheme and appends the query parameters. The
// scheme test here gives a clear message; CURLOPT_PROTOCOLS_STR enforces it
// again inside libcurl.
std::string BuildUrl(const Request& r) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) throw HttpError(HttpError::Kind::kNoAnswer, "out of memory parsing URL");
  if (r.url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      curl_url_set(u.get(), CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK)
    throw Invalid("Invalid URL: " + r.url);
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    throw Invalid("Invalid URL: " + r.url);
  std::string s(scheme);
  curl_free(scheme);
  bool ok = s == "https" || (s == "http" && r.schemes == Schemes::kHttpAndHttps);
  if (!ok) throw Invalid("URL scheme not allowed: " + s);
  for (const auto& [k, v] : r.params) {
    std::string q = FormEncode({{k, v}});
    if (curl_url_set(u.get(), CURLUPART_QUERY, q.c_str(), CURLU_APPENDQUERY) != CURLUE_OK)
      throw Invalid("Invalid query parameter");
  }
  char* full = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK)
    throw Invalid("Invalid URL: " + r.url);
  std::string out(full);
  curl_free(full);
  return out;
}

// What the callbacks fill. libcurl calls them from C frames that an
// exception must never cross: each one catches everything, keeps it here
// and stops the transfer; Send reports it once curl_easy_perform returned.
struct Receiver {
  Response* resp = nullptr;
  size_t max_body = 0;
  size_t header_bytes = 0;
  bool over_cap = false;     // body or headers passed their cap
  std::string over_what;     // which of the two, for the message
  std::exception_ptr error;  // anything else thrown inside a callback
};

// Room for `more` bytes, doubling, but never past the cap, and once past
// half the cap straight to it: a body close to the cap then costs at most
// half the cap more while it moves, not another whole copy.
void Grow(std::string& body, size_t more, size_t cap) {
  size_t need = body.size() + more;
  if (need <= body.capacity()) return;
  size_t want = std::max(need, body.capacity() * 2);
  if (want > cap / 2) want = std::max(need, cap);
  body.reserve(want);
}

// Any count but `size * n` stops the transfer (CURLE_WRITE_ERROR).
size_t OnBody(char* data, size_t size, size_t n, void* user) noexcept {
  auto* rx = static_cast<Receiver*>(user);
  const size_t len = size * n;
  try {
    std::string& body = rx->resp->body;
    if (len > rx->max_body - body.size()) {
      rx->over_cap = true;
      rx->over_what = "body";
      return len ? 0 : 1;
    }
    Grow(body, len, rx->max_body);
    body.append(data, len);
    return len;
  } catch (...) {
    rx->error = std::current_exception();
    return len ? 0 : 1;
  }
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) noexcept {
  auto* rx = static_cast<Receiver*>(user);
  const size_t len = size * n;
  try {
    // Counted over every header block (1xx answers included), so a server
    // cannot send headers without end.
    rx->header_bytes += len;
    if (rx->header_bytes > kMaxHeaderBytes) {
      rx->over_cap = true;
      rx->over_what = "headers";
      return len ? 0 : 1;
    }
    Response* resp = rx->resp;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      resp->headers.clear();  // a 100 Continue or proxy CONNECT answer came first
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      resp->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return len;
  } catch (...) {
    rx->error = std::current_exception();
    return len ? 0 : 1;
  }
}

std::string MiB(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

const char* CaBundleFromEnv() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return nullptr;
}

using util::AppendUtf8;

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualsNoCase(k, name)) return v;
  return std::nullopt;
}

std::string Response::Text() const {
  std::string charset;
  if (auto ct = Header("Content-Type")) {
    std::string lower;
    for (char c : *ct) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto p = lower.find("charset="); p != std::string::npos) {
      charset = lower.substr(p + 8);
      charset = charset.substr(0, charset.find_first_of("; "));
      if (charset.size() >= 2 && charset.front() == '"')
        charset = charset.substr(1, charset.size() - 2);
    }
  }
  bool latin1 = charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" ||
                (charset.empty() && !util::IsValidUtf8(body));
  if (!latin1 && util::IsValidUtf8(body)) return body;
  std::string out;
  out.reserve(body.size() * 2);
  if (latin1) {
    for (unsigned char c : body) AppendUtf8(out, c);
    return out;
  }
  // Declared UTF-8 (or another coding) but broken: keep what reads, mark the rest.
  size_t i = 0;
  while (i < body.size()) {
    size_t j = i + 1;
    while (j < body.size() && j - i < 4 && (static_cast<unsigned char>(body[j]) & 0xc0) == 0x80)
      ++j;
    std::string_view piece(body.data() + i, j - i);
    if (util::IsValidUtf8(piece)) {
      out += piece;
    } else {
      AppendUtf8(out, 0xfffd);
    }
    i = j;
  }
  return out;
}

namespace {

void CheckRequest(const Request& r) {
  static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  bool known = false;
  for (const auto& m : kMethods) known = known || m == r.method;
  if (!known) throw Invalid("Unsupported HTTP method: " + r.method);
  if (!(r.timeout > 0) || !std::isfinite(r.timeout)) throw Invalid("Invalid time-out");
  int bodies = r.form.has_value() + r.body.has_value();
  if (bodies > 1) throw Invalid("More than one request body given");
}

// The body to send and its implied content type. A body given as is is sent
// from the caller's string: an upload batch can be hundreds of megabytes.
struct Body {
  std::optional<std::string> encoded;
  const std::string* given = nullptr;
  const char* implied_type = nullptr;
  const std::string* get() const { return encoded ? &*encoded : given; }
};

void EncodeBody(const Request& r, Body& out) {
  if (r.form) {
    out.encoded.emplace(FormEncode(*r.form));
    out.implied_type = "application/x-www-form-urlencoded";
  } else if (r.body) {
    out.given = &*r.body;
    if (!r.content_type.empty()) out.implied_type = r.content_type.c_str();
  }
}

bool SendsBody(const Request& r, const Body& body) {
  return body.get() != nullptr || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
}

// Headers: the client's own first, then the caller's, then cookies. Every
// name and value is checked so that no text can add a header of its own.
// A caller's header of the same name as one of the client's own takes its
// place instead of being sent twice.
void BuildHeaders(const Request& r, const Body& body, Slist& headers) {
  Pairs lines = {{"Accept", "*/*"},
                 {"Accept-Encoding", "gzip, deflate, zstd"},
                 {"Connection", "keep-alive"},
                 {"User-Agent", kUserAgent}};
  const size_t own = lines.size();
  bool has_type = false;
  for (const auto& [k, v] : r.headers) {
    if (!IsToken(k)) throw Invalid("Invalid header name");
    if (HasLineBreakOrNul(v))
      throw Invalid("Invalid header value for " + k + ": line break or NUL");
    has_type = has_type || EqualsNoCase(k, "Content-Type");
    bool replaced = false;
    for (size_t i = 0; i < own && !replaced; ++i) {
      if (EqualsNoCase(lines[i].first, k)) {
        lines[i].second = v;
        replaced = true;
      }
    }
    if (!replaced) lines.emplace_back(k, v);
  }
  // "Name:" alone would tell libcurl to drop a header; "Name;" sends it empty.
  for (const auto& [k, v] : lines) headers.Add(v.empty() ? k + ";" : k + ": " + v);
  if (!r.cookies.empty()) {
    std::string line = "Cookie: ";
    for (size_t i = 0; i < r.cookies.size(); ++i) {
      const auto& [k, v] = r.cookies[i];
      if (!IsToken(k)) throw Invalid("Invalid cookie name");
      if (HasLineBreakOrNul(v) || v.find(';') != std::string::npos)
        throw Invalid("Invalid cookie value for " + k);
      if (i) line += "; ";
      line += k + "=" + v;
    }
    headers.Add(line);
  }
  if (SendsBody(r, body) && !has_type) {
    // libcurl would add a form content type to every body; send ours or none.
    headers.Add(body.implied_type ? std::string("Content-Type: ") + body.implied_type
                                  : std::string("Content-Type:"));
  }
  headers.Add("Expect:");  // no 100-continue round trip for large bodies
}

// Everything the handle needs for one transfer. `url`, `headers`, `body`,
// `rx` and `errbuf` must outlive curl_easy_perform.
void SetUpCurl(CURL* c, const Request& r, const std::string& url, const Slist& headers,
               const Body& body, Receiver& rx, char* errbuf) {
  long timeout_ms = std::lround(r.timeout * 1000);
  double total = r.total_timeout > 0 ? r.total_timeout : 4 * r.timeout;
  long low_speed_s = std::max(1L, std::lround(std::ceil(r.timeout)));

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR,
                   r.schemes == Schemes::kHttpsOnly ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   r.schemes == Schemes::kHttpsOnly ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = CaBundleFromEnv()) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  // Turns decoding on; the header itself comes from our list.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, zstd");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, low_speed_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::lround(total * 1000));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &rx);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &rx);

  const std::string* data = body.get();
  if (r.method == "GET" && !data) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (data) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, data->data());
  } else if (SendsBody(r, body)) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }
}

}  // namespace

HttpError::Kind KindOfTransferFailure(int curl_code, long os_errno) {
  // libcurl reports its own time limits as CURLE_OPERATION_TIMEDOUT; a
  // connection the system gave up on (ETIMEDOUT) comes under other codes.
  if (curl_code == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT)
    return HttpError::Kind::kTimeout;
  return HttpError::Kind::kNoAnswer;
}

Response Send(const Request& r) {
  GlobalInit();
  CheckRequest(r);
  std::string url = BuildUrl(r);
  Body body;
  EncodeBody(r, body);
  Slist headers;
  BuildHeaders(r, body, headers);

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError(HttpError::Kind::kNoAnswer, "Cannot create an HTTP handle");
  CURL* c = curl.get();
  Response resp;
  Receiver rx;
  rx.resp = &resp;
  rx.max_body = r.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SetUpCurl(c, r, url, headers, body, rx, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rx.error) std::rethrow_exception(rx.error);
  if (rx.over_cap) {
    size_t cap = rx.over_what == "body" ? r.max_body : kMaxHeaderBytes;
    throw AnswerTooLarge("Answer " + rx.over_what + " larger than the limit of " + MiB(cap) +
                         "; transfer stopped");
  }
  if (rc != CURLE_OK) {
    std::string msg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    throw HttpError(KindOfTransferFailure(rc, os_errno), msg);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* eff = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.url = eff;
  return resp;
}

}  // namespace quenby::http
