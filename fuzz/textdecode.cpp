// A save file of any bytes read as the app reads it at start-up: UTF-8, UTF-8
// with its bad sequences made U+FFFD, or a legacy Windows code page decoded
// with iconv, then parsed. The decoded text must always be UTF-8.
#include <iconv.h>

#include <algorithm>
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
  textfileio::SaveFileReading reading;
  try {
    text = textfileio::ReadAppSaveData(&reading);
  } catch (const textfileio::FileError&) {
    return 0;
  }
  if (!util::IsValidUtf8(text)) std::abort();
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  if (reading.encoding == "UTF-8") {
    // Every whole character stays, in order, and only bad bytes became
    // U+FFFD: the same as reading each bad byte on its own as one, once
    // runs of U+FFFD are taken as one.
    auto collapse = [](std::string_view s) {
      std::string out;
      for (size_t i = 0; i < s.size();) {
        const bool mark = s.substr(i, 3) == "\xEF\xBF\xBD";
        if (!mark || out.size() < 3 || out.compare(out.size() - 3, 3, "\xEF\xBF\xBD") != 0)
          out.append(s.substr(i, mark ? 3 : 1));
        i += mark ? 3 : 1;
      }
      return out;
    };
    std::string bytewise;
    for (size_t i = 0; i < raw.size();) {
      const size_t n = util::Utf8SequenceLength(raw, i);
      bytewise.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : raw.substr(i, n));
      i += std::max<size_t>(n, 1);
    }
    if (reading.replaced == 0 || collapse(text) != collapse(bytewise)) std::abort();
  } else if (!reading.encoding.empty()) {
    // Decoded as the file was read, piece by piece: the same text as the
    // whole file decoded at once.
    iconv_t cd = ::iconv_open("UTF-8", reading.encoding.c_str());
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
