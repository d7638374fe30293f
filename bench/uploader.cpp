// Upload throughput and the cost of adding a message while a large batch is
// on its way. Runs against the loopback HTTPS fake of the service.
//
//   build/bench_uploader --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/file/savemanager.h"
#include "core/quenby_api.h"
#include "main/uploader.h"
#include "platform/httpclient.h"
#include "support/https_fake.h"
#include "support/temp_app_dir.h"

namespace {

using namespace quenby;

Value Message(int i) {
  return Value{{"namespace", "BenchPlugin"},
               {"eventspace", "LocalApp@1a2b3c4d"},
               {"eventkey", "event" + std::to_string(i % 16)},
               {"value", i * 0.5},
               {"redundantmode", false},
               {"spacehash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
               {"eventhash", "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"}};
}

uploader::Batch MakeBatch(int n) {
  uploader::Batch b;
  const int per_bucket = std::max(1, n / 20);  // one interval: 20 buckets of 0.05 s
  for (int i = 0; i < n; ++i) {
    if (i % per_bucket == 0)
      b.buckets.push_back({uploader::BucketKey(1765432100.0 + 0.05 * b.buckets.size()), {}});
    b.buckets.back().second.push_back(Message(i));
  }
  return b;
}

// One fake service and data root for the whole run.
struct Service {
  Service() {
    fake.TrustForThisProcess();
    fake.SetRecordBodies(false);
    savemanager::SetValue("app_system", "servicehost", fake.host());
    savemanager::SetValue("app_system", "upload_target_instance_id", "bench-instance");
    savemanager::SetValue("app_system", "current_access_token", "n1234bench");
  }
  testing::TempAppDir dir;
  testing::HttpsFake fake{{{.status = 200, .body = "{}"}}};
};

Service& TheService() {
  static Service* s = new Service;
  return *s;
}

void BM_EncodeBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uploader::Batch b = MakeBatch(n);
    state.ResumeTiming();
    // What a sender does: the messages are text already; the body is
    // assembled around them.
    std::string body = std::move(b).EncodeBody();
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["msgs_per_s"] =
      benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["body_MB"] = bytes / 1e6;
}
BENCHMARK(BM_EncodeBatch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Encode and POST one batch, as a sender thread does.
void BM_UploadBatch(benchmark::State& state) {
  Service& svc = TheService();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    uploader::Batch batch = MakeBatch(n);
    state.ResumeTiming();
    std::string body = std::move(batch).EncodeBody();
    auto resp = quenby_api::SetTolvaneInstanceBody(body);
    if (!resp || resp->status != 200) state.SkipWithError("upload failed");
  }
  (void)svc;
  state.counters["msgs_per_s"] =
      benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UploadBatch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// AddTolvaneMessage from a plugin thread, with and without a large batch
// being encoded and posted by a sender at the same time (range(0) = its
// size, 0 = none). The buffer lock is never held across that work, so the
// adds should cost the same either way. Each add is timed alone (the message
// is built before the clock starts, and encoded to its text inside the
// call); mean, 99th percentile and worst. The worst also holds whatever
// preemption the machine's load gives the thread.
void BM_AddTolvaneMessage(benchmark::State& state) {
  Service& svc = TheService();
  (void)svc;
  const int n = static_cast<int>(state.range(0));
  static bool started = [] {
    uploader::InitUploader();
    uploader::StartUploader();
    return true;
  }();
  (void)started;
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    uploader::Batch batch = MakeBatch(n);
    state.ResumeTiming();
    std::atomic<bool> done{n == 0};
    std::thread sender;
    if (n) {
      sender = std::thread([&] {
        uploader::QuenbyServerUploderThread(std::move(batch));
        done = true;
      });
    }
    int i = 0;
    while (!done || (n == 0 && i < 20000)) {
      Value m = Message(i++);
      auto t0 = std::chrono::steady_clock::now();
      uploader::AddTolvaneMessage(std::move(m));
      us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      // A busy plugin, not a flood: the buffer is not drained here.
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      if (n == 0 && i >= 20000) break;
    }
    if (sender.joinable()) sender.join();
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  state.counters["adds"] = us.size();
  state.counters["add_mean_us"] = us.empty() ? 0 : sum / us.size();
  state.counters["add_p99_us"] = us.empty() ? 0 : us[us.size() * 99 / 100];
  state.counters["add_max_us"] = us.empty() ? 0 : us.back();
}
BENCHMARK(BM_AddTolvaneMessage)
    ->Arg(0)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
