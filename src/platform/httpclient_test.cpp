/*
 * Checks what Send puts on the wire, what it hands back and how it fails, mostly against a
 * scripted fake server. The usual path is to script the fake's answers, call TrustForThisProcess,
 * fill a Request, call Send, then look at the Response and at the requests the fake recorded. The
 * fake's record grows with each request it receives, so tests that send several times index it or
 * check its size. The tests with very large or malformed answers call Send in a child process
 * under a memory cap and get its outcome back as a string. Two tables skip the network and call
 * KindOfTransferFailure and Response::Text directly.
 */
#include "platform/httpclient.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <optional>

#include "support/https_fake.h"
#include "support/memory_cap.h"

namespace quenby::http {
namespace {

using testing::CappedRun;
using testing::FakeAnswer;
using testing::HttpsFake;
using testing::RunInCappedChild;

// Keeps arrival order, spelling and repeats, so comparing the result with a full list also catches
// a header sent twice or in the wrong place.
std::vector<std::string> HeaderNames(const testing::RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers) names.push_back(k);
  return names;
}

TEST(HttpClient, GetSendsDefaultHeadersThenCallersThenCookies) {
  HttpsFake fake({{.status = 200, .body = "hello"}});
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/api/user/info");
  // Both values need escaping: the space becomes +, and the & inside "x&y" becomes %26, because a
  // bare & would start a new parameter. The query is therefore a=1+2&b=x%26y.
  req.params = {{"a", "1 2"}, {"b", "x&y"}};
  // X-Extra has an empty value on purpose. libcurl takes a header line of the form "Name:" with
  // nothing after it as a request to drop that header, so an empty one has to be passed to it in
  // another form to arrive at all.
  req.headers = {{"Authorization", "Bearer t"}, {"X-Extra", ""}};
  req.cookies = {{"c1", "v1"}, {"c2", "v2"}};
  Response resp = Send(req);
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "hello");
  EXPECT_EQ(resp.Header("content-length").value_or(""), "5");
  // ASSERT rather than EXPECT, because the next line indexes the first request and must not run on
  // an empty list.
  ASSERT_EQ(fake.requests().size(), 1u);
  auto r = fake.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.version, "HTTP/1.1");
  EXPECT_EQ(r.path, "/api/user/info?a=1+2&b=x%26y");
  EXPECT_EQ(HeaderNames(r),
            (std::vector<std::string>{"Host", "Accept", "Accept-Encoding", "Connection",
                                      "User-Agent", "Authorization", "X-Extra", "Cookie"}));
  EXPECT_EQ(r.Header("Host"), fake.host());
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate, zstd");
  EXPECT_EQ(r.Header("Connection"), "keep-alive");
  EXPECT_EQ(r.Header("Authorization"), "Bearer t");
  EXPECT_EQ(r.Header("Cookie"), "c1=v1; c2=v2");
  EXPECT_EQ(r.body, "");
}

TEST(HttpClient, CallersHeaderReplacesTheClientsOwn) {
  HttpsFake fake;
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/");
  // The replacement ignores case and keeps the client's position: user-agent takes the User-Agent
  // slot ahead of X-A, and Accept, given last here, still goes out second. Appending the caller's
  // headers instead would send two of each.
  req.headers = {{"user-agent", "Plugin/2"}, {"X-A", "1"}, {"Accept", "application/json"}};
  Send(req);
  auto r = fake.requests().at(0);
  EXPECT_EQ(HeaderNames(r), (std::vector<std::string>{"Host", "Accept", "Accept-Encoding",
                                                      "Connection", "User-Agent", "X-A"}));
  EXPECT_EQ(r.Header("User-Agent"), "Plugin/2");
  EXPECT_EQ(r.Header("Accept"), "application/json");
}

