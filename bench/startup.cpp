// Start-up time (exec until the main window is mapped) of the app with no
// plugins and with 10 idle plugins, next to a bare `wish` mapping an empty
// window (also started in every app iteration: x_wish is the ratio of the
// two medians of one run); and the idle app's CPU use over 30 s and resident
// memory with 5 idle plugins, side by side with a bare `wish` running three
// 100 ms timers over the same 30 s. Each run uses its own X server and its
// own copy of the app.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/app_process.h"
#include "support/temp_dir.h"

namespace {

using namespace quenby::testing;

// An idle plugin: asks CheckExit every `period`, does nothing else.
std::string IdlePlugin(const char* period) {
  return std::string(
             "import pluginHelper\nimport time\n"
             "while pluginHelper.CheckExit():\n    time.sleep(") +
         period + ")\n";
}
const std::string kIdlePlugin = IdlePlugin("0.1");

// One X server for all benchmarks of the run.
PrivateXServer& Server() {
  static PrivateXServer server;
  return server;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU time of a process's threads, in seconds: the scheduler's nanosecond
// run times (utime + stime in clock ticks are too coarse for an idle
// process: 10 ms against a few ms per second).
double CpuSeconds(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double runNs = 0;
    if (in >> runNs) ns += runNs;
  }
  return ns / 1e9;
}

double RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

// Seconds from exec until a bare `wish` maps its empty window; nullopt when
// it did not.
std::optional<double> BareWishSeconds(PrivateXServer& x, const TempDir& dir) {
  WindowWatcher wm(x.display());
  const double start = Seconds();
  ChildProcess proc("/usr/bin/wish", dir.path(), {{"DISPLAY", x.display()}});
  const auto window = wm.WaitForMapped("wish", 60);
  const double mapped = Seconds();
  proc.Kill();
  if (!window) return std::nullopt;
  return mapped - start;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration starts a bare `wish` and then the app on the same X server,
// so that the ratio of the medians compares the two under the same load.
void AppStartup(benchmark::State& state) {
  AppInstall app;
  for (int i = 0; i < state.range(0); ++i)
    app.AddPlugin("p" + std::to_string(i), "Idle" + std::to_string(i), kIdlePlugin);
  TempDir home, wishDir;
  PrivateXServer& x = Server();
  std::vector<double> appTimes, wishTimes;
  for (auto _ : state) {
    const auto wish = BareWishSeconds(x, wishDir);
    if (!wish) {
      state.SkipWithError("wish window not mapped");
      break;
    }
    wishTimes.push_back(*wish);
    WindowWatcher wm(x.display());
    const double start = Seconds();
    ChildProcess proc(app.exe(), app.dir(),
                      {{"DISPLAY", x.display()}, {"HOME", home.path().string()}});
    const auto window = wm.WaitForMapped("QuenbyApp", 60);
    const double mapped = Seconds();
    if (!window) {
      state.SkipWithError("main window not mapped");
      break;
    }
    appTimes.push_back(mapped - start);
    state.SetIterationTime(mapped - start);
    wm.RequestClose(*window);
    if (!proc.Wait(60)) proc.Kill();
  }
  if (!appTimes.empty() && !wishTimes.empty()) {
    state.counters["app_median_ms"] = 1000 * Median(appTimes);
    state.counters["wish_median_ms"] = 1000 * Median(wishTimes);
    state.counters["x_wish"] = Median(appTimes) / Median(wishTimes);
  }
}
BENCHMARK(AppStartup)
    ->Arg(0)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BareWishWindow(benchmark::State& state) {
  TempDir dir;
  PrivateXServer& x = Server();
  for (auto _ : state) {
    WindowWatcher wm(x.display());
    const double start = Seconds();
    ChildProcess proc("/usr/bin/wish", dir.path(), {{"DISPLAY", x.display()}});
    const auto window = wm.WaitForMapped("wish", 60);
    const double mapped = Seconds();
    if (!window) {
      state.SkipWithError("wish window not mapped");
      break;
    }
    state.SetIterationTime(mapped - start);
    proc.Kill();
  }
}
BENCHMARK(BareWishWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The idle anchor: a bare wish with its empty window mapped and three
// 100 ms timers, each re-arming itself.
constexpr const char* kAnchorScript =
    "wm title . anchor\n"
    "proc tick {} { after 100 tick }\n"
    "for {set i 0} {$i < 3} {incr i} { after 100 tick }\n";

// Argument: the plugins' polling period in ms. At 100 ms five Python loops
// alone cost about what the anchor does; at 1000 ms what remains is mostly
// the app's own idle cost.
void IdleAppCpuAndMemory(benchmark::State& state) {
  AppInstall app;
  const std::string period = state.range(0) == 1000 ? "1.0" : "0.1";
  for (int i = 0; i < 5; ++i)
    app.AddPlugin("p" + std::to_string(i), "Idle" + std::to_string(i), IdlePlugin(period.c_str()));
  TempDir home;
  TempDir anchorDir;
  WriteFileText(anchorDir.path() / "anchor.tcl", kAnchorScript);
  // ChildProcess passes no arguments: a script hands wish its own.
  const auto anchorExe = anchorDir.path() / "anchor.sh";
  WriteFileText(anchorExe, "#!/bin/sh\nexec /usr/bin/wish anchor.tcl\n");
  std::filesystem::permissions(anchorExe, std::filesystem::perms::owner_all);
  PrivateXServer& x = Server();
  for (auto _ : state) {
    WindowWatcher wm(x.display());
    ChildProcess proc(app.exe(), app.dir(),
                      {{"DISPLAY", x.display()}, {"HOME", home.path().string()}});
    const auto window = wm.WaitForMapped("QuenbyApp", 60);
    if (!window) {
      state.SkipWithError("main window not mapped");
      break;
    }
    ChildProcess wish(anchorExe, anchorDir.path(), {{"DISPLAY", x.display()}});
    if (!wm.WaitForMapped("anchor", 60)) {
      state.SkipWithError("anchor window not mapped");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));  // past the watchdog's start delay
    // Both sampled over the same 30 s, so the machine's load weighs on both.
    const double cpu0 = CpuSeconds(proc.pid()), wish0 = CpuSeconds(wish.pid()), t0 = Seconds();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double cpu1 = CpuSeconds(proc.pid()), wish1 = CpuSeconds(wish.pid()), t1 = Seconds();
    const double appPercent = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    const double wishPercent = 100.0 * (wish1 - wish0) / (t1 - t0);
    state.counters["cpu_percent_of_core"] = appPercent;
    state.counters["wish_3_timers_cpu_percent"] = wishPercent;
    state.counters["cpu_ratio_to_wish"] = wishPercent > 0 ? appPercent / wishPercent : 0;
    state.counters["rss_MiB"] = RssKiB(proc.pid()) / 1024.0;
    state.SetIterationTime(t1 - t0);
    wm.RequestClose(*window);
    if (!proc.Wait(60)) proc.Kill();
    wish.Kill();
  }
}
BENCHMARK(IdleAppCpuAndMemory)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
