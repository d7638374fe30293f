#include "main/plugin_manager/plugin_observer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/datamodel.h"
#include "core/logmanager.h"
#include "core/pluginexecuter.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_resource.h"
#include "main/plugin_manager/plugin_setup.h"
#include "platform/clock.h"

namespace quenby::plugin_observer {

namespace {

std::mutex g_threadMu;
std::atomic<unsigned long> g_scans{0};
std::shared_ptr<platform::BackgroundThread> g_monitor;  // MONITORING_THREAD

std::shared_ptr<platform::BackgroundThread> MonitorThread() {
  std::lock_guard<std::mutex> l(g_threadMu);
  return g_monitor;
}

// GIL held.
void RaiseIn(unsigned long thread_id) {
  int hit = PyThreadState_SetAsyncExc(thread_id, PyExc_SystemExit);
  if (hit > 1) {
    PyThreadState_SetAsyncExc(thread_id, nullptr);
    pyembed::ConsoleLine("Failure in raising exception");
  }
}

// Stops one stale plugin. The thread identifier is read under the global
// lock: a plugin thread clears it under the lock when it ends, so a stop can
// never reach a later thread that reuses the identifier.
void StopPluginThread(pluginexecuter::PluginExecuter& executer) {
  pyembed::ConsoleLine("!!!! raise_exception !!!!");
  executer.TerminatePluginThread();
  if (!pyembed::IsStarted()) return;
  pyembed::GilAcquire gil;
  const unsigned long id = executer.thread_id;
  if (id != 0) RaiseIn(id);
}

}  // namespace

platform::Event& MONITOR_THREAD_TERMINATE_FRAG() {
  static platform::Event* flag = new platform::Event();  // outlives the thread
  return *flag;
}

void StartPluginMonitor() {
  std::lock_guard<std::mutex> l(g_threadMu);
  if (g_monitor) return;
  g_monitor = std::make_shared<platform::BackgroundThread>(plugin_monitor_thread_loop);
  g_monitor->Start();
}

void raise_exception_plugihThread(unsigned long thread_id) {
  pyembed::ConsoleLine("!!!! raise_exception !!!!");
  if (thread_id == 0 || !pyembed::IsStarted()) return;
  pyembed::GilAcquire gil;
  RaiseIn(thread_id);
}

double NextScanTime(double now, std::optional<double> oldestStamp) {
  // A plugin registered after this scan stamps no earlier than now.
  const double oldest = oldestStamp ? std::min(*oldestStamp, now) : now;
  return std::max(oldest + kStaleSeconds, now + kScanPauseSeconds);
}

void plugin_monitor_thread_loop() {
  const platform::Event& terminate = MONITOR_THREAD_TERMINATE_FRAG();
  double due = platform::GetClock().MonotonicSeconds() + kInitialDelaySeconds;
  // Plugins already handled: never stopped or logged twice, even when the
  // registry could not drop them.
  std::set<const pluginexecuter::PluginExecuter*> handled;
  while (!terminate.IsSet()) {
    // Read anew each pass: a test may swap the clock between runs.
    platform::Clock& clock = platform::GetClock();
    const double base = clock.MonotonicSeconds();
    if (base >= due) {
      std::vector<plugin_resource::ModelPtr> stale;
      std::optional<double> oldest;
      for (const auto& model : plugin_resource::GetAllPluginModels()) {
        // Activation may be storing it right now.
        auto executer = std::atomic_load(&model->executer);
        if (!executer || handled.count(executer.get())) continue;
        const double stamp = executer->activecall_timestamp;
        if (IsStale(base, stamp)) {
          stale.push_back(model);
        } else if (!oldest || stamp < *oldest) {
          oldest = stamp;
        }
      }
      for (const auto& model : stale) {
        auto executer = std::atomic_load(&model->executer);
        handled.insert(executer.get());
        StopPluginThread(*executer);
        plugin_resource::UnSubscribePluginModel(model);
        logmanager::PrintLog_error(
            {"Plugin Monitor", model->name + " was Timeouted Call ", model->name + " is Killed"});
      }
      due = NextScanTime(base, oldest);
    }
    ++g_scans;
    terminate.WaitUntil(clock, due);
  }
}

unsigned long ScanCountForTesting() { return g_scans; }

void ShutdownPluginThreads(double waitSeconds) {
  // Plugin threads need the global lock to reach their end.
  std::optional<pyembed::GilRelease> unlocked;
  if (pyembed::IsStarted() && PyGILState_Check()) unlocked.emplace();

  pluginexecuter::ShutdownPlugins();
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                            std::chrono::duration<double>(waitSeconds));
  for (const auto& model : *plugin_setup::GetLoadedPlugins()) {
    auto executer = model->executer;
    if (!executer || !executer->thread || !executer->thread->started()) continue;
    const double left = std::chrono::duration<double>(deadline - Steady::now()).count();
    if (!executer->thread->WaitFor(left)) {
      std::fprintf(stderr, "ShutdownPluginThreads: plugin thread of \"%s\" did not end\n",
                   model->name.c_str());
      std::fflush(stderr);
    }
  }

  MONITOR_THREAD_TERMINATE_FRAG().Set();
  if (auto monitor = MonitorThread()) {
    // One bound for the whole wait: the watchdog gets what the plugins left.
    const double left = std::chrono::duration<double>(deadline - Steady::now()).count();
    if (!monitor->WaitFor(std::max(left, kMonitorGraceSeconds))) {
      std::fputs("ShutdownPluginThreads: the plugin watchdog did not end\n", stderr);
      std::fflush(stderr);
    }
  }
}

}  // namespace quenby::plugin_observer
