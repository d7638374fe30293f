// The damaged save file's dump masking (tokenprotect::RedactTokens) on any
// bytes. Beyond "no crash, no sanitizer report": no run of 16 or more
// token-shaped characters that plainly looks random survives (read as the
// bytes stand, or with escapes decoded, NUL bytes between its characters or
// not: testing::LongTokenRuns); a run of 16 to 64 characters drawn at
// random (a generator seeded by the input) from the base64, base64url or
// hex alphabets, with and without digits, in one letter case or both, is
// hidden where it stands in the input; an identifier made of common words
// (two to four, joined by _ - . / or camelCase, chosen by the input) is
// shown; a shorter token written plainly as the text of
// an access_token member never survives, whatever surrounds it; and
// nothing of the value after a secret's name survives (runs of 4 or more
// letters and digits, of 2 or more characters beyond ASCII), in any
// spelling of the name (letter case, full-width letters, katakana
// half-width, composed or decomposed (NFD) or mixed, blanks of any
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
#include <iterator>
#include <random>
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


// A run drawn at random from one of the alphabets secrets are written in,
// by a generator the input seeds: the input chooses the seed, never the
// characters.
std::string RandomRun(std::string_view input) {
  uint64_t seed = 1469598103934665603ull;  // FNV-1a
  for (char c : input) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::mt19937_64 random(seed);
  static const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                           digits = "0123456789";
  static const std::string alphabets[] = {
      lower + upper + digits + "+/", lower + upper + digits + "-_", lower + upper + digits,
      lower + upper + "-_",          lower + upper,                 lower + digits + "-_",
      upper + digits + "-_",         lower + digits,                upper + digits,
      lower + "-_",                  upper + "-_",                  lower,
      upper,                         "0123456789abcdef",            "0123456789ABCDEF",
      "abcdef",                      "ABCDEF"};
  const std::string& alphabet = alphabets[random() % std::size(alphabets)];
  std::string run(16 + random() % 49, ' ');
  for (char& c : run) c = alphabet[random() % alphabet.size()];
  return run;
}

// Two to four common words, joined as identifiers join them; the input's
// bytes choose.
std::string WordsRun(std::string_view input) {
  static const char* const kWords[] = {
      "count", "name",   "last",    "first",   "world",  "time",   "date",   "path",
      "file",  "list",   "user",    "home",    "music",  "player", "sample", "counter",
      "plugin", "window", "size",   "color",   "value",  "level",  "volume", "message",
      "image", "friend", "display", "enabled", "theme",  "mode",   "score",  "total",
      "start", "stream", "title",   "channel", "chat",   "song",   "note",   "target",
      "upload", "retry", "server",  "client",  "update", "status", "photo",  "screen"};
  auto byte = [&](size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : 0u; };
  const size_t n = 2 + byte(0) % 3;
  const unsigned style = byte(1) % 7;
  std::string run;
  for (size_t i = 0; i < n; ++i) {
    std::string w = kWords[byte(2 + i) % std::size(kWords)];
    const bool capital = style == 5 || (style == 4 && i > 0) || (style == 6 && i + 1 == n);
    if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    const char* joins[] = {"_", "-", ".", "/", "", "", "_"};
    if (i > 0 || style == 3) run += style == 6 && i + 1 == n ? "_" : joins[style];
    run += w;
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Both halves of the shape rule, in a plugin's value where no name stands.
  {
    const std::string random = RandomRun(text);
    if (tokenprotect::RedactTokens(R"({"plugin_saves": {"k_P": ")" + random + R"("}})")
            .find(random) != std::string::npos)
      std::abort();
    const std::string words = WordsRun(text);
    const std::string saved = R"({"plugin_saves": {")" + words + R"(": 1, "k": ")" + words + R"("}})";
    if (words.size() >= tokenprotect::kTokenShapeRun &&
        tokenprotect::RedactTokens(saved) != saved)
      std::abort();
  }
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
  if (dump.size() == 1 && dump[0] != logged) std::abort();  // not cut: the whole text
  // What stands near a token name, whatever stands between.
  if (!testing::RunsLeftNearNames(text, masked).empty()) std::abort();
  if (!testing::RunsLeftNearNames(text, testing::UnescapeLogText(logged)).empty()) std::abort();
  // A dump that is not cut is that log form, checked above: its checks would
  // give the same answers again.
  if (dump.size() == 1) return 0;
  if (!testing::LongTokenRuns(dump[0]).empty()) std::abort();
  const std::string dumpBytes = testing::UnescapeLogText(dump[0]);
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