TEST(HttpClient, BodiesAndMethods) {
  HttpsFake fake;
  fake.TrustForThisProcess();
  // One row per request: the method to send it with, then the body and Content-Type the server
  // must see. The loop fills in method and URL, so the requests built below carry just their
  // payload.
  struct Case {
    std::string method;
    Request req;
    std::string body;
    std::string type;
  };
  Request json_req;
  json_req.body = R"({"timeline_data":{"100.05":[{"k":"ü","v":1.5}]}})";
  json_req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
  Request typed_req;
  typed_req.body = "<a/>";
  typed_req.content_type = "application/xml";
  Request form_req;
  // Form values are escaped byte by byte: é is the two UTF-8 bytes C3 A9 and so becomes %C3%A9.
  form_req.form = Pairs{{"x", "a b"}, {"y", "é"}};
  // Has a body but no type, and its row expects an empty Content-Type. Left alone, libcurl labels
  // a body set through its post fields as application/x-www-form-urlencoded.
  Request raw_req;
  raw_req.body = "raw text";
  std::vector<Case> cases = {
      {"POST", json_req, R"({"timeline_data":{"100.05":[{"k":"ü","v":1.5}]}})", "application/json"},
      {"PUT", form_req, "x=a+b&y=%C3%A9", "application/x-www-form-urlencoded"},
      {"PATCH", raw_req, "raw text", ""},
      {"POST", typed_req, "<a/>", "application/xml"},
      {"POST", Request{}, "", ""},
      {"DELETE", Request{}, "", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto& c = cases[i];
    c.req.method = c.method;
    c.req.url = fake.url("/m");
    Send(c.req);
    // Request i belongs to row i only while each Send makes exactly one request; a hidden retry
    // would shift the later rows.
    auto r = fake.requests().at(i);
    SCOPED_TRACE(c.method + " " + c.body);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    // A POST without a body must still announce Content-Length: 0, which the empty POST row
    // checks. DELETE is left out of this check. The size is in bytes, so the ü in the JSON row
    // counts as two.
    if (c.method != "DELETE") {
      EXPECT_EQ(r.headers.back().first, "Content-Length");
      EXPECT_EQ(r.headers.back().second, std::to_string(c.body.size()));
    }
  }
  // The program's headers keep their order ahead of Content-Length.
  auto names = HeaderNames(fake.requests().at(0));
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"Content-Type", "Authorization", "Content-Length"}));
}

TEST(HttpClient, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  HttpsFake fake;
  fake.TrustForThisProcess();
  for (int status : {200, 301, 403, 404, 500, 502, 520}) {
    FakeAnswer a{.status = status, .body = "s" + std::to_string(status)};
    // The target is a real address on the same fake, so a client that followed the redirect would
    // leave a request for /elsewhere in the record.
    if (status == 301) a.headers = {{"Location", fake.url("/elsewhere")}};
    fake.SetScript({a});
    Request req;
    req.url = fake.url("/x");
    Response resp = Send(req);
    EXPECT_EQ(resp.status, status);
    EXPECT_EQ(resp.body, "s" + std::to_string(status));
    EXPECT_EQ(resp.url, fake.url("/x"));
  }
  auto reqs = fake.requests();
  // SetScript changes the answers but leaves the record alone, so seven statuses give seven
  // requests. A followed redirect or a retry after a 5xx would make it more.
  ASSERT_EQ(reqs.size(), 7u);
  for (const auto& r : reqs) EXPECT_EQ(r.path, "/x");
}

TEST(HttpClient, DecodesContentCodings) {
  // The long run of one letter compresses to far less than the text's 5011 bytes, so a body left
  // undecoded cannot pass for the text.
  std::string text(5000, 'z');
  text += "{\"ok\":true}";
  HttpsFake fake({{.body = text, .coding = "zstd"}, {.body = text, .coding = "gzip"}});
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/z");
  Response zstd = Send(req);
  EXPECT_EQ(zstd.body, text);
  // The header still names the coding although the body is already decoded, so callers must not
  // decode again because of it.
  EXPECT_EQ(zstd.Header("Content-Encoding").value_or(""), "zstd");
  EXPECT_EQ(Send(req).body, text);
}

TEST(HttpClient, ServerSignedByAnotherCaIsRefused) {
  HttpsFake fake({}, HttpsFake::Mode::kWrongCa);
  // The usual trust set-up is done here too, so the refusal comes from the server's certificate
  // and not from missing configuration.
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/");
  EXPECT_THROW(Send(req), HttpError);
  // The certificate is checked before the request goes out, so no path, header or cookie reaches
  // such a server.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, TestCaIsNotTrustedWithoutTheEnvironment) {
  HttpsFake fake;
  // Earlier tests in the same process may have set these through TrustForThisProcess, so both are
  // removed first.
  unsetenv("CURL_CA_BUNDLE");
  unsetenv("SSL_CERT_FILE");
  Request req;
  req.url = fake.url("/");
  EXPECT_THROW(Send(req), HttpError);
  // The same request now succeeds after having failed, which shows that the environment is
  // consulted again for a later Send and not fixed by the first one.
  setenv("SSL_CERT_FILE", fake.ca_file().c_str(), 1);
  EXPECT_EQ(Send(req).status, 200);
}

