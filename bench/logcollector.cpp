// The VRChat log collector on a 200 MB log: the first read of the file by
// the whole-file reader it replaced (tests/support/logcollector_reference.h,
// "before") and by the collector now, then a call after a 1 KiB append and a
// call with nothing new. The log is made once per run in a temporary folder
// (and is in the page cache for every figure). Goals: the first read at
// least 5x faster than before; a call after a 1 KiB append at least 100x
// cheaper than the first read. The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "lib/quenbylogcollecter.h"
#include "support/logcollector_reference.h"

namespace fs = std::filesystem;
using namespace quenby;

namespace {

constexpr size_t kLogBytes = 200u << 20;

const std::vector<std::string> kKeywords = {
    "[Behaviour] OnPlayerJoined ", "[Behaviour] OnPlayerLeft ", "[Behaviour] Joining wrld_",
    "[Video Playback] Attempting to resolve URL '"};

// Lines of the kinds a VRChat session writes: mostly noise, now and then a
// line a plugin looks for, some names in Japanese, an entry followed by a
// blank line, a few lines ended by CRLF.
std::string LogLines(std::mt19937& rng, size_t bytes) {
  static const char* kNoise[] = {
      "Log        -  [Network Processing] RPC invoked SendRPC on VRCPlayer for all",
      "Debug      -  [API] Fetching world information for "
      "wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd",
      "Warning    -  [Always] Material doesn't have a texture property '_MainTex'",
      "Log        -  [AssetBundleDownloadManager] Unpacking asset bundle from cache, 1200 KB",
      "Log        -  [UdonSync] Deserialization took 0.42 ms for 31 objects",
      "Error      -  [PhysBone] Bone chain exceeds the limit of 256 transforms, trimming"};
  static const char* kNames[] = {"Someone", "ねこ好き", "Player_1234", "星空のたぬき", "A B C"};
  std::string out;
  out.reserve(bytes + 256);
  int second = 0;
  while (out.size() < bytes) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026.01.01 %02d:%02d:%02d ", second / 3600 % 24,
                  second / 60 % 60, second % 60);
    ++second;
    out += stamp;
    unsigned kind = rng() % 100;
    const char* name = kNames[rng() % 5];
    if (kind < 3) {
      out += std::string("Log        -  [Behaviour] OnPlayerJoined ") + name;
    } else if (kind < 6) {
      out += std::string("Log        -  [Behaviour] OnPlayerLeft ") + name;
    } else if (kind < 7) {
      out += "Log        -  [Behaviour] Joining wrld_ba913a96-fac4-4048-a062-9aa5db092812:12345";
    } else if (kind < 8) {
      out += "Log        -  [Video Playback] Attempting to resolve URL 'https://example.com/v.mp4'";
    } else {
      out += kNoise[rng() % 6];
    }
    out += rng() % 10 == 0 ? "\r\n" : "\n";
    if (rng() % 2 == 0) out += "\n";
  }
  return out;
}

// The log folder, made on first use and removed at exit.
struct Log {
  Log() {
    char tmpl[] = "/tmp/bench_logcollectorXXXXXX";
    dir = mkdtemp(tmpl);
    file = dir / "output_log_2026-01-01_00-00-00.txt";
    std::mt19937 rng(12);
    std::string text = LogLines(rng, kLogBytes);
    size = text.size();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::abort();
    ::close(fd);
    while (kib.size() < 1024) {
      kib += "2026.01.01 23:59:59 Log        -  [Behaviour] OnPlayerJoined Latecomer\n\n";
    }
    kib.resize(1023);  // ASCII only, so the cut cannot split a character
    kib += '\n';
  }
  ~Log() { fs::remove_all(dir); }
  void Append() const {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::write(fd, kib.data(), kib.size()) != static_cast<ssize_t>(kib.size()))
      std::abort();
    ::close(fd);
  }
  void Restore() const {
    if (::truncate(file.c_str(), static_cast<off_t>(size)) != 0) std::abort();
  }
  fs::path dir, file;
  size_t size = 0;
  std::string kib;  // 1 KiB of lines to append
};

