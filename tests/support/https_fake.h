#pragma once
// A loopback stand-in for the service (or any web server a plugin talks
// to), for tests: a real HTTPS server on 127.0.0.1 with a test CA made at
// start, answering from a script and recording every request.
//
//   quenby::testing::HttpsFake fake({{.status = 502}, {.status = 200, .body = "{}"}});
//   fake.TrustForThisProcess();          // HTTP client now trusts its CA
//   ... request fake.url("/api/user/info") or use fake.host() as servicehost
//   fake.WaitForRequests(2);
//   auto reqs = fake.requests();         // method, path, headers, body
//
// Answers are used in order; the last one repeats (an empty script answers
// 200 with an empty body). The server process ends with the object.
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpclient.h"

// Scripts are written with designated initializers naming only the fields
// that matter; GCC 12 would warn about every field left to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenby::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  http::Pairs headers;   // extra answer headers (e.g. Location for a 301)
  std::string coding;    // "zstd" or "gzip": body sent compressed
  double delay = 0;      // seconds of silence before the answer
  double trickle = 0;    // seconds between body bytes (a slow server)
  bool close = false;    // hang up without answering
};

struct RecordedRequest {
  std::string method;
  std::string path;     // with the query string
  std::string version;  // "HTTP/1.1"
  http::Pairs headers;  // in the order received
  std::string body;     // empty when bodies are not recorded
  size_t body_length = 0;
  // First header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
};

class HttpsFake {
 public:
  enum class Mode {
    kHttps,    // certificate signed by ca_file()
    kWrongCa,  // certificate signed by another CA: clients must refuse it
    kHttp,     // plain HTTP
  };
  explicit HttpsFake(std::vector<FakeAnswer> script = {}, Mode mode = Mode::kHttps);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  // Replaces the script; the next request gets its first answer.
  void SetScript(const std::vector<FakeAnswer>& script);
  // Off: requests keep only their body's length (for large benchmarks).
  // Restarts the script from its first answer.
  void SetRecordBodies(bool on);

  int port() const { return port_; }
  std::string host() const;                          // "127.0.0.1:<port>"
  std::string url(std::string_view path = "/") const;  // scheme://host + path
  std::string ca_file() const;                       // PEM of the test CA
  std::string dir() const { return dir_; }

  // Points CURL_CA_BUNDLE at ca_file() and keeps loopback off any proxy.
  // Call before starting threads that make requests.
  void TrustForThisProcess() const;

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `n` requests are recorded; false on time-out.
  bool WaitForRequests(size_t n, double timeout_seconds = 10) const;

 private:
  Mode mode_;
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
  int generation_ = 0;
  bool record_bodies_ = true;
  std::vector<FakeAnswer> script_;
};

}  // namespace quenby::testing