TEST(HttpClient, SchemesAreRestricted) {
  HttpsFake plain({{.body = "plain"}}, HttpsFake::Mode::kHttp);
  plain.TrustForThisProcess();
  Request req;
  req.url = plain.url("/p");
  EXPECT_THROW(Send(req), HttpError);  // the service: https only
  req.schemes = Schemes::kHttpAndHttps;
  EXPECT_EQ(Send(req).body, "plain");  // plugins: http too
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                          "dict://127.0.0.1/", "not a url", ""}) {
    // The wider setting adds plain http and nothing else, so these URLs must fail under both.
    for (auto schemes : {Schemes::kHttpsOnly, Schemes::kHttpAndHttps}) {
      Request bad;
      bad.url = url;
      bad.schemes = schemes;
      EXPECT_THROW(Send(bad), HttpError) << url;
    }
  }
  // The one request is the permitted http one; the https-only attempt before it was refused
  // without contacting the server.
  EXPECT_EQ(plain.requests().size(), 1u);
}

TEST(HttpClient, RefusesLineBreaksAndNulInHeadersAndCookies) {
  HttpsFake fake;
  fake.TrustForThisProcess();
  // The explicit length keeps the NUL and the b. Without it the string would end at the NUL and
  // hold just "a", a perfectly valid value.
  std::string nul("a\0b", 3);
  // CR, LF and the pair are tried separately, since some servers end a line at either one. Passed
  // through, the first value would turn one header into two: "Authorization: Bearer t" and
  // "X-Injected: 1".
  for (const std::string& evil :
       {std::string("t\r\nX-Injected: 1"), std::string("t\nX: 1"), std::string("t\rX"), nul}) {
    Request h;
    h.url = fake.url("/");
    h.headers = {{"Authorization", "Bearer " + evil}};
    // Written out instead of EXPECT_THROW because the message matters too: it may end up in a log,
    // so it must not quote the header's value.
    try {
      Send(h);
      ADD_FAILURE() << "header accepted";
    } catch (const HttpError& e) {
      EXPECT_EQ(std::string(e.what()).find("Bearer"), std::string::npos);  // no secret
    }
    Request c;
    c.url = fake.url("/");
    c.cookies = {{"session", evil}};
    EXPECT_THROW(Send(c), HttpError);
  }
  for (const char* name : {"", "Bad Name", "X:Y", "X\r\nY"}) {
    Request h;
    h.url = fake.url("/");
    h.headers = {{name, "v"}};
    EXPECT_THROW(Send(h), HttpError) << name;
  }
  Request url;
  // A line break in the URL would end the request line early and turn the rest of the path into a
  // header.
  url.url = fake.url("/a\r\nX: 1");
  EXPECT_THROW(Send(url), HttpError);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, NoAnswerCases) {
  HttpsFake fake;
  fake.TrustForThisProcess();
  struct Case {
    const char* name;
    FakeAnswer answer;
    double timeout;
    double total;
  };
  // The silent server holds back for 3 against a timeout of 0.5. In the last row data keeps coming
  // with pauses of 0.2, below the timeout of 1, so the total of 1.5 has to end it.
  std::vector<Case> cases = {
      {"silent server", {.delay = 3}, 0.5, 0},
      {"hang-up", {.close = true}, 2, 0},
      {"trickling server hits the cap", {.body = std::string(30, 'x'), .trickle = 0.2}, 1, 1.5},
  };
  for (const auto& c : cases) {
    fake.SetScript({c.answer});
    Request req;
    req.url = fake.url("/slow");
    req.timeout = c.timeout;
    req.total_timeout = c.total;
    // Each answer would arrive whole if the time-outs did not cut it off.
    EXPECT_THROW(Send(req), HttpError) << c.name;
  }
}

TEST(HttpClient, ConnectionRefusedIsAnError) {
  int port;
  {
    // The inner scope destroys this fake before the request is made, which leaves a port number
    // where nothing is listening any more.
    HttpsFake gone;
    port = gone.port();
  }
  Request req;
  req.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_THROW(Send(req), HttpError);
}

