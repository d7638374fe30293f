// The damaged save file's dump masking (tokenprotect::RedactTokens) on any
// bytes. Beyond "no crash, no sanitizer report": no run of 16 or more
// token-shaped characters survives (read as the bytes stand, or with escapes
// decoded, NUL bytes between its characters or not) unless it is a member
// name of the save file; a shorter token written plainly as the text of
// an access_token member never survives, whatever surrounds it; and
// nothing of the value after a secret's name survives (runs of 4 or more
// letters and digits, of 2 or more characters beyond ASCII), in any
// spelling of the name (letter case, full-width letters, blanks of any
// kind, '_', '-', '.' or nothing between the words, escapes, NUL bytes,
// zero-width characters and soft hyphens inside it), whatever stands
// between (testing::RunsLeftNearNames). The
// same holds for the dump as the log file holds it (RedactTokensForLog),
// which is text: valid UTF-8 with no control character but tab, line feed
// and carriage return (no C1 control either); and so does the dump of the
// text's beginning that the log gets (DumpForLog), within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
  // The dump as the log gets it (DumpForLog): the log form of the text's
  // beginning, bounded, with the same promises.
  const std::vector<std::string> dump = tokenprotect::DumpForLog(text);
  if (dump[0].size() > std::min(tokenprotect::kDumpBytes, size + tokenprotect::kDumpSlack))
    std::abort();
  if (!testing::LogTextFault(dump[0]).empty()) std::abort();
  if (!testing::LongTokenRuns(dump[0]).empty()) std::abort();
  if (dump.size() == 1 && dump[0] != logged) std::abort();  // not cut: the whole text
  const std::string dumpBytes = testing::UnescapeLogText(dump[0]);
  // What stands near a token name, whatever stands between.
  if (!testing::RunsLeftNearNames(text, masked).empty()) std::abort();
  if (!testing::RunsLeftNearNames(text, testing::UnescapeLogText(logged)).empty()) std::abort();
  // The dump of the beginning it shows: what the cut line says is left out
  // is not shown, and the rule holds for the rest as a text of its own (a
  // word the cut ends may be a member name there).
  std::string_view shown = text;
  if (dump.size() == 2) {
    constexpr std::string_view kCut = "========== dump cut: the last ";
    if (dump[1].compare(0, kCut.size(), kCut) != 0) std::abort();
    shown = text.substr(0, size - std::stoul(dump[1].substr(kCut.size())));
  }
  if (!testing::RunsLeftNearNames(shown, dumpBytes).empty()) std::abort();
  return 0;
}
