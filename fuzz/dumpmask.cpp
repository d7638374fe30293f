// The damaged save file's dump masking (tokenprotect::RedactTokens) on any
// bytes. Beyond "no crash, no sanitizer report": no run of 16 or more
// token-shaped characters survives (read as the bytes stand, or with escapes
// decoded, NUL bytes between its characters or not) unless it is a member
// name of the save file; and a shorter token written plainly as the text of
// an access_token member never survives, whatever surrounds it. The same
// holds for the dump as the log file holds it (RedactTokensForLog), which
// is text: no control byte but tab, line feed and carriage return, and
// valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/log_text.h"
#include "../tests/support/token_runs.h"
#include "core/file/logline.h"
#include "core/file/tokenprotect.h"

using namespace quenby;

namespace {

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t Count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = tokenprotect::RedactTokens(text);
  if (!testing::LongTokenRuns(masked).empty()) std::abort();
  const std::string logged = tokenprotect::RedactTokensForLog(text);
  if (!testing::LogTextFault(logged).empty()) std::abort();
  if (!testing::LongTokenRuns(logged).empty()) std::abort();
  if (logline::LogFileText(logged) != logged) std::abort();  // the log line writes it as it is
  // Every `access_token": "<12 or more letters or digits>"`: a token that
  // stands nowhere else in the input must be gone from the output.
  constexpr std::string_view kHead = "access_token\": \"";
  for (size_t at = text.find(kHead); at != std::string_view::npos; at = text.find(kHead, at + 1)) {
    size_t b = at + kHead.size();
    size_t e = b;
    while (e < text.size() && IsAlnum(text[e])) ++e;
    if (e - b < 12 || e >= text.size() || text[e] != '"') continue;
    std::string_view token = text.substr(b, e - b);
    if (Count(text, token) == 1 && masked.find(token) != std::string::npos) std::abort();
  }
  return 0;
}
