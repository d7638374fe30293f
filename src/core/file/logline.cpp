#include "core/file/logline.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "util/utf8.h"

namespace quenby::logline {
namespace {

bool IsKeptControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Whether the byte t[i] begins what LogFileText rewrites.
bool NeedsEscape(std::string_view t, size_t i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x20) return !IsKeptControl(c);
  if (c == 0x7F) return true;
  return c >= 0x80 && util::Utf8SequenceLength(t, i) == 0;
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
    if (!NeedsEscape(text, i)) {
      i += c < 0x80 ? 1 : util::Utf8SequenceLength(text, i);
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
