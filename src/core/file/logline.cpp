#include "core/file/logline.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quenby::logline {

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
  line += message;
  line += '\n';
  return line;
}

}  // namespace quenby::logline
