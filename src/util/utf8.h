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
// the bytes there are not one. i must be below s.size().
size_t Utf8SequenceLength(std::string_view s, size_t i);

// True when all of s is well-formed UTF-8 (an empty text is).
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of code point cp (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace quenby::util