// What a failure is shows in its kind, whatever its message says: callers
// (the plugin bridge) decide by the kind alone.
TEST(HttpClient, ErrorsCarryTheirKind) {
  using Kind = HttpError::Kind;
  HttpsFake fake;
  fake.TrustForThisProcess();
  int gone_port;
  {
    HttpsFake gone;
    gone_port = gone.port();
  }
  struct Case {
    const char* name;
    // Runs after the loop has set a valid URL, so a row changes just the one thing that should
    // fail and may replace the URL itself.
    std::function<void(Request&)> shape;
    std::optional<FakeAnswer> answer;
    Kind kind;
  };
  std::vector<Case> cases = {
      {"bad URL", [](Request& r) { r.url = "not a url"; }, {}, Kind::kInvalidRequest},
      {"scheme", [](Request& r) { r.url = "file:///etc/passwd"; }, {}, Kind::kInvalidRequest},
      {"header",
       [](Request& r) {
         r.headers = {{"X", "a\r\nb"}};
       },
       {},
       Kind::kInvalidRequest},
      {"cookie",
       [](Request& r) {
         // A semicolon separates cookies within the Cookie header, so "a;b" would reach the server
         // as more than one item.
         r.cookies = {{"c", "a;b"}};
       },
       {},
       Kind::kInvalidRequest},
      {"method", [](Request& r) { r.method = "BREW"; }, {}, Kind::kInvalidRequest},
      {"time-out", [](Request& r) { r.timeout = 0; }, {}, Kind::kInvalidRequest},
      {"two bodies",
       [](Request& r) {
         r.body = "a";
         r.form = Pairs{{"b", "c"}};
       },
       {},
       Kind::kInvalidRequest},
      {"silent server", [](Request& r) { r.timeout = 0.5; }, FakeAnswer{.delay = 3},
       Kind::kTimeout},
      {"hang-up", [](Request&) {}, FakeAnswer{.close = true}, Kind::kNoAnswer},
      {"refused",
       [&](Request& r) { r.url = "https://127.0.0.1:" + std::to_string(gone_port) + "/"; },
       {},
       Kind::kNoAnswer},
      {"over the cap", [](Request& r) { r.max_body = 10; },
       FakeAnswer{.body = std::string(100, 'x')}, Kind::kAnswerTooLarge},
  };
  for (const auto& c : cases) {
    // Rows without an answer get a default one. If a request that should be refused were sent
    // after all, it would be answered and reach ADD_FAILURE.
    fake.SetScript({c.answer.value_or(FakeAnswer{})});
    Request req;
    req.url = fake.url("/k");
    c.shape(req);
    try {
      Send(req);
      ADD_FAILURE() << c.name << ": answered";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
      // Checks both directions: an over-the-cap failure has the type AnswerTooLarge, and no other
      // kind does. The pointer form of dynamic_cast gives null on a mismatch instead of throwing.
      EXPECT_EQ(dynamic_cast<const AnswerTooLarge*>(&e) != nullptr, c.kind == Kind::kAnswerTooLarge)
          << c.name;
    }
  }
}

TEST(HttpClient, KindOfTransferFailureTable) {
  using Kind = HttpError::Kind;
  // The libcurl code alone does not decide the kind: CURLE_COULDNT_CONNECT is a time-out with
  // ETIMEDOUT but no answer with ECONNREFUSED.
  struct Case {
    int code;
    long os_errno;
    Kind kind;
  };
  for (const Case& c : std::vector<Case>{
           {CURLE_OPERATION_TIMEDOUT, 0, Kind::kTimeout},
           {CURLE_COULDNT_CONNECT, ETIMEDOUT, Kind::kTimeout},
           {CURLE_RECV_ERROR, ETIMEDOUT, Kind::kTimeout},
           {CURLE_COULDNT_CONNECT, ECONNREFUSED, Kind::kNoAnswer},
           {CURLE_COULDNT_RESOLVE_HOST, 0, Kind::kNoAnswer},
           {CURLE_SSL_CONNECT_ERROR, 0, Kind::kNoAnswer},
           {CURLE_GOT_NOTHING, 0, Kind::kNoAnswer},
       })
    EXPECT_EQ(KindOfTransferFailure(c.code, c.os_errno), c.kind) << c.code << "/" << c.os_errno;
}

