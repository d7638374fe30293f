#pragma once
// The file log's line format, shared by the store's log functions (which
// format a batch) and the file log itself (which adds its own "Warn" line
// about dropped lines). Knows nothing of either.
#include <string>
#include <string_view>

namespace quenby::logline {

inline constexpr std::string_view LogTemplate = "{timestamp:<28} {level:<8} {message}\n";

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time (".ffffff" left out when the
// microseconds are zero).
std::string LogTimestamp(double wallSeconds);
// One line of LogTemplate: timestamp padded to 28, level padded to 8, the
// message as LogFileText writes it.
std::string FormatLogLine(std::string_view timestamp, std::string_view level,
                          std::string_view message);

// `text` as the log file holds it: UTF-8 text whose only control characters
// are tab, line feed and carriage return, so the file stays text for grep
// and editors whatever a damaged save file or a plugin put in a line. Every
// other control character (U+0000-U+001F, U+007F) and every byte that is not
// part of valid UTF-8 is written as \x{hh} (two lower-case hex digits).
// The form begins and ends with characters that no token has (backslash,
// brace), so it never joins the characters around it into a longer run
// (tokenprotect::IsTokenShapeChar), and reading \u escapes cannot start in
// it. The text is returned as it is when nothing needs writing so.
std::string LogFileText(std::string_view text);

}  // namespace quenby::logline
