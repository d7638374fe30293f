// The save file's JSON reader on any bytes. Beyond "no crash, no sanitizer
// report": whatever it accepts the writer can write, and what the writer
// wrote reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/file/savejson.h"
#include "util/utf8.h"

using namespace quenby;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Value v;
  try {
    v = savejson::Parse(text);
  } catch (const savejson::ParseError&) {
    return 0;
  }
  const std::string once = savejson::WritePretty(v);
  if (!util::IsValidUtf8(once)) std::abort();
  const std::string twice = savejson::WritePretty(savejson::Parse(once));
  if (once != twice) std::abort();
  (void)savejson::WriteSortedCompact(v);
  return 0;
}
