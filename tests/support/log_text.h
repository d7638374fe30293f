#pragma once
// What the day's log file must be, read independently of the code that
// writes it: UTF-8 text whose only control characters are tab, line feed
// and carriage return (no other C0 control, no DEL, no C1 control). And the
// text a line stood for before the control bytes and broken UTF-8 in it
// were written as \x{hh}, and its C1 controls as \u{hh}.
#include <cstdint>
#include <string>
#include <string_view>

namespace quenby::testing {

// Empty when `text` is such text; else what is wrong and where.
inline std::string LogTextFault(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t c = byte(i);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
        return "control byte " + std::to_string(c) + " at " + std::to_string(i);
      ++i;
      continue;
    }
    // Decode one code point and check it is the shortest form of a scalar value.
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    uint32_t cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      ok = (byte(i + k) & 0xC0) == 0x80;
      cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) return "not UTF-8 at " + std::to_string(i);
    if (cp <= 0x9F) return "C1 control " + std::to_string(cp) + " at " + std::to_string(i);
    i += n;
  }
  return {};
}

// `text` with every \x{hh} turned back into the byte it stands for, and
// every \u{hh} into the UTF-8 of that C1 control.
inline std::string UnescapeLogText(std::string_view text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\\x{") == 0 && i + 6 <= text.size() && text[i + 5] == '}' &&
        hex(text[i + 3]) >= 0 && hex(text[i + 4]) >= 0) {
      out += static_cast<char>(hex(text[i + 3]) * 16 + hex(text[i + 4]));
      i += 5;
      continue;
    }
    if (text.compare(i, 3, "\\u{") == 0 && i + 6 <= text.size() && text[i + 5] == '}' &&
        (text[i + 3] == '8' || text[i + 3] == '9') && hex(text[i + 4]) >= 0) {
      out += '\xC2';
      out += static_cast<char>(0x80 + (text[i + 3] - '8') * 16 + hex(text[i + 4]));
      i += 5;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace quenby::testing
