#pragma once
// Boxes and rows of the settings pages: the appearance-mode box, the access
// token row and the stream-instance row, plus the small text rules they
// share (UTC+9 "JTC" times, cutting by character, the load-error texts).
//
// Widgets are made and changed on the GUI thread only. The text helpers are
// pure and safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenby::settingsFlame {

// The first `count` characters (code points) of UTF-8 `text`; the whole text
// when it is shorter. Never cuts inside a multi-byte sequence.
std::string CutByCharacters(std::string_view text, std::size_t count);

// `seconds` since 1970-01-01 00:00 UTC shown at the fixed offset UTC+9 as
// "%Y-%m-%d %H:%M:%S" (no zone suffix), whatever the machine's time zone.
// Empty when the time falls outside the years 1 to 9999 at UTC+9.
std::optional<std::string> FormatJtcTime(std::int64_t seconds);

// Reads a stream instance's `created` text: a decimal number of seconds,
// fraction and exponent allowed, blanks around it ignored. Returns the whole
// seconds with the fraction dropped as the clock shows it (rounded to the
// microsecond first, then floored). Empty when the text is no finite number
// or the value is beyond the range FormatJtcTime can show.
std::optional<std::int64_t> ParseCreatedSeconds(std::string_view created);

// "Expires: <time> JTC"; a placeholder time when `exp` cannot be shown.
std::string ExpiryText(std::int64_t exp);

// The two lines of a stream-instance row's status label.
std::string InstanceStatusText(std::string_view created, bool publishing);

// The error text a user-information answer with `status` gives: none for
// 200, "Invalid Access Token" for 403, else "Faild API Access code:<status>".
std::optional<std::string> ApiErrorForStatus(int status);

// Shown when a load fails before its status could be judged or along the
// body's path.
inline constexpr const char* kLoadFailedText = "Faild Load User Infomation";

}  // namespace quenby::settingsFlame
