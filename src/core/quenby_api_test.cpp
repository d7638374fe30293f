/*
 * Drives the service calls against a fake HTTPS server and checks the requests it recorded, the
 * results returned and the text printed or logged. The calls take host, instance id and token from
 * savemanager, so a test picks its outcome by the settings it stores first. A null token makes
 * GetTolvaneUserInfo throw, while missing upload settings, an unusable host, a batch that cannot
 * be encoded or a failed connection give an empty optional. An HTTP answer of whatever status
 * tested here counts as a result.
 */
#include "core/quenby_api.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/file/savemanager.h"
#include "core/logmanager.h"
#include "support/https_fake.h"
#include "support/temp_app_dir.h"

namespace quenby::quenby_api {
namespace {

using quenby::testing::FakeAnswer;
using quenby::testing::HttpsFake;

// Sent whole in the Authorization header, with the leading "n1234" still on it; other tests search
// the printed output for this text to show that it does not leak.
constexpr const char* kToken = "n1234secret.token.text";

// GoogleTest builds a new fixture for each test, so the recorded requests start empty and at(0) is
// the test's own first request.
class ServiceApi : public ::testing::Test {
 protected:
  void SetUp() override { fake_.TrustForThisProcess(); }
  // Writes all three settings, the host included. A test that needs another host must therefore
  // store it after this call, or it is overwritten with the fake's.
  void Configure(Value id = "abc", Value token = kToken) {
    savemanager::SetValue("app_system", "servicehost", fake_.host());
    savemanager::SetValue("app_system", "upload_target_instance_id", id);
    savemanager::SetValue("app_system", "current_access_token", token);
  }
  // Keeps the recorded order, so comparing the result checks the order of the headers as well as
  // their presence.
  static std::vector<std::string> Names(const quenby::testing::RecordedRequest& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.headers) out.push_back(k);
    return out;
  }
  size_t Warnings() {
    size_t n = 0;
    for (const auto& e : logmanager::CachedLogs()) n += e.logtype == "warn";
    return n;
  }

