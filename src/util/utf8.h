#pragma once
// Well-formed UTF-8: the one check used by the save file reader and the HTTP
// body writer and reader, so that both accept and reject the same bytes.
// Overlong forms, surrogates (U+D800..U+DFFF) and code points above U+10FFFF
// are not well-formed.
//
// Pure functions; thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenby::util {

// Length (1..4) of the well-formed UTF-8 sequence starting at s[i], or 0 when
// the bytes there are not one. i must be below s.size(). Inline: the log
// reader and the JSON writer call it once per non-ASCII character.
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // The lead byte gives the length and the range of the second byte, which
  // is where overlong forms, surrogates and code points past U+10FFFF show.
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0)
      lo = 0xA0;
    else if (c == 0xED)
      hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0)
      lo = 0x90;
    else if (c == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  if (len > s.size() - i) return 0;
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  if (d < lo || d > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

// True when all of s is well-formed UTF-8 (an empty text is).
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace quenby::util