const Log& TheLog() {
  static Log log;
  return log;
}

// Mean seconds per call of each benchmark, for the ratios.
double g_before = 0, g_now = 0, g_append = 0, g_unchanged = 0;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

quenbylogcollecter::QuenbyLogCollecter Collector() {
  quenbylogcollecter::QuenbyLogCollecter c;
  c.logdir = TheLog().dir.string();
  return c;
}

// Times one whole first read per iteration; `read` resets what it needs
// outside the timed part and gives the timed seconds and the match count.
// The mean goes to `mean`.
template <class Read>
void TimeFirstReads(benchmark::State& state, double& mean, Read read) {
  double total = 0;
  size_t matches = 0;
  for (auto _ : state) {
    auto [seconds, got] = read();
    matches = got;
    state.SetIterationTime(seconds);
    total += seconds;
  }
  mean = total / static_cast<double>(state.iterations());
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheLog().size));
}

void BM_FirstRead_Before(benchmark::State& state) {
  const Log& log = TheLog();
  TimeFirstReads(state, g_before, [&] {
    testing::ReferenceLogCollector reference;
    auto t0 = std::chrono::steady_clock::now();
    auto got = reference.LoadVRCLog(log.dir.string(), kKeywords);
    auto t1 = std::chrono::steady_clock::now();
    return std::pair(Seconds(t0, t1), got.size());
  });
}
BENCHMARK(BM_FirstRead_Before)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirstRead_Now(benchmark::State& state) {
  auto c = Collector();
  TimeFirstReads(state, g_now, [&] {
    quenbylogcollecter::ResetForTesting();
    auto t0 = std::chrono::steady_clock::now();
    auto got = c.LoadVRCLog(kKeywords);
    auto t1 = std::chrono::steady_clock::now();
    return std::pair(Seconds(t0, t1), got.size());
  });
}
BENCHMARK(BM_FirstRead_Now)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CallAfter1KiBAppend(benchmark::State& state) {
  const Log& log = TheLog();
  auto c = Collector();
  quenbylogcollecter::ResetForTesting();
  c.LoadVRCLog(kKeywords);  // the first read, not measured
  double total = 0;
  for (auto _ : state) {
    log.Append();
    auto t0 = std::chrono::steady_clock::now();
    auto got = c.LoadVRCLog(kKeywords);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(got);
    state.SetIterationTime(Seconds(t0, t1));
    total += Seconds(t0, t1);
  }
  g_append = total / static_cast<double>(state.iterations());
  log.Restore();
}
BENCHMARK(BM_CallAfter1KiBAppend)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_CallUnchanged(benchmark::State& state) {
  auto c = Collector();
  quenbylogcollecter::ResetForTesting();
  c.LoadVRCLog(kKeywords);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = c.LoadVRCLog(kKeywords);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(got);
    state.SetIterationTime(Seconds(t0, t1));
    total += Seconds(t0, t1);
  }
  g_unchanged = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CallUnchanged)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheLog();  // made before any figure is taken
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_before > 0 && g_now > 0) {
    std::printf("first read: before %.0f ms, now %.0f ms: %.1fx faster (goal 5x)\n", g_before * 1e3,
                g_now * 1e3, g_before / g_now);
  }
  if (g_now > 0 && g_append > 0) {
    std::printf(
        "call after a 1 KiB append: %.1f us, %.0fx cheaper than the first read (goal 100x)\n",
        g_append * 1e6, g_now / g_append);
  }
  if (g_now > 0 && g_unchanged > 0) {
    std::printf("call with nothing new: %.1f us, %.0fx cheaper than the first read\n",
                g_unchanged * 1e6, g_now / g_unchanged);
  }
  return 0;
}
