// What a plugin that saves in a loop gets done while the save file cannot
// be written, next to the same loop on a writable folder: SaveValue calls
// per second, side by side. Goal: on a failing folder at least half the
// writable rate. A failing save is owed and tried again every 2 s or so, so
// a change meanwhile must not pay for a write that fails.
//
// The real clock and the real store: the throttle writes at most every
// 0.1 s, the store's background thread makes the held-back and owed writes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/pyembed.h"
#include "support/plugin_sandbox.h"

namespace py = pybind11;
using namespace quenby;

namespace {

constexpr int kCallsPerIteration = 1000;

struct World {
  World() {
    char tmpl[] = "/tmp/bench_plugin_save_failingXXXXXX";
    textfileio::SetAppPathForTesting(mkdtemp(tmpl));
    savemanager::SetValue("plugin_saves", "seed", 0);  // the save file exists
    pyembed::Start();
    pyembed::GilAcquire gil;
    plugin = new testing::PluginSandbox("Bench");
    py::exec(R"(
def save(n, f=pluginHelper.SaveValue):
    for i in range(n):
        f('count', i)
)",
             plugin->globals);
  }
  testing::PluginSandbox* plugin;  // kept for the process (holds Python objects)
};

World& GetWorld() {
  static World* w = new World();
  return *w;
}

void FullDisk(std::string_view step) {
  if (step == "write")
    throw textfileio::FileError("cannot write: No space left on device", textfileio::SAVE_PATH(),
                                "No space left on device");
}

// Gives the store `keys` other plugin values beside the loop's one.
void FillStore(int keys) {
  static int filled = 0;
  for (; filled < keys; ++filled)
    savemanager::SetValue("plugin_saves", "other" + std::to_string(filled) + "_Bench",
                          "a value of another plugin");
}

// `disk`: "writable", "read-only" (the save file without write permission)
// or "full" (every write of the save's temporary file fails). The argument:
// how many other values the store holds.
void BM_SaveValue(benchmark::State& state, const std::string& disk) {
  World& w = GetWorld();
  FillStore(static_cast<int>(state.range(0)));
  const std::filesystem::path save = textfileio::SAVE_PATH();
  ::chmod(save.c_str(), disk == "read-only" ? 0400 : 0600);
  textfileio::SetSaveFaultForTesting(disk == "full" ? FullDisk
                                                    : std::function<void(std::string_view)>());
  {
    pyembed::GilAcquire gil;
    py::object f = w.plugin->globals["save"];
    f(10);  // a failing folder's spell has begun before the timing
    for (auto _ : state) f(kCallsPerIteration);
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  ::chmod(save.c_str(), 0600);
  textfileio::SetSaveFaultForTesting(nullptr);
}

}  // namespace

// Store sizes in rising order: the store only grows.
BENCHMARK_CAPTURE(BM_SaveValue, writable, std::string("writable"))
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_SaveValue, read_only_save_file, std::string("read-only"))
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_SaveValue, full_disk, std::string("full"))
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_SaveValue, writable_big_store, std::string("writable"))
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_SaveValue, read_only_save_file_big_store, std::string("read-only"))
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(BM_SaveValue, full_disk_big_store, std::string("full"))
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2);

BENCHMARK_MAIN();
