#pragma once
// Console lines: one text and a line end on standard output, written whole
// even when several threads print at once, and flushed at once so progress
// lines show up in order with those of other components.
#include <string_view>

namespace quenby::console {

// Thread-safe; never throws (a closed standard output is ignored).
void PrintLine(std::string_view text);

}  // namespace quenby::console
