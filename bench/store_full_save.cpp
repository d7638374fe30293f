// The full save of a store of about 1 MB: our save-file text (layout, float
// forms) next to nlohmann::json::dump(4) of the same store, and the whole
// unthrottled save of Shutdown (snapshot, token protection, text, temp file,
// fsync, rename).
#include <benchmark/benchmark.h>

#include "core/file/savejson.h"
#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/file/tokenprotect.h"
#include "support/fake_clock.h"
#include "support/store_env.h"

namespace {

using namespace quenby;

// About 1 MB of save text: 13,000 plugin values of mixed kinds, two tokens.
Value MegabyteStore() {
  Value data = Value::object();
  Value& plugins = data["plugin_saves"];
  for (int i = 0; i < 13000; ++i) {
    std::string key = "key" + std::to_string(i) + "_Plugin";
    switch (i % 4) {
      case 0: plugins[key] = "some text value with 日本語 " + std::to_string(i * 7919); break;
      case 1: plugins[key] = i * 0.37; break;
      case 2: plugins[key] = Value::array({i, "x", true, nullptr}); break;
      default: plugins[key] = Value::object({{"a", i}, {"b", "nested text"}}); break;
    }
  }
  data["app_system"]["current_access_token"] = "n1234eyJtoken";
  data["app_system"]["access_token"] = Value::object({{"main", "n1234eyJtoken"}});
  return data;
}

void BM_OurSaveText(benchmark::State& state) {
  testing::StoreEnv env;
  Value data = MegabyteStore();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = savejson::WritePretty(data);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_OurSaveText)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  Value data = MegabyteStore();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = data.dump(4);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

void BM_ShutdownWrite(benchmark::State& state) {
  testing::StoreEnv env;
  testing::ScopedFakeClock clock;
  Value data = MegabyteStore();
  for (auto& [ns, members] : data.items())
    for (auto& [k, v] : members.items()) savemanager::SetValue(ns, k, v);
  for (auto _ : state) savemanager::Shutdown();  // snapshot, text, temp file, fsync, rename
}
BENCHMARK(BM_ShutdownWrite)->Unit(benchmark::kMillisecond);

void BM_ParseSaveText(benchmark::State& state) {
  std::string text = savejson::WritePretty(MegabyteStore());
  for (auto _ : state) benchmark::DoNotOptimize(savejson::Parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSaveText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
