/*
 * Checks the decoding with tokens built on the spot: B64 encodes one segment, Jwt joins three of
 * them, and the tests put a prefix such as "n1234" in front for the cut to remove. The signature
 * is arbitrary text, which works because decoding asks no more of it than valid base64url.
 */
#include "lib/accesstokenlib.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace quenby::accesstokenlib {
namespace {

std::string B64(const std::string& bytes, bool pad = false) {
  // Sized for the padded variant, the longer of the two, including the terminating NUL. The resize
  // below drops the NUL and any unused bytes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(),
                    pad ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Jwt(const std::string& payload,
                const std::string& header = R"({"alg":"HS256","typ":"JWT"})",
                const std::string& sig = "signed-with-some-key", bool pad = false) {
  return B64(header, pad) + "." + B64(payload, pad) + "." + B64(sig, pad);
}

const std::string kClaims =
    R"({"id":"tok1","user":"alice","userhash":"h4sh","exp":1,"cre":1700000000,"scope":"cast","iss":"x"})";

TEST(AccessTokenLib, DecodeAccessTokenTable) {
  struct Case {
    const char* name;
    std::optional<std::string> input;
    bool decodes;
  };
  std::string jwt = Jwt(kClaims);
  // In the code point case, "n" is at byte 2 and four three-byte characters follow, so the cut
  // falls at byte 2 + 1 + 12 = 15. The bare token fails because its encoded header already
  // contains an "n", and the cut lands inside that header. The case with two segments has a single
  // dot, which is used up splitting off the signature and leaves none between header and payload.
  std::vector<Case> cases = {
      {"null", std::nullopt, false},
      {"empty", std::string(), false},
      {"no lower-case n", std::string("TOKEN: ") + "NOT HERE", false},
      {"upper-case N does not count", "N1234" + jwt, false},
      {"prefix up to the cut", "n1234" + jwt, true},
      {"cut counts code points", "\xc3\xb1n\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac" + jwt,
       true},
      {"example: n at 7, decoding from 12", "Bearer n1234" + jwt, true},
      {"fewer than five characters after n", "abn12", false},
      {"nothing after the cut", "abn1234", false},
      {"bare token is cut inside itself", jwt, false},
      {"padded segments", "n1234" + Jwt(kClaims, R"({"alg":"none"})", "s", true), true},
      {"payload is an array", "n1234" + Jwt("[1,2]"), false},
      {"header is not an object", "n1234" + Jwt(kClaims, "\"x\""), false},
      {"payload not JSON", "n1234" + Jwt("{oops"), false},
      {"bad base64url", "n1234" + jwt.substr(0, 5) + "*" + jwt.substr(6), false},
      {"bad signature segment", "n1234" + jwt.substr(0, jwt.rfind('.')) + ".a$b", false},
      {"two segments", "n1234" + B64("{}") + "." + B64(kClaims), false},
      {"empty claims", "n1234" + Jwt("{}"), false},
  };
  for (const auto& c : cases) {
    auto token = DecodeAccessToken(c.input);
    EXPECT_EQ(token.has_value(), c.decodes) << c.name;
    if (token && c.decodes) {
      EXPECT_EQ(token->id, "tok1") << c.name;
      EXPECT_EQ(token->user, "alice");
      EXPECT_EQ(token->userhash, "h4sh");
      EXPECT_EQ(token->exp, 1);  // expired long ago: still decoded
      EXPECT_EQ(token->cre, 1700000000);
      EXPECT_EQ(token->scope, "cast");
    }
  }
}

TEST(AccessTokenLib, ClaimsOutsideTheRecordAreDroppedAndMissingOnesDefault) {
  // Neither claim belongs to the record, but the claims object is not empty, so decoding succeeds
  // and the fields keep their defaults.
  auto token = DecodeAccessToken("n1234" + Jwt(R"({"sub":"s","aud":"a"})"));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->id, "");
  EXPECT_EQ(token->user, "");
  EXPECT_EQ(token->exp, 0);
  EXPECT_EQ(token->cre, 0);
  EXPECT_EQ(token->scope, "");
}

TEST(AccessTokenLib, ClaimsOfTheWrongKindReachTheCaller) {
  // The token itself decodes; it is the conversion to the record that throws, so a caller must
  // handle this besides nullopt.
  EXPECT_THROW(DecodeAccessToken("n1234" + Jwt(R"({"exp":"soon"})")), datamodel::ValidationError);
  EXPECT_THROW(DecodeAccessToken("n1234" + Jwt(R"({"id":[1]})")), datamodel::ValidationError);
}

TEST(AccessTokenLib, DecodeJwtReturnsThePayloadWithoutCheckingIt) {
  // An empty signature segment decodes to zero bytes and is accepted. The dump below also shows
  // that the order of the claims is kept.
  auto claims =
      decodeJWTToken(Jwt(R"({"exp":1,"nbf":99999999999,"b":[true]})", R"({"alg":"RS512"})", ""));
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->dump(), R"({"exp":1,"nbf":99999999999,"b":[true]})");
  EXPECT_FALSE(decodeJWTToken("").has_value());
  EXPECT_FALSE(decodeJWTToken("a.b").has_value());
  // The header "{}" is accepted as an object; the payload fails because its bytes are not JSON.
  EXPECT_FALSE(decodeJWTToken(B64("{}") + "." + B64(std::string("\xff\xfe")) + ".").has_value());
}

}  // namespace
}  // namespace quenby::accesstokenlib