TEST(HttpClient, UnsupportedMethodAndBadTimeout) {
  Request req;
  req.url = "https://127.0.0.1:1/";
  for (const char* m : {"HEAD", "get", "OPTIONS", ""}) {
    req.method = m;
    EXPECT_THROW(Send(req), HttpError) << m;
  }
  // Restores a supported method so that the zero time-out is the one invalid field left.
  req.method = "GET";
  req.timeout = 0;
  EXPECT_THROW(Send(req), HttpError);
}

TEST(HttpClient, ResponseText) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // Text returns UTF-8 whatever came in. Byte E9 is é in ISO-8859-1 and becomes C3 A9, also when
  // no type is given, while JSON without a charset is read as UTF-8. An invalid byte such as FF
  // becomes U+FFFD, the bytes EF BF BD. The literal is split after \xff because a following b
  // would be read as another hex digit.
  std::vector<Case> cases = {
      {"text/plain; charset=utf-8", "h\xc3\xa9", "h\xc3\xa9"},
      {"application/json", "h\xc3\xa9", "h\xc3\xa9"},
      {"text/html; charset=ISO-8859-1", "h\xe9", "h\xc3\xa9"},
      {"", "h\xe9", "h\xc3\xa9"},
      {"text/plain; charset=utf-8",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const auto& c : cases) {
    Response r;
    r.body = c.body;
    // The row without a type leaves the header out entirely rather than setting it to an empty
    // value.
    if (!c.content_type.empty()) r.headers = {{"Content-Type", c.content_type}};
    EXPECT_EQ(r.Text(), c.text) << c.content_type;
  }
}

// Hostile answers. Each request runs in a child under an address-space cap
// far below what the answer would need if it were kept whole, so a client
// that does not stop in time fails with bad_alloc there instead of taking
// the machine.
constexpr uint64_t kTwoGB = uint64_t{2} << 30;
// 512 MiB is a quarter of the 2 GiB streamed, yet well above the 8 and 64 MiB limits, so a client
// that stops at its limit has room to spare.
constexpr size_t kChildHeadroom = size_t{512} << 20;

// Turns each expected ending into a string that the parent can compare. Other exceptions,
// bad_alloc among them, are not caught here and leave the function.
std::string Outcome(const Request& req) {
  try {
    Response r = Send(req);
    return "answer " + std::to_string(r.status) + " of " + std::to_string(r.body.size()) + " bytes";
  } catch (const AnswerTooLarge& e) {
    // AnswerTooLarge is also an HttpError, so its handler has to come first; after the general one
    // it would never be reached.
    return std::string("too large: ") + e.what();
  } catch (const HttpError& e) {
    return "http error";
  }
}

