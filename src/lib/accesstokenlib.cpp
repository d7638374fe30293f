/*
 * Turns pasted text into an access token record: cut the token out, split it at its dots, decode
 * the segments and hand the claims to the record. DecodeAccessToken makes the cut and
 * decodeJWTToken the split, while DecodeObject and DecodeSegment undo the JSON and base64url
 * layers. A failing step returns nullopt, which its caller passes on; an exception from FromDict
 * is not caught here.
 */
#include "lib/accesstokenlib.h"

#include <sodium.h>

namespace quenby::accesstokenlib {
namespace {

// base64url with or without its "=" padding, as JWT segments come.
std::optional<std::string> DecodeSegment(std::string_view text) {
  size_t pad = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++pad;
  }
  // Padding must complete a group of four: "QQ==" passes with 2 + 2, "QQ=" is refused with 2 + 1.
  if (pad && (text.size() + pad) % 4 != 0) return std::nullopt;
  // A single left-over character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  // Four characters give three bytes. The extra 3 covers the rounding down and keeps the buffer
  // non-empty for empty text.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a bad character without failing, so `end` must also
  // be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::optional<Value> DecodeObject(std::string_view segment) {
  auto bytes = DecodeSegment(segment);
  if (!bytes) return std::nullopt;
  Value v = Value::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return std::nullopt;  // also a parse error (discarded)
  return v;
}

// Byte offset of the code point `count` code points after `pos`, or npos.
size_t AdvanceCodePoints(const std::string& s, size_t pos, int count) {
  while (count > 0 && pos < s.size()) {
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xc0) == 0x80) ++pos;
    --count;
  }
  return count == 0 ? pos : std::string::npos;
}

}  // namespace

std::optional<Value> decodeJWTToken(const std::string& encoded_jwt) {
  // A repeated call returns 1, which is no error.
  if (sodium_init() < 0) return std::nullopt;
  size_t last = encoded_jwt.rfind('.');
  if (last == std::string::npos) return std::nullopt;
  std::string_view jwt(encoded_jwt);
  std::string_view signing = jwt.substr(0, last);
  std::string_view signature = jwt.substr(last + 1);
  size_t first = signing.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto header = DecodeObject(signing.substr(0, first));
  if (!header) return std::nullopt;
  auto payload = DecodeObject(signing.substr(first + 1));
  if (!payload) return std::nullopt;
  if (!DecodeSegment(signature)) return std::nullopt;
  return payload;
}

std::optional<datamodel::AccessToken> DecodeAccessToken(
    const std::optional<std::string>& input_token) {
  if (!input_token) return std::nullopt;
  const std::string& text = *input_token;
  size_t n = text.find('n');
  if (n == std::string::npos) return std::nullopt;
  // The five include the "n" itself: in "Bearer n1234..." it sits at 7 and the token starts at 12.
  size_t start = AdvanceCodePoints(text, n, 5);
  std::string rest = start == std::string::npos ? std::string() : text.substr(start);
  auto claims = decodeJWTToken(rest);
  if (!claims || claims->empty()) return std::nullopt;
  return datamodel::AccessToken::FromDict(*claims);
}

}  // namespace quenby::accesstokenlib
