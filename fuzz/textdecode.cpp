// A save file of any bytes read as the app reads it at start-up: UTF-8 or a
// legacy Windows code page decoded with iconv, then parsed. The decoded
// text must always be UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/file/savejson.h"
#include "core/file/textfileio.h"
#include "util/utf8.h"
#include "fuzz_support.h"

using namespace quenby;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::DataRoot();
  fuzzing::WriteFile(textfileio::SAVE_PATH(),
                     std::string_view(reinterpret_cast<const char*>(data), size));
  std::string text;
  try {
    text = textfileio::ReadAppSaveData();
  } catch (const textfileio::FileError&) {
    return 0;
  }
  if (!util::IsValidUtf8(text)) std::abort();
  try {
    (void)savejson::Parse(text);
  } catch (const savejson::ParseError&) {
  }
  return 0;
}