TEST(HttpClientHostile, AnswersPastTheCapStopWithAnErrorNamingIt) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    HttpsFake::Mode mode;
    size_t cap;
  };
  const std::string service =
      "too large: Answer body larger than the limit of 8 MiB; transfer stopped";
  const std::string plugin =
      "too large: Answer body larger than the limit of 64 MiB; transfer stopped";
  std::vector<Case> cases = {
      {"2 GB body", {.stream_bytes = kTwoGB}, HttpsFake::Mode::kHttps, kServiceMaxBody},
      {"gzip bomb",
       {.coding = "gzip", .stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttps,
       kServiceMaxBody},
      {"zstd bomb",
       {.coding = "zstd", .stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttps,
       kServiceMaxBody},
      {"deflate bomb",
       {.coding = "deflate", .stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttps,
       kServiceMaxBody},
      {"redirect with a large body",
       {.status = 302, .headers = {{"Location", "/next"}}, .stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttps,
       kServiceMaxBody},
      {"plain-http body for a plugin",
       {.stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttp,
       kPluginMaxBody},
      {"plain-http gzip bomb for a plugin",
       {.coding = "gzip", .stream_bytes = kTwoGB},
       HttpsFake::Mode::kHttp,
       kPluginMaxBody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fake, as the mode is chosen at construction and the request count
    // below must start from zero.
    HttpsFake fake({c.answer}, c.mode);
    fake.TrustForThisProcess();
    Request req;
    req.url = fake.url("/big");
    req.max_body = c.cap;
    req.timeout = 30;
    if (c.mode == HttpsFake::Mode::kHttp) req.schemes = Schemes::kHttpAndHttps;
    // Only Send runs in the child, so its memory growth is measured apart from the test's. The
    // bound checked below works out at 16384 + 32768 = 49152 KiB for the 8 MiB limit and 131072 +
    // 32768 = 163840 KiB for the 64 MiB one.
    CappedRun run = RunInCappedChild(kChildHeadroom, [&] { return Outcome(req); });
    EXPECT_EQ(run.result, c.cap == kServiceMaxBody ? service : plugin);
    // The body is given up at the cap: never much more than the cap is held.
    EXPECT_LT(run.peak_growth_kib, static_cast<long>(2 * c.cap / 1024) + 32 * 1024);
    EXPECT_EQ(fake.requests().size(), 1u);  // the redirect is not followed either
  }
}

TEST(HttpClientHostile, AnswersUpToTheCapArriveWhole) {
  // A body of exactly the limit is allowed; it takes one more byte to fail. For the gzip and zstd
  // answers the size that counts is the decoded one.
  HttpsFake fake({{.stream_bytes = kServiceMaxBody},
                  {.coding = "gzip", .stream_bytes = kServiceMaxBody},
                  {.coding = "zstd", .stream_bytes = kServiceMaxBody}});
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/exact");
  for (int i = 0; i < 3; ++i) {
    Response r = Send(req);
    // ASSERT, because the next line reads the last byte and would run past the end of a shorter
    // body.
    ASSERT_EQ(r.body.size(), kServiceMaxBody) << i;
    EXPECT_EQ(r.body[kServiceMaxBody - 1], i == 0 ? 'f' : '\0') << i;
  }
}

TEST(HttpClientHostile, GarbageAndEndlessHeadersAreErrors) {
  std::string endless_headers = "HTTP/1.1 200 OK\r\n";
  // Adds lines of 99 bytes until the block passes 3 MiB, about 31,800 of them, and never the blank
  // line that would end the headers.
  while (endless_headers.size() < (size_t{3} << 20))
    endless_headers += "X-Pad: " + std::string(90, 'p') + "\r\n";
  struct Case {
    const char* name;
    FakeAnswer answer;
  };
  std::vector<Case> cases = {
      {"not HTTP at all", {.raw = "\x01\x7f garbage\r\n\r\n{not json"}},
      {"endless garbage", {.stream_bytes = kTwoGB, .raw = "garbage without end "}},
      {"endless header lines", {.raw = endless_headers}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsFake fake({c.answer});
    fake.TrustForThisProcess();
    Request req;
    req.url = fake.url("/junk");
    CappedRun run = RunInCappedChild(kChildHeadroom, [&] { return Outcome(req); });
    // Either libcurl's own limits or ours end it; never an answer.
    EXPECT_TRUE(run.result == "http error" || run.result.starts_with("too large: Answer headers"))
        << run.result;
    // The body limit does not cover header data, so this holds the growth under 64 MiB for these
    // rows as well.
    EXPECT_LT(run.peak_growth_kib, 64 * 1024);
  }
}

// An exception raised inside a libcurl callback (here: memory running out
// while the body grows) must not unwind through libcurl's C frames: the
// transfer stops and the same exception reaches the caller of Send.
TEST(HttpClientHostile, ExceptionsInsideCallbacksReachTheCallerAfterTheTransfer) {
#if defined(__SANITIZE_ADDRESS__)
  // GCC announces AddressSanitizer with this macro, Clang through __has_feature. The latter sits
  // in a nested #if because a compiler without it could not parse the call in a combined
  // condition.
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out";
#endif
#endif
  HttpsFake fake(std::vector<FakeAnswer>{{.stream_bytes = kTwoGB}});
  fake.TrustForThisProcess();
  Request req;
  req.url = fake.url("/big");
  // Switches the body limit off in practice, so the 2 GiB stream runs into the child's 256 MiB
  // allowance and an allocation fails while the body grows.
  req.max_body = SIZE_MAX;
  req.timeout = 30;
  CappedRun run = RunInCappedChild(size_t{256} << 20, [&] {
    std::string first;
    try {
      Send(req);
      first = "answer";
    } catch (const std::bad_alloc&) {
      first = "bad_alloc";
    }
    // The client is still usable afterwards.
    req.max_body = kServiceMaxBody;
    // The second request runs in the same child under the same allowance, so it can reach its 8
    // MiB limit only if the failed transfer gave its memory back and left the client working.
    return first + ", then " + Outcome(req);
  });
  EXPECT_EQ(run.result,
            "bad_alloc, then too large: Answer body larger than the limit of 8 MiB; transfer "
            "stopped");
}

}  // namespace
}  // namespace quenby::http
