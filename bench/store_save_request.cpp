// A save request on an unchanged store (what the main window does every
// 100 ms with its size) must not serialise the store: its cost should not
// grow with the store. Compare the 10-key and the 10,000-key rows.
#include <benchmark/benchmark.h>

#include "core/file/savemanager.h"
#include "support/fake_clock.h"
#include "support/store_env.h"

namespace {

using namespace quenby;

void FillStore(int keys, testing::FakeClock& clock) {
  for (int i = 0; i < keys; ++i)
    savemanager::SetValue("plugin_saves", "key" + std::to_string(i) + "_Plugin",
                          "value number " + std::to_string(i));
  clock.Advance(1);
  savemanager::SetValue("app_system", "app_window_size", "900x600");  // written once
}

void BM_SetValueUnchanged(benchmark::State& state) {
  testing::StoreEnv env;
  testing::ScopedFakeClock clock;
  FillStore(static_cast<int>(state.range(0)), *clock);
  for (auto _ : state) {
    clock->Advance(0.2);  // every request passes the 0.1 s window
    benchmark::DoNotOptimize(savemanager::SetValue("app_system", "app_window_size", "900x600"));
  }
}
BENCHMARK(BM_SetValueUnchanged)->Arg(10)->Arg(10000);

void BM_WriteDefaultUnchanged(benchmark::State& state) {
  testing::StoreEnv env;
  testing::ScopedFakeClock clock;
  FillStore(static_cast<int>(state.range(0)), *clock);
  for (auto _ : state) {
    clock->Advance(0.2);
    benchmark::DoNotOptimize(
        savemanager::GetValueAsWriteDefault("app_system", "app_window_size", "900x600"));
  }
}
BENCHMARK(BM_WriteDefaultUnchanged)->Arg(10)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
