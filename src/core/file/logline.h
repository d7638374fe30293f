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
// One line of LogTemplate: timestamp padded to 28, level padded to 8.
std::string FormatLogLine(std::string_view timestamp, std::string_view level,
                          std::string_view message);

}  // namespace quenby::logline
