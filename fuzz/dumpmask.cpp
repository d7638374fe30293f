// The damaged save file's dump masking (tokenprotect::RedactTokens) on any
// bytes. Beyond "no crash, no sanitizer report": no run of 16 or more
// token-shaped characters survives (read as the bytes stand, or with escapes
// decoded, NUL bytes between its characters or not) unless it is a member
// name of the save file; a shorter token written plainly as the text of
// an access_token member never survives, whatever surrounds it; and a short
// token (4 to 15 letters or digits) after a token name never survives
// whatever junk stands between them (colons and quotes, doubled or lost,
// blanks, control and NUL bytes, bytes beyond ASCII, and escapes of those). The same holds
// for the dump as the log file holds it (RedactTokensForLog), which is
// text: valid UTF-8 with no control character but tab, line feed and
// carriage return (no C1 control either); and so does the dump of the
// text's beginning that the log gets (DumpForLog), within its bound.
#include <cstddef>
#include <cstdint>
#include <cctype>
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

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A character that junk between a token name and its value may stand for.
bool IsJunkChar(unsigned v) {
  return v < 0x20 || v == ' ' || v == 0x7F || v >= 0x80 || v == '"' || v == '\'' || v == '\\';
}

enum class Junk { kJunk, kColon, kQuote, kOther };

// The unit of junk at t[i] (a byte or an escape of one), and its length.
Junk JunkAt(std::string_view t, size_t i, size_t* length) {
  *length = 1;
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c == '"' || c == '\'') return Junk::kQuote;
  if (c == ':' || c == '=') return Junk::kColon;
  if (c != '\\') return IsJunkChar(c) ? Junk::kJunk : Junk::kOther;
  if (i + 6 <= t.size() && t[i + 1] == 'u' && IsHex(t[i + 2]) && IsHex(t[i + 3]) &&
      IsHex(t[i + 4]) && IsHex(t[i + 5])) {
    *length = 6;
    const unsigned v =
        static_cast<unsigned>(std::stoul(std::string(t.substr(i + 2, 4)), nullptr, 16));
    if (v == ':' || v == '=') return Junk::kColon;
    return IsJunkChar(v) ? Junk::kJunk : Junk::kOther;
  }
  if (i + 1 < t.size() && std::string_view("\\nrtbf").find(t[i + 1]) != std::string_view::npos)
    *length = 2;
  return Junk::kJunk;
}

// The short token after the token name that ends at `i`, when only junk
// stands between (quotes, colons, blanks, control bytes, escapes of those;
// with no colon at all too, as long as something stands between), no
// brace or bracket, and the token neither longer (a token character after
// it) nor a short key (a ':' after it).
std::string_view ShortValueAfterName(std::string_view t, size_t i) {
  const size_t nameEnd = i;
  size_t length = 0;
  for (; i < t.size(); i += length)
    if (JunkAt(t, i, &length) == Junk::kOther) break;
  if (i == nameEnd) return {};
  // Right after a backslash, NUL bytes between or not, it is an escape as
  // the masking reads a text with its NUL bytes left out ("\\\0u003a").
  size_t before = i;
  while (before > nameEnd && t[before - 1] == '\0') --before;
  if (t[before - 1] == '\\') return {};
  size_t e = i;
  while (e < t.size() && IsAlnum(t[e])) ++e;
  if (e - i < 4 || e - i > 15) return {};
  const std::string_view word = t.substr(i, e - i);
  if (word == "null" || word == "true" || word == "false") return {};  // a value, not a token
  size_t after = e;
  while (after < t.size() && t[after] == '\0') ++after;
  if (after < t.size() && (tokenprotect::IsTokenShapeChar(t[after]) || t[after] == '\\')) return {};
  if (after < t.size() && (t[after] == '"' || t[after] == '\'')) ++after;
  while (after < t.size() &&
         (t[after] == ' ' || t[after] == '\t' || t[after] == '\n' || t[after] == '\r'))
    ++after;
  if (after < t.size() && t[after] == ':') return {};
  return word;
}

bool NameAt(std::string_view t, size_t k) {
  constexpr std::string_view kName = "access_token";
  if (k + kName.size() > t.size()) return false;
  for (size_t n = 0; n < kName.size(); ++n)
    if (std::tolower(static_cast<unsigned char>(t[k + n])) != kName[n]) return false;
  return true;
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
  // A short token after a name, whatever junk stands between.
  const std::string loggedBytes = testing::UnescapeLogText(logged);
  for (size_t k = 0; k + 12 <= text.size(); ++k) {
    if (!NameAt(text, k)) continue;
    const std::string_view token = ShortValueAfterName(text, k + 12);
    if (token.empty() || Count(text, token) != 1) continue;
    if (masked.find(token) != std::string::npos) std::abort();
    if (loggedBytes.find(token) != std::string::npos) std::abort();
    if (dumpBytes.find(token) != std::string::npos) std::abort();
  }
  return 0;
}
