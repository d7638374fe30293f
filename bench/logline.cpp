// The file log's line format (logline::FormatLogLine) on the lines the app
// and its plugins log: plain ASCII, text in Japanese, and lines holding
// control characters that are written as escapes. Every line logged to the
// day's file passes here, so its cost per byte is the logging's own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/file/logline.h"

namespace {

using namespace quenby;

enum Kind { kAscii, kJapanese, kControls };

// About 64 KiB of lines of one kind, 40 to 200 bytes each.
std::vector<std::string> Lines(Kind kind) {
  static const char* kAsciiParts[] = {"UploadError ", "Connection Faild ", "count reset ",
                                      "https://example.invalid/cb?state=1 ", "value=12345 "};
  static const char* kJapaneseParts[] = {"ねこ好き ", "星空のたぬき ", "配信を開始しました ",
                                         "Player_1234 ", "接続できません "};
  static const char* kControlParts[] = {"tab\there ", "bell\a ", "esc\x1b[0m ", "c1 \xC2\x9B ",
                                        "plain words "};
  std::vector<std::string> lines;
  size_t total = 0;
  unsigned seed = 7;
  while (total < (64u << 10)) {
    std::string line;
    const size_t want = 40 + (seed = seed * 1103515245 + 12345) % 160;
    while (line.size() < want) {
      seed = seed * 1103515245 + 12345;
      const unsigned pick = (seed >> 8) % 5;
      line += kind == kAscii      ? kAsciiParts[pick]
              : kind == kJapanese ? kJapaneseParts[pick]
                                  : kControlParts[pick];
    }
    total += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_FormatLogLine(benchmark::State& state) {
  const std::vector<std::string> lines = Lines(static_cast<Kind>(state.range(0)));
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state)
    for (const auto& l : lines)
      benchmark::DoNotOptimize(logline::FormatLogLine("2026-12-17 16:00:00.250000", "Log", l));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FormatLogLine)->ArgName("kind")->Arg(kAscii)->Arg(kJapanese)->Arg(kControls);

}  // namespace

BENCHMARK_MAIN();
