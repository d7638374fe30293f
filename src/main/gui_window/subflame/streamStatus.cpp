#include "main/gui_window/subflame/streamStatus.h"

#include <cmath>
#include <limits>

namespace quenby::streamStatus {
namespace {

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

std::string Pad2(long long v) {
  std::string s = std::to_string(v);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return s;
}

}  // namespace

long long FloorSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double f = std::floor(seconds);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (f >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(f);
}

std::string FormatStreamTime(long long t) {
  const long long hours = FloorDiv(t, 3600);
  const long long minutes = FloorMod(FloorDiv(t, 60), 60);
  const long long seconds = FloorMod(t, 60);
  return Pad2(hours) + ":" + Pad2(minutes) + ":" + Pad2(seconds);
}

}  // namespace quenby::streamStatus
