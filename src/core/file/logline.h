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
// are tab, line feed and carriage return, so the file stays text for grep,
// editors and terminals whatever a damaged save file or a plugin put in a
// line. Every other C0 control character (U+0000-U+001F) and DEL (U+007F),
// and every byte that is not part of valid UTF-8, is written as \x{hh}, the
// byte in two lower-case hex digits; a C1 control character (U+0080-U+009F,
// U+009B being a terminal's control sequence introducer) as \u{hh}, the
// code point's two lower-case hex digits. Both forms begin and end with
// characters that no token has (backslash, brace), so they never join the
// characters around them into a longer run (tokenprotect::IsTokenShapeChar),
// and no \uXXXX escape can be read in them. Text without such characters
// is returned as it is, and the result is written so again unchanged.
std::string LogFileText(std::string_view text);
// LogFileText(text) appended to `out`.
void AppendLogFileText(std::string& out, std::string_view text);

}  // namespace quenby::logline
