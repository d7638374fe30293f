// A plugin flooding SendTolvane for 12 s while streaming, with the engine
// in-process against the loopback HTTPS fake of the service: the uploader
// loop ticks every interval and its senders post every batch. Reports the
// resident size before, at its peak, and once the last batch is sent and
// two more intervals have passed. Goals: peak under 300 MB, end within
// 50 MB of the start. Argument: messages per second the plugin keeps to
// (0: as fast as it can; the faster SendTolvane is, the more data a second
// of flooding makes).
//
//   build/bench_plugin_flood [--benchmark_counters_tabular=true]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/file/savemanager.h"
#include "core/pyembed.h"
#include "main/uploader.h"
#include "support/https_fake.h"
#include "support/plugin_sandbox.h"
#include "support/temp_app_dir.h"

namespace py = pybind11;
using namespace quenby;

namespace {

constexpr double kFloodSeconds = 12;

double ResidentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// One engine per process: the loop thread starts once.
struct Engine {
  Engine() {
    fake.TrustForThisProcess();
    fake.SetRecordBodies(false);
    savemanager::SetValue("app_system", "servicehost", fake.host());
    savemanager::SetValue("app_system", "upload_target_instance_id", "bench-instance");
    savemanager::SetValue("app_system", "current_access_token", "n1234bench");
    pyembed::Start();
    uploader::InitUploader();
    uploader::StartTolvaneUploader();
    uploader::StartUploader();
  }
  testing::TempAppDir dir;
  testing::HttpsFake fake{{{.status = 200, .body = "{}"}}};
};

void BM_FloodWhileStreaming(benchmark::State& state) {
  static Engine* engine = new Engine;
  testing::HttpsFake& fake = engine->fake;
  const size_t before = fake.requests().size();
  static testing::PluginSandbox* plugin = nullptr;
  if (!plugin) {
    pyembed::GilAcquire gil;
    plugin = new testing::PluginSandbox("Flood");  // kept: holds Python objects
    py::exec(R"(
import time
def flood(seconds, rate, send=pluginHelper.SendTolvane):
    start = time.monotonic()
    end = start + seconds
    i = 0
    while time.monotonic() < end:
        for _ in range(1000):
            send('score', i, 1)
            i += 1
        if rate:
            ahead = start + i / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
    return i
)",
             plugin->globals);
  }

  for (auto _ : state) {
    const double start = ResidentMB();
    std::atomic<bool> flooding{true};
    double peak = start;
    std::thread sampler([&] {
      while (flooding) {
        peak = std::max(peak, ResidentMB());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    long sent = 0;
    std::thread pluginThread([&] {
      pyembed::GilAcquire gil;
      sent = plugin->globals["flood"](kFloodSeconds, state.range(0)).cast<long>();
    });
    pluginThread.join();
    // The buffer goes out at the next tick; wait for it and its sender.
    const uint64_t ticks = uploader::TickCountForTesting();
    while (uploader::TickCountForTesting() < ticks + 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uploader::WaitForSendersForTesting();
    flooding = false;
    sampler.join();
    peak = std::max(peak, ResidentMB());
    const double end = ResidentMB();
    size_t bytes = 0;
    auto reqs = fake.requests();
    for (size_t i = before; i < reqs.size(); ++i) bytes += reqs[i].body_length;
    state.counters["start_MB"] = start;
    state.counters["peak_MB"] = peak;
    state.counters["end_MB"] = end;
    state.counters["end_over_start_MB"] = end - start;
    state.counters["messages"] = sent;
    state.counters["msgs_per_s"] = sent / kFloodSeconds;
    state.counters["uploaded_MB"] = bytes / 1e6;
  }
}

}  // namespace

BENCHMARK(BM_FloodWhileStreaming)
    ->Arg(0)
    ->Arg(250000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
