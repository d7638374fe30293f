/*
 * Checks the two pure time helpers, FormatStreamTime and FloorSeconds, by tables and at the limits
 * of long long, without making a widget or reading a clock.
 */
#include "main/gui_window/subflame/streamStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quenby::streamStatus {
namespace {

// Below zero only the hours carry the sign: -1 floors to hour -1, leaving 59 minutes and 59
// seconds. "-1" already fills two characters, so no zero is added.
TEST(StreamTimeFormat, Table) {
  const struct {
    long long t;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},       {1, "00:00:01"},       {59, "00:00:59"},   {60, "00:01:00"},
      {3599, "00:59:59"},    {3600, "01:00:00"},    {3661, "01:01:01"}, {86399, "23:59:59"},
      {360000, "100:00:00"}, {-1, "-1:59:59"},      {-60, "-1:59:00"},  {-3600, "-1:00:00"},
      {-3601, "-2:59:59"},   {-36000, "-10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStreamTime(c.t), c.text) << c.t;
}

TEST(StreamTimeFormat, ExtremesDoNotOverflow) {
  // The whole texts, from floor division done by hand rather than by the
  // code under test:
  //   2^63 - 1 = 2562047788015215 * 3600 + 1807 (1807 s = 30 min 7 s)
  //   -2^63    = -2562047788015216 * 3600 + 1792 (1792 s = 29 min 52 s)
  EXPECT_EQ(FormatStreamTime(std::numeric_limits<long long>::max()), "2562047788015215:30:07");
  EXPECT_EQ(FormatStreamTime(std::numeric_limits<long long>::min()), "-2562047788015216:29:52");
  // One second above the minimum moves only the seconds, from 52 to 53.
  EXPECT_EQ(FormatStreamTime(std::numeric_limits<long long>::min() + 1), "-2562047788015216:29:53");
}

TEST(StreamTimeFormat, FloorSecondsTable) {
  const struct {
    double in;
    long long out;
  } cases[] = {{0.0, 0},     {0.99, 0},  {1.0, 1},   {59.999, 59},
               {-0.001, -1}, {-1.0, -1}, {-1.5, -2}, {3661.2, 3661}};
  // -0.001 must give -1, where a plain cast would give 0.
  for (const auto& c : cases) EXPECT_EQ(FloorSeconds(c.in), c.out) << c.in;
  EXPECT_EQ(FloorSeconds(std::nan("")), 0);
  // Converting a double this large to long long is undefined in C++, so the clamp must come before
  // the cast.
  EXPECT_EQ(FloorSeconds(1e300), std::numeric_limits<long long>::max());
  EXPECT_EQ(FloorSeconds(-1e300), std::numeric_limits<long long>::min());
}

}  // namespace
}  // namespace quenby::streamStatus
