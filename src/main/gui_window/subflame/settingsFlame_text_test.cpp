// Table tests of the settings pages' text rules; no display needed.
#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "main/gui_window/subflame/settingsFlame.h"

namespace quenby::settingsFlame {
namespace {

// The cases cover text shorter than, equal to and longer than the count, with characters of one,
// three and four bytes.
TEST(CutByCharacters, CountsCodePointsNotBytes) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"", 15, ""},
      {"short", 15, "short"},
      {"eyJhbGciOiJIUzI1NiJ9.abc", 15, "eyJhbGciOiJIUzI"},
      {"exactly15chars!", 15, "exactly15chars!"},
      {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 2, "\xE3\x81\x82\xE3\x81\x84"},  // あいう
      {"ab\xF0\x9F\x98\x80"
       "cd",
       3, "ab\xF0\x9F\x98\x80"},  // emoji is one character
      {"ab\xF0\x9F\x98\x80"
       "cd",
       2, "ab"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutByCharacters(c.in, c.n), c.want) << c.in;
  std::string desc45;
  for (int i = 0; i < 45; ++i) desc45 += "\xC3\xA9";  // é, two bytes each
  // Thirty characters of two bytes each make 60 bytes; a cut by bytes would leave 30.
  EXPECT_EQ(CutByCharacters(desc45, 30).size(), 60u);
}

// Each expected text is the UTC time plus nine hours; -32400 is therefore midnight at the start of
// 1970-01-01.
TEST(FormatJtcTime, FixedNineHoursAheadOfUtc) {
  struct Case {
    std::int64_t secs;
    const char* want;
  } cases[] = {
      {0, "1970-01-01 09:00:00"},
      {-1, "1970-01-01 08:59:59"},
      {-32400, "1970-01-01 00:00:00"},
      {1700000000, "2023-11-15 07:13:20"},
      {951782400, "2000-02-29 09:00:00"},     // leap day
      {253402268399, "9999-12-31 23:59:59"},  // last second shown
      {-62135629200, "0001-01-01 00:00:00"},  // first second shown
  };
  for (const auto& c : cases) {
    auto got = FormatJtcTime(c.secs);
    // Stops the test here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << c.secs;
    EXPECT_EQ(*got, c.want) << c.secs;
  }
  // One second past either limit must be refused, and so must the 64-bit extremes, where adding
  // the offset first would overflow.
  for (std::int64_t bad :
       {std::int64_t{253402268400}, std::int64_t{-62135629201},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        std::int64_t{1700000000000}})  // milliseconds by mistake
    EXPECT_FALSE(FormatJtcTime(bad).has_value()) << bad;
}

TEST(FormatJtcTime, SameUnderAnyMachineTimeZone) {
  for (const char* tz : {"UTC", "America/Los_Angeles", "Asia/Kolkata"}) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the new TZ at once. A formatter relying on local time would then
    // show 05:30:00 for Asia/Kolkata instead of 09:00:00.
    tzset();
    EXPECT_EQ(ExpiryText(0), "Expires: 1970-01-01 09:00:00 JTC") << tz;
  }
}

TEST(ExpiryText, PlaceholderWhenUnshowable) {
  EXPECT_EQ(ExpiryText(1700000000), "Expires: 2023-11-15 07:13:20 JTC");
  // The same moment in milliseconds lies far beyond year 9999, so it gives the placeholder rather
  // than a wrong date.
  EXPECT_EQ(ExpiryText(1700000000000), "Expires: --:--:-- JTC");
}

TEST(ParseCreatedSeconds, DecimalTextWithFraction) {
  struct Case {
    const char* in;
    // Empty means the text must be refused, which keeps a failure distinct from a valid 0.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"0.75", 0},
      {"1700000000.999", 1700000000},
      {"1700000000.9999996", 1700000001},  // rounds to the next microsecond second
      {"-0.5", -1},
      {" 12 ", 12},
      {"+12", 12},
      {"1e3", 1000},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"+-1", std::nullopt},
      {"1e300", std::nullopt},
      {"-1e300", std::nullopt},
  };
  // "-0.5" shows that the fraction is floored, not cut toward zero: it gives -1. "+-1" must fail
  // although "+12" passes, because only one sign is allowed.
  for (const auto& c : cases) EXPECT_EQ(ParseCreatedSeconds(c.in), c.want) << c.in;
}

TEST(InstanceStatusText, TwoLines) {
  EXPECT_EQ(InstanceStatusText("0", true), "Create: 1970-01-01 09:00:00 JTC\nstatus Public");
  // 0.75 floors to second 0, so the time equals that of the line above and only the status
  // differs.
  EXPECT_EQ(InstanceStatusText("0.75", false), "Create: 1970-01-01 09:00:00 JTC\nstatus Private");
  // An unreadable time replaces only the clock part; the publishing line is still shown.
  EXPECT_EQ(InstanceStatusText("yesterday", true), "Create: --:--:-- JTC\nstatus Public");
}

TEST(ApiErrorForStatus, StatusToText) {
  EXPECT_FALSE(ApiErrorForStatus(200).has_value());
  // An empty optional never equals a text, so this checks both that an error exists and what it
  // says.
  EXPECT_EQ(ApiErrorForStatus(403), "Invalid Access Token");
  EXPECT_EQ(ApiErrorForStatus(500), "Faild API Access code:500");
  EXPECT_EQ(ApiErrorForStatus(201), "Faild API Access code:201");
}

}  // namespace
}  // namespace quenby::settingsFlame
