#include "core/file/logline.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quenby::logline {
namespace {

bool IsKeptControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// The length of the well-formed UTF-8 sequence at the start of `t` (1-4),
// or 0 when there is none: a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, or a sequence cut short.
size_t Utf8SequenceLength(std::string_view t) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (t.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// Whether the byte at the start of `t` begins what LogFileText rewrites.
bool NeedsEscape(std::string_view t) {
  const unsigned char c = static_cast<unsigned char>(t[0]);
  if (c < 0x20) return !IsKeptControl(c);
  if (c == 0x7F) return true;
  return c >= 0x80 && Utf8SequenceLength(t) == 0;
}

}  // namespace

std::string LogFileText(std::string_view text) {
  std::string out;
  size_t done = 0;  // text before this is in `out`
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {  // the common case first
      ++i;
      continue;
    }
    if (!NeedsEscape(text.substr(i))) {
      i += c < 0x80 ? 1 : Utf8SequenceLength(text.substr(i));
      continue;
    }
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.substr(done, i - done));
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x{";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    out += '}';
    done = ++i;
  }
  if (done == 0) return std::string(text);
  out.append(text.substr(done));
  return out;
}

std::string LogTimestamp(double wallSeconds) {
  long long us = std::llround(wallSeconds * 1e6);
  long long secs = us / 1000000;
  long long micros = us % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --secs;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[48];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out(buf, n);
  if (micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", micros);
    out += buf;
  }
  return out;
}

std::string FormatLogLine(std::string_view timestamp, std::string_view level,
                          std::string_view message) {
  std::string line(timestamp);
  if (line.size() < 28) line.append(28 - line.size(), ' ');
  line += ' ';
  line += level;
  if (level.size() < 8) line.append(8 - level.size(), ' ');
  line += ' ';
  line += LogFileText(message);
  line += '\n';
  return line;
}

}  // namespace quenby::logline
