// The dump's masking as the log gets it (tokenprotect::RedactTokensForLog:
// the masking, the log file's escapes, the runs once more) on damaged save
// files made to be slow: texts that hold the token name or other pieces the
// masking looks at over and over, from 128 KB to 4 MB. Every pass is meant to be
// linear in the text's length, so the time per byte stays flat from the
// smallest size to the largest (BigO is reported as well). "before" runs the
// masking as it was (tests/support/tokenredact_reference.h) on the smaller
// sizes only: its slow shapes took seconds there already.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/file/mask/secretshape.h"
#include "core/file/tokenprotect.h"
#include "support/token_runs.h"
#include "support/tokenredact_reference.h"

namespace {

using namespace quenby;

// `head`, then `unit` repeated up to `bytes`, then `tail`.
std::string Repeat(std::string_view head, std::string_view unit, size_t bytes,
                   std::string_view tail = "") {
  std::string out(head);
  out.reserve(bytes + unit.size() + tail.size());
  while (out.size() + unit.size() + tail.size() <= bytes) out += unit;
  out += tail;
  return out;
}

enum Shape {
  kNameWord,       // "access_token=" over and over, one word in an unclosed text
  kCallbackUrl,    // a plugin value holding an OAuth callback URL's fragment again and again
  kNameWordUtf16,  // the first, saved as UTF-16
  kEscapedNames,   // the name spelled with a \u escape, then '='
  kQuoteMix,       // access_token:" and access_token:' by turns, texts never closed
  kListRun,        // access_token:[ over and over, nothing closed
  kObjectRun,      // access_token:{"k": over and over
  kWebTokenRun,    // "eyJ." pieces and broken web tokens
  kBackslashNul,   // backslashes, NUL bytes and broken \u escapes
  kJunkBetween,    // name, junk, an escaped colon, junk, a quote: over and over, never closed
  kJunkList,       // access_token: and a control byte before '[', over and over
  kRestWords,      // a name, a doubled colon, words and texts, no ',' '}' or ']' anywhere
  kNearMix,        // names in many spellings, comments, short values, a member that ends the reach
  kMaskEveryTwo,   // short values in lists after names: a mask every two bytes
  kPluginSaves,    // plugins' keys, paths, addresses and random tokens, no name anywhere
  kOneLongRun,     // words joined by '_', one run the whole text long
};

std::string Text(Shape shape, size_t bytes) {
  switch (shape) {
    case kNameWord: return Repeat(R"({"app_system": {"x": ")", "access_token=", bytes);
    case kCallbackUrl:
      return Repeat(R"({"plugin_saves": {"cb": "https://example.invalid/cb#state=1)",
                    "&access_token=abc1&expires_in=3600&scope=read&access_token=abc2", bytes,
                    R"("}, )");
    case kNameWordUtf16:
      return testing::Utf16(Repeat(R"({"app_system": {"x": ")", "access_token=", bytes / 2), false);
    case kEscapedNames: return Repeat(R"({"x": ")", R"(access\u005Ftoken=)", bytes);
    case kQuoteMix:
      return Repeat("{", R"(access_token:"access_token:'access_token: "\"access_token:)", bytes);
    case kListRun: return Repeat("{", "access_token:[", bytes);
    case kObjectRun: return Repeat("{", R"(access_token:{"k": )", bytes);
    case kWebTokenRun: return Repeat(R"({"x": ")", "eyJ.eyJhbGci eyJeyJ.abc\\u002eeyJ,", bytes);
    case kBackslashNul: {
      static constexpr char kUnit[] = "\\\0\0\\u\0\0\x30\\\\\0access_token\\\0=";
      return Repeat(R"({"x": ")", std::string_view(kUnit, sizeof kUnit - 1), bytes);
    }
    case kJunkBetween:
      return Repeat("{", "\\\"access_token\\\"\x01\\u003a\x01\\\"\xC2\xA0\\u0022'", bytes);
    case kJunkList: return Repeat("{", "access_token:\x01[", bytes);
    case kRestWords: return Repeat("{", "access_token:: was \"set\" to 'x'\n", bytes);
    case kNearMix:
      return Repeat("{",
                    "\"AccessToken\": /* old, } */ \"Ab12\", acc\\u00adess\xE2\x80\x8BToken: "
                    "[[\"k\", \"Cd34\"]], \"upload_interval\": 5, ",
                    bytes);
    case kMaskEveryTwo: {
      std::string list = R"("access_token": [)";
      for (int i = 0; i < 240; ++i) list += "1,";
      return Repeat("{", list + "1], ", bytes);
    }
    case kPluginSaves:
      return Repeat(R"({"plugin_saves": {)",
                    R"("count_SampleCounter": 42, "playlist_path_MusicPlayer": )"
                    R"("/home/kenji/Music/list.m3u", "feed_NewsReader": )"
                    R"("https://u:pw@example.com/feed?page=2&key=k9", )"
                    R"("session_Bot": "q8Gd0zR1mA4kP2sVb7Xy_wN3hJ5tLc9eF6uI0oK1aE", )",
                    bytes);
    case kOneLongRun: return Repeat("{\"", "last_world_visited_", bytes);
  }
  return {};
}

template <std::string (*Mask)(std::string_view)>
void BM_Mask(benchmark::State& state) {
  const std::string text = Text(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(Mask(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
  // Flat across the sizes when the work is linear.
  state.counters["time_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The shape rule alone (secretshape::RandomPieces) on every run of 16 or
// more token characters of the text as its bytes stand, NUL bytes passed
// over: what judging each long run once costs.
void BM_ShapeRule(benchmark::State& state) {
  std::string text = Text(static_cast<Shape>(state.range(0)), state.range(1));
  const size_t bytes = text.size();
  std::erase(text, '\0');
  std::vector<std::string_view> runs;
  for (size_t i = 0; i < text.size();) {
    size_t e = i;
    while (e < text.size() && tokenprotect::IsTokenShapeChar(text[e])) ++e;
    if (e - i >= tokenprotect::kTokenShapeRun) runs.push_back(std::string_view(text).substr(i, e - i));
    i = e + 1;
  }
  std::vector<secretshape::Span> pieces;
  for (auto _ : state)
    for (std::string_view run : runs) {
      secretshape::RandomPieces(run, pieces);
      benchmark::DoNotOptimize(pieces.data());
    }
  state.counters["time_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string Now(std::string_view t) { return tokenprotect::RedactTokensForLog(t); }
std::string Before(std::string_view t) {
  return testing::redact_reference::ReferenceRedactTokens(t);
}

constexpr Shape kShapes[] = {kNameWord, kCallbackUrl, kNameWordUtf16, kEscapedNames, kQuoteMix,
                             kListRun,  kObjectRun,   kWebTokenRun,   kBackslashNul, kJunkBetween,
                             kJunkList, kRestWords,   kNearMix,       kMaskEveryTwo,
                             kPluginSaves, kOneLongRun};
const char* const kShapeNames[] = {
    "name_word", "callback_url", "name_word_utf16", "escaped_names", "quote_mix",
    "list_run",  "object_run",   "web_token_run",   "backslash_nul", "junk_between",
    "junk_list", "rest_words",   "near_mix",      "mask_every_two", "plugin_saves",
    "one_long_run"};

// One family per shape, so BigO is fitted to each shape on its own.
int Register() {
  for (Shape s : kShapes) {
    const std::string name = kShapeNames[s];
    benchmark::RegisterBenchmark(("now/" + name).c_str(), BM_Mask<Now>)
        ->ArgNames({"shape", "bytes"})
        ->ArgsProduct({{s}, benchmark::CreateRange(128 << 10, 4 << 20, 2)})
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark(("before/" + name).c_str(), BM_Mask<Before>)
        ->ArgNames({"shape", "bytes"})
        ->ArgsProduct({{s}, benchmark::CreateRange(128 << 10, 512 << 10, 2)})
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    // The shapes that hold runs of 16 or more.
    if (s == kNameWord || s == kCallbackUrl || s == kNameWordUtf16 || s == kEscapedNames ||
        s == kPluginSaves || s == kOneLongRun)
      benchmark::RegisterBenchmark(("shape_rule/" + name).c_str(), BM_ShapeRule)
          ->ArgNames({"shape", "bytes"})
          ->Args({s, 2 << 20})
          ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
