#pragma once
// One row of the log panel (guiLogModel) and the colour of each log type.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenby::logFrame {

// Background pair (light, dark) for a log type; nothing for an unknown type,
// whose row then has no fill of its own ("transparent").
std::optional<std::pair<std::string, std::string>> LogModelColor(const std::string& logtype);

// Bounds on what one row shows. A Tk window larger than about 32,767 pixels
// ends the process with an X error, and 50 rows of a few thousand lines, or
// one line of a megabyte, get there. The entry itself is never changed.
constexpr std::size_t kMaxRowLines = 20;
constexpr std::size_t kMaxLineChars = 300;  // code points

// The label text of a row: `loglines` joined with "\n", where every line
// (also lines inside a text that holds "\n") is cut after kMaxLineChars code
// points with "…" appended, and after kMaxRowLines lines a last line "…"
// stands for the rest. UTF-8 sequences are never split.
std::string BoundLogRowText(const std::vector<std::string>& loglines);

}  // namespace quenby::logFrame