  quenby::testing::TempAppDir dir_;
  // One scripted answer is enough for tests that send several requests: the path test below gets a
  // result for all five of its uploads.
  HttpsFake fake_{{{.status = 200, .body = R"({"detail":{"body":{"tolvaneinstances":[]}}})"}}};
};

TEST_F(ServiceApi, UserInfoWithoutTokenRaisesAndSendsNothing) {
  savemanager::SetValue("app_system", "servicehost", fake_.host());
  EXPECT_THROW(GetTolvaneUserInfo(), InvalidAccessToken);
  // The fallback "absent" would come back if the key were missing. Null shows that the refused
  // call left the key stored with a null value.
  EXPECT_TRUE(savemanager::GetValue("app_system", "current_access_token", "absent").is_null());
  try {
    GetTolvaneUserInfo();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "InvalidAccessToken");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ServiceApi, UserInfoRequest) {
  Configure();
  ::testing::internal::CaptureStdout();
  auto resp = GetTolvaneUserInfo();
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(resp.has_value());
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(Value::parse(resp->body)["detail"]["body"]["tolvaneinstances"], Value::array());
  // The two GET calls print this status line on success; the upload prints nothing, as
  // UploadRequest checks.
  EXPECT_EQ(out, "status=200\n");
  auto r = fake_.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/user/info");
  EXPECT_EQ(Names(r), (std::vector<std::string>{"Host", "Accept", "Accept-Encoding", "Connection",
                                                "User-Agent", "Authorization"}));
  EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ServiceApi, EmptyTokenTextIsStillSent) {
  Configure("abc", "");
  auto resp = GetTolvaneUserInfo();
  ASSERT_TRUE(resp.has_value());
  ASSERT_EQ(fake_.requests().size(), 1u);
}

TEST_F(ServiceApi, UploadRequest) {
  Configure();
  // A braced pair that starts with a string becomes an object member, so this is an object whose
  // key "100.05" holds an array of one object. The expected body below shows the same nesting.
  Value batch = {{"100.05", {{{"namespace", "p"}, {"value", "ü"}}}}};
  ::testing::internal::CaptureStdout();
  auto resp = SetTolvaneInstanceData(batch);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(resp.has_value());
  auto r = fake_.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/tolvane/instance/set/abc");
  EXPECT_EQ(r.body, R"({"timeline_data":{"100.05":[{"namespace":"p","value":"ü"}]}})");
  EXPECT_EQ(Names(r), (std::vector<std::string>{"Host", "Accept", "Accept-Encoding", "Connection",
                                                "User-Agent", "Content-Type", "Authorization",
                                                "Content-Length"}));
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Without an argument the batch is an empty object, not null, and the request still goes out.
  SetTolvaneInstanceData();
  EXPECT_EQ(fake_.requests().at(1).body, R"({"timeline_data":{}})");
}

TEST_F(ServiceApi, InstanceIdIsOnePathSegment) {
  struct Case {
    Value id;
    std::string path;
  };
  // Letters, digits and "-", "_", ".", "~" pass unchanged, while other characters become %XX: "x
  // y%" turns into "x%20y%25". An id of ".." is encoded although dots are otherwise kept, since a
  // plain ".." segment means the parent path. A numeric id is sent as its decimal text.
  std::vector<Case> cases = {
      {"3f2a-bc_9.x~", "/api/tolvane/instance/set/3f2a-bc_9.x~"},
      {"a/b?c#d", "/api/tolvane/instance/set/a%2Fb%3Fc%23d"},
      {"..", "/api/tolvane/instance/set/%2E%2E"},
      {"x y%", "/api/tolvane/instance/set/x%20y%25"},
      {42, "/api/tolvane/instance/set/42"},
  };
  // The index serves both lists because each case sends exactly one request. ASSERT_TRUE ends the
  // test at the first upload without a result, before the two can drift apart.
  for (size_t i = 0; i < cases.size(); ++i) {
    Configure(cases[i].id);
    ASSERT_TRUE(SetTolvaneInstanceData().has_value());
    EXPECT_EQ(fake_.requests().at(i).path, cases[i].path);
  }
}

TEST_F(ServiceApi, UploadWithoutSettingsWarnsOnce) {
  EXPECT_FALSE(SetTolvaneInstanceData().has_value());
  auto logs = logmanager::CachedLogs();
  // Id and token are both unset here, yet there is one warning, about the id: it is checked first
  // and the call stops there.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].logtype, "warn");
  EXPECT_EQ(logs[0].LineTexts(),
            (std::vector<std::string>{"TolvaneUploader", "TargetInstanceId not set"}));
  // Both keys now exist with null.
  EXPECT_TRUE(savemanager::GetValue("app_system", "upload_target_instance_id", 1).is_null());
  // The fallback is 1, so null means the key is stored. The token was thus read even though the
  // call stopped at the id.
  EXPECT_TRUE(savemanager::GetValue("app_system", "current_access_token", 1).is_null());
  // For the upload a token counts as unset not just when null: 0, false and empty containers give
  // the same warning. The id is valid in this loop, so the check gets as far as the token.
  for (Value unset : {Value(""), Value(0), Value(false), Value::array(), Value::object()}) {
    Configure("abc", unset);
    EXPECT_FALSE(SetTolvaneInstanceData().has_value());
    EXPECT_EQ(logmanager::CachedLogs().back().LineTexts(),
              (std::vector<std::string>{"TolvaneUploader", "AccessToken not set"}));
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ServiceApi, ErrorStatusesAndRedirectsAreResults) {
  Configure();
  for (int status : {500, 301, 404}) {
    FakeAnswer a{.status = status, .body = "x"};
    if (status == 301) a.headers = {{"Location", fake_.url("/moved")}};
    // Replaces the answers but keeps the recorded requests, which is why the count at the end
    // covers all three rounds.
    fake_.SetScript({a});
    size_t before = logmanager::CachedLogs().size();
    auto resp = SetTolvaneInstanceData();
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->status, status);
    // An error status adds no log entry; the caller has to look at resp->status to notice it.
    EXPECT_EQ(logmanager::CachedLogs().size(), before);
  }
  EXPECT_EQ(fake_.requests().size(), 3u);  // the 301 target was not requested
}

TEST_F(ServiceApi, UnencodableBatchSendsNothing) {
  // With all settings valid, encoding the batch is the one step left that can fail. JSON has no
  // form for NaN, so the call prints the reason and stops before connecting.
  Configure();
  ::testing::internal::CaptureStdout();
  auto resp = SetTolvaneInstanceData(Value{{"1.0", {{{"value", NAN}}}}});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(resp.has_value());
  EXPECT_EQ(out, "Out of range float values are not JSON compliant\n");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ServiceApi, InstanceDataRequest) {
  ::testing::internal::CaptureStdout();
  // Unlike the upload, which logs a warning for the same missing settings, this call gives no sign
  // beyond the empty result.
  EXPECT_FALSE(GetTolvaneInstanceData().has_value());  // silently
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(logmanager::CachedLogs().empty());
  Configure("inst-1");
  ::testing::internal::CaptureStdout();
  auto resp = GetTolvaneInstanceData();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "status=200\n");
  ASSERT_TRUE(resp.has_value());
  auto r = fake_.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/tolvane/instance/get/inst-1");
  EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(ServiceApi, HostThatIsNotHostPortMakesNoRequest) {
  // Each entry breaks the host[:port] form in its own way, for example with a path, a query, user
  // info, a scheme, a space, a port above 65535 or a colon with no port after it.
  for (const char* host : {"evil.example/x?", "user@evil.example", "127.0.0.1:1/", "h#frag", "",
                           "127.0.0.1:99999", "https://127.0.0.1", "a b", "127.0.0.1:"}) {
    Configure();
    // Must follow Configure, which has just stored the fake's valid host.
    savemanager::SetValue("app_system", "servicehost", host);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(SetTolvaneInstanceData().has_value()) << host;
    EXPECT_FALSE(GetTolvaneInstanceData().has_value()) << host;
    EXPECT_FALSE(GetTolvaneUserInfo().has_value()) << host;
    std::string out = ::testing::internal::GetCapturedStdout();
    // The capture spans all three calls, so this asks for at least one message among them, while
    // the token must be missing from the output of all three.
    EXPECT_NE(out.find("Invalid servicehost"), std::string::npos) << host;
    EXPECT_EQ(out.find(kToken), std::string::npos);
  }
  for (const char* host :
       {"localhost", "api.tolvane.example:8443", "127.0.0.1", "[::1]:443", "a-b.c"})
    EXPECT_TRUE(IsValidServiceHost(host)) << host;
  // The host comes from the save file: said masked as the damaged file's
  // dump masks text, and as it stands otherwise.
  for (const auto& [host, said] : std::vector<std::pair<std::string, std::string>>{
           {"h/Xy7Qk2Lm9WAb12Cd34Ef56Gh78Ij90Kl12", "***"},
           {"h?access_token: Xy7Q", "h?access_token: ***"},
           {"user:Q8nuwAYCY6@api.tolvane.example", "***@api.tolvane.example"},
           {"api.tolvane.example/v1?key=IISj3bb564&page=2", "api.tolvane.example/v1?key=***&page=***"},
           {"a b", "a b"}}) {
    Configure();
    savemanager::SetValue("app_system", "servicehost", host);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(SetTolvaneInstanceData().has_value());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Compares the whole output, so the message appears once and nothing else is printed. For
    // "h?access_token: Xy7Q" the line quotes "h?access_token: ***".
    EXPECT_EQ(out, "Invalid servicehost: " + said + " (expected host[:port]); no request sent\n");
  }
}

TEST_F(ServiceApi, BuiltInHostIsUsedAndNeverStored) {
  // "servicehost" is left unset on purpose, so the call falls back to kDefaultServiceHost.
  savemanager::SetValue("app_system", "upload_target_instance_id", "abc");
  savemanager::SetValue("app_system", "current_access_token", kToken);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(GetTolvaneInstanceData().has_value());  // the built-in host does not resolve here
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(kDefaultServiceHost), std::string::npos);
  EXPECT_EQ(out.find(kToken), std::string::npos);
  // Getting the fallback back shows that the key is still missing: the built-in host was used
  // without being written to the settings.
  EXPECT_EQ(savemanager::GetValue("app_system", "servicehost", "absent"), "absent");
}

TEST_F(ServiceApi, TlsFailureIsNoAnswerAndNeverShowsTheToken) {
  // A second server beside the fixture's. The setting is pointed at it after Configure, which
  // would otherwise put fake_ back as the host.
  HttpsFake wrong({}, HttpsFake::Mode::kWrongCa);
  Configure();
  savemanager::SetValue("app_system", "servicehost", wrong.host());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SetTolvaneInstanceData().has_value());
  EXPECT_FALSE(GetTolvaneUserInfo().has_value());
  std::string out = ::testing::internal::GetCapturedStdout();
  // The failure is reported on standard output, but without the token, and without a status line
  // because no HTTP answer arrived.
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.find(kToken), std::string::npos);
  EXPECT_EQ(out.find("status="), std::string::npos);
}

}  // namespace
}  // namespace quenby::quenby_api
