// The parts of a web address that carry secrets, in a text and as a whole.
#include "core/file/mask/addressparts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/file/tokenprotect.h"

namespace quenby::addressparts {
namespace {

std::string Hidden(std::string_view text, bool whole) {
  std::string out;
  size_t at = 0;
  ForEachSecret(text, whole, [&](size_t b, size_t e) {
    ASSERT_GE(b, at) << "in order, never overlapping";
    ASSERT_LT(b, e);
    out.append(text.substr(at, b - at));
    out += "***";
    at = e;
  });
  out.append(text.substr(at));
  return out;
}

TEST(AddressParts, UserInfoAndQueryValuesInAText) {
  const struct {
    const char* text;
    const char* hidden;
  } cases[] = {
      {R"("u": "https://kenji:Q8nuwAYCY6@host.example/feed?page=2&key=IISj3bb564#top", 1)",
       R"("u": "https://***@host.example/feed?page=***&key=***#top", 1)"},
      {R"(see https://token@host.example and ftp://a:b@c/d;e)",
       R"(see https://***@host.example and ftp://***@c/d;e)"},
      {R"({"cb": "https:\/\/u:pw@h\/cb?state=1&code=abc"})",
       R"({"cb": "https:\/\/***@h\/cb?state=***&code=***"})"},
      {R"({"auth": "bot:Fb0EkjKWRE@irc.example:6667"})",
       R"({"auth": "***@irc.example:6667"})"},
      {R"(#access_token=Xy7Q&expires_in=3600 https://h/#access_token=Xy7Q&state=)",
       R"(#access_token=Xy7Q&expires_in=3600 https://h/#access_token=***&state=)"},
      // No secret: plain addresses, an e-mail address, a question in words.
      {R"({"feed": "https://example.com/feed/index.html", "mail": "kenji@example.com"})",
       R"({"feed": "https://example.com/feed/index.html", "mail": "kenji@example.com"})"},
      {R"(Really? x=1 and a:b is not @ all)", R"(Really? x=1 and a:b is not @ all)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Hidden(c.text, false), c.hidden) << c.text;
}

TEST(AddressParts, AWholeAddressWithOrWithoutAScheme) {
  const struct {
    const char* text;
    const char* hidden;
  } cases[] = {
      {"user:Q8nuwAYCY6@api.example", "***@api.example"},
      {"token@api.example:8443", "***@api.example:8443"},
      {"a@b@api.example/x", "***@api.example/x"},
      {"https://u:p@h/x?key=IISj3bb564&page=2", "https://***@h/x?key=***&page=***"},
      {"api.example/x?key=IISj3bb564", "api.example/x?key=***"},
      {"h/x@y", "h/x@y"},  // an '@' in the path is no user info
      {"api.example:8443", "api.example:8443"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hidden(c.text, true), c.hidden) << c.text;
}

// The dump and the service host's words use it.
TEST(AddressParts, TheDumpAndTheServiceHostHideThem) {
  EXPECT_EQ(tokenprotect::RedactTokens(R"({"plugin_saves": {"feed_P": "https://u:s3cr3tpw@h/f?key=k9Tq2)"),
            R"({"plugin_saves": {"feed_P": "https://***@h/f?key=***)");
  EXPECT_EQ(tokenprotect::RedactAddressForLog("user:Q8nuwAYCY6@host?key=IISj3bb564"),
            "***@host?key=***");
}

}  // namespace
}  // namespace quenby::addressparts
