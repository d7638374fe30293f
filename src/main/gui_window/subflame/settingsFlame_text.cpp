// The pure text rules of the settings pages (see settingsFlame.h).
#include <charconv>
#include <cmath>
#include <cstdio>

#include "main/gui_window/subflame/settingsFlame.h"

namespace quenby::settingsFlame {
namespace {

// Nine hours are 32400 seconds. The offset is added to a time when formatting and taken off the
// limits below, so both sides must use this one constant.
constexpr std::int64_t kJtcOffset = 9 * 3600;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm); exact for every year we accept, no overflow in 64 bits.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, which puts the leap day last: 2000-02-29 belongs to year
  // 1999.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is first moved down by 399; this keeps yoe
  // within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0 and 1 January gives 306. The -3 wraps when
  // converted to unsigned, but the sum is still right for months above 2.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

// Inverse of DaysFromCivil: it shifts to the same March-based count and undoes each step.
constexpr Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1
  // = 145999 gives year 399, where a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The UTC seconds whose UTC+9 time is the first and last second of the
// years 1 and 9999.
constexpr std::int64_t kMinSeconds = DaysFromCivil(1, 1, 1) * 86400 - kJtcOffset;
// Works out to 253402300799 - 32400 = 253402268399.
constexpr std::int64_t kMaxSeconds = DaysFromCivil(9999, 12, 31) * 86400 + 86399 - kJtcOffset;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string CutByCharacters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    // Tested only where a new character begins, so the last kept character has all its bytes. With
    // count 3, "ab", a four-byte emoji and "cd" are cut at byte 6; count 0 gives an empty string.
    if (seen == count) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

std::optional<std::string> FormatJtcTime(std::int64_t seconds) {
  // Must come before the addition, which could overflow near the ends of the 64-bit range. It also
  // keeps the year to four digits.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  const std::int64_t local = seconds + kJtcOffset;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Times before 1970 leave a negative remainder: local -1 gives day 0 and rest -1, corrected to
  // day -1 and 86399, which is 23:59:59 of the day before.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const Civil c = CivilFromDays(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02d:%02d:%02d", static_cast<long long>(c.y),
                c.m, c.d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return std::string(buf);
}

std::optional<std::int64_t> ParseCreatedSeconds(std::string_view created) {
  while (!created.empty() && IsBlank(created.front())) created.remove_prefix(1);
  while (!created.empty() && IsBlank(created.back())) created.remove_suffix(1);
  // from_chars takes no leading '+'; a sign after it is still refused.
  if (!created.empty() && created.front() == '+') {
    created.remove_prefix(1);
    if (!created.empty() && (created.front() == '-' || created.front() == '+')) return std::nullopt;
  }
  if (created.empty()) return std::nullopt;
  double value = 0;
  const char* end = created.data() + created.size();
  auto [ptr, ec] = std::from_chars(created.data(), end, value);
  // The end check refuses trailing text such as "12abc". from_chars itself accepts "nan" and
  // "inf", so finiteness is tested separately.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  // A coarse check, one second wider at both ends because rounding is still to come. It keeps the
  // later cast within 64 bits; the exact limits are tested on the whole seconds.
  if (value < static_cast<double>(kMinSeconds) - 1 || value > static_cast<double>(kMaxSeconds) + 1)
    return std::nullopt;
  double whole = std::floor(value);
  // The clock keeps microseconds, rounded half to even: a fraction that
  // rounds up to a whole second moves to the next second.
  if (std::nearbyint((value - whole) * 1e6) >= 1e6) whole += 1;
  const auto secs = static_cast<std::int64_t>(whole);
  if (secs < kMinSeconds || secs > kMaxSeconds) return std::nullopt;
  return secs;
}

std::string ExpiryText(std::int64_t exp) {
  auto time = FormatJtcTime(exp);
  return "Expires: " + (time ? *time : std::string("--:--:--")) + " JTC";
}

std::string InstanceStatusText(std::string_view created, bool publishing) {
  std::optional<std::string> time;
  // A parsed value is already within FormatJtcTime's range, so the placeholder appears only when
  // parsing fails.
  if (auto secs = ParseCreatedSeconds(created)) time = FormatJtcTime(*secs);
  return "Create: " + (time ? *time : std::string("--:--:--")) + " JTC\n" +
         (publishing ? "status Public" : "status Private");
}

std::optional<std::string> ApiErrorForStatus(int status) {
  // Success is exactly 200; another 2xx status such as 201 still gives an error text.
  if (status == 200) return std::nullopt;
  if (status == 403) return std::string("Invalid Access Token");
  return "Faild API Access code:" + std::to_string(status);
}

}  // namespace quenby::settingsFlame
