#include "main/gui_window/subflame/streamStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quenby::streamStatus {
namespace {

TEST(StreamTimeFormat, Table) {
  const struct {
    long long t;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},          {1, "00:00:01"},          {59, "00:00:59"},
      {60, "00:01:00"},         {3599, "00:59:59"},       {3600, "01:00:00"},
      {3661, "01:01:01"},       {86399, "23:59:59"},      {360000, "100:00:00"},
      {-1, "-1:59:59"},         {-60, "-1:59:00"},        {-3600, "-1:00:00"},
      {-3601, "-2:59:59"},      {-36000, "-10:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStreamTime(c.t), c.text) << c.t;
}

TEST(StreamTimeFormat, ExtremesDoNotOverflow) {
  // Only the shape matters here: no crash, three parts, valid remainders.
  const auto maxText = FormatStreamTime(std::numeric_limits<long long>::max());
  const auto minText = FormatStreamTime(std::numeric_limits<long long>::min());
  EXPECT_EQ(maxText.substr(maxText.size() - 6), ":30:07");
  EXPECT_EQ(minText.substr(minText.size() - 6), ":29:52");
}

TEST(StreamTimeFormat, FloorSecondsTable) {
  const struct {
    double in;
    long long out;
  } cases[] = {{0.0, 0},    {0.99, 0},       {1.0, 1},   {59.999, 59},
               {-0.001, -1}, {-1.0, -1},      {-1.5, -2}, {3661.2, 3661}};
  for (const auto& c : cases) EXPECT_EQ(FloorSeconds(c.in), c.out) << c.in;
  EXPECT_EQ(FloorSeconds(std::nan("")), 0);
  EXPECT_EQ(FloorSeconds(1e300), std::numeric_limits<long long>::max());
  EXPECT_EQ(FloorSeconds(-1e300), std::numeric_limits<long long>::min());
}

}  // namespace
}  // namespace quenby::streamStatus
