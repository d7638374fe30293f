// A save file of any bytes read as the app reads it at start-up: UTF-8 or a
// legacy Windows code page decoded with iconv, then parsed. The decoded
// text must always be UTF-8.
#include <iconv.h>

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
  std::string decodedFrom;
  try {
    text = textfileio::ReadAppSaveData(&decodedFrom);
  } catch (const textfileio::FileError&) {
    return 0;
  }
  if (!util::IsValidUtf8(text)) std::abort();
  // Decoded as the file was read, piece by piece: the same text as the
  // whole file decoded at once.
  if (!decodedFrom.empty()) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    iconv_t cd = ::iconv_open("UTF-8", decodedFrom.c_str());
    std::string whole(raw.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(raw.data());
    size_t srcLeft = raw.size();
    char* dst = whole.data();
    size_t dstLeft = whole.size();
    const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || srcLeft != 0) std::abort();
    whole.resize(whole.size() - dstLeft);
    if (whole != text) std::abort();
  }
  try {
    (void)savejson::Parse(text);
  } catch (const savejson::ParseError&) {
  }
  return 0;
}
