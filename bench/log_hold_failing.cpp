// What a plugin that logs in a loop costs while the day's log file cannot
// be written: log batches per second with the hold full (about 4 MiB of
// lines waiting), next to the same loop on a writable folder. Each batch
// past the bound gives up the oldest held ones; that must cost what it
// gives up, not the whole hold.
//
// The real clock and the real store: the held lines are tried again about
// every 2 s, batches in between only join them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"

using namespace quenby;
namespace fs = std::filesystem;

namespace {

constexpr int kBatchesPerIteration = 100;

const fs::path& AppPath() {
  static const fs::path p = [] {
    char tmpl[] = "/tmp/bench_log_hold_failingXXXXXX";
    return fs::path(mkdtemp(tmpl));
  }();
  return p;
}

// A fresh data folder whose log folder is writable, or blocked by a file
// in its place.
void Setup(bool failing) {
  textfileio::SetAppPathForTesting(AppPath());
  const fs::path log = AppPath() / "QuenbyAppData" / "log";
  fs::remove_all(log);
  fs::create_directories(log.parent_path());
  if (failing) {
    if (std::FILE* f = std::fopen(log.c_str(), "w")) std::fclose(f);
  }
}

void BM_LogBatches(benchmark::State& state) {
  const bool failing = state.range(0) != 0;
  const std::string line(static_cast<size_t>(state.range(1)), 'x');
  Setup(failing);
  // Past the hold's bound first: every batch then gives up old ones.
  for (size_t held = 0; failing && held < (5u << 20); held += line.size())
    savemanager::TextLog({line});
  for (auto _ : state)
    for (int i = 0; i < kBatchesPerIteration; ++i) savemanager::TextLog({line});
  state.SetItemsProcessed(state.iterations() * kBatchesPerIteration);
  state.SetLabel(failing ? "log folder blocked, hold full" : "writable log folder");
}

}  // namespace

BENCHMARK(BM_LogBatches)
    ->ArgNames({"failing", "line_bytes"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
