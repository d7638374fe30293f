#include "core/file/logline.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "util/utf8.h"

namespace quenby::logline {
namespace {

bool IsKeptControl(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

// What LogFileText writes for the text at t[i]: how many bytes it stands
// for, and the escape that replaces them (none: they stay as they are).
struct Piece {
  size_t bytes;
  enum { kAsIs, kByte, kC1 } form;
};

Piece PieceAt(std::string_view t, size_t i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x20) return {1, IsKeptControl(c) ? Piece::kAsIs : Piece::kByte};
  if (c == 0x7F) return {1, Piece::kByte};
  const size_t len = util::Utf8SequenceLength(t, i);
  if (len == 0) return {1, Piece::kByte};
  // U+0080-U+009F: C1 controls, which a terminal acts on (U+009B opens a
  // control sequence) as it does on the C0 ones.
  if (c == 0xC2 && static_cast<unsigned char>(t[i + 1]) < 0xA0) return {2, Piece::kC1};
  return {len, Piece::kAsIs};
}

}  // namespace

void AppendLogFileText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t done = 0;  // text before this is in `out`
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {  // the common case first
      ++i;
      continue;
    }
    const Piece piece = PieceAt(text, i);
    if (piece.form == Piece::kAsIs) {
      i += piece.bytes;
      continue;
    }
    out.append(text.substr(done, i - done));
    // \x{hh} a byte, \u{hh} a C1 character (its code point's low byte).
    const unsigned char v = static_cast<unsigned char>(text[i + piece.bytes - 1]);
    out += piece.form == Piece::kByte ? "\\x{" : "\\u{";
    out += kHex[v >> 4];
    out += kHex[v & 15];
    out += '}';
    done = i += piece.bytes;
  }
  out.append(text.substr(done));
}

std::string LogFileText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogFileText(out, text);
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
  line.reserve(line.size() + message.size() + 1);
  AppendLogFileText(line, message);
  line += '\n';
  return line;
}

}  // namespace quenby::logline
