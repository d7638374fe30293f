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

// What a byte that starts a UTF-8 sequence says of it: its length (2..4,
// 0 for a byte that starts none: ASCII, a continuation byte, C0, C1, F5..FF)
// and the range of the byte after it, which is where overlong forms,
// surrogates and code points past U+10FFFF show; the bytes after that are
// 0x80..0xBF.
struct Utf8Lead {
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};
inline Utf8Lead Utf8LeadOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c >= 0xE0 && c <= 0xEF)
    return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
  if (c >= 0xF0 && c <= 0xF4)
    return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

// Length (1..4) of the well-formed UTF-8 sequence starting at s[i], or 0 when
// the bytes there are not one. i must be below s.size(). Inline: the log
// reader and the JSON writer call it once per non-ASCII character.
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  const Utf8Lead lead = Utf8LeadOf(c);
  if (lead.len == 0 || lead.len > s.size() - i) return 0;
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  if (d < lead.lo || d > lead.hi) return 0;
  for (size_t k = 2; k < lead.len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return lead.len;
}

// True when all of s is well-formed UTF-8 (an empty text is).
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace quenby::util
