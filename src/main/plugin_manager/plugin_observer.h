#pragma once
// The plugin watchdog and the plugin runtime's shut-down.
//
// The watchdog is one background thread for the whole run. Its first scan
// comes 3 s after it starts; each scan ends every plugin whose alive stamp
// (monotonic clock) is more than 5 s old: it prints
// "!!!! raise_exception !!!!", raises SystemExit asynchronously in the
// plugin's thread (delivered at the program's next step; a thread blocked in
// a call receives it when the call returns), sets the plugin's kill_switch
// (so a program that swallows SystemExit hears CheckExit say stop), removes
// that very plugin from the registry and logs an error entry tagged
// "Plugin Monitor". A removed plugin is never handled again.
// Between scans it sleeps on a condition until the oldest remaining stamp
// turns 5 s old, but never less than 0.1 s (NextScanTime), so a plugin is
// stopped within 0.1 s of going stale while an idle app wakes about once
// per 5 s; the shut-down wakes it at once.
//
// Start-up sequence:  plugin_observer::StartPluginMonitor();   (before
//                     activation, once; later calls do nothing)
// Shut-down sequence: plugin_observer::ShutdownPluginThreads(); (after the
//                     GUI main loop ended, before the uploader stops)
// Both run on the main thread without Python's global lock or a mutex held
// (ShutdownPluginThreads releases the lock itself if held).
#include <optional>

#include "platform/bgthread.h"

namespace quenby::plugin_observer {

inline constexpr double kInitialDelaySeconds = 3.0;
// The shortest pause between two scans.
inline constexpr double kScanPauseSeconds = 0.1;
inline constexpr double kStaleSeconds = 5.0;
// Overall bound of ShutdownPluginThreads' wait, for the plugin threads and
// the watchdog together: the watchdog ends a plugin that ignores the stop
// within about 5 s; a thread stuck in a call that never returns is left
// behind after this.
inline constexpr double kShutdownWaitSeconds = 10.0;
// What the watchdog is given at least when the plugins took the whole
// bound: woken at once, it ends after the scan it may be in, which takes
// far less unless it waits for Python's global lock (a plugin holding it in
// a long C call), and then it is left behind.
inline constexpr double kMonitorGraceSeconds = 0.2;

// Set once by ShutdownPluginThreads; wakes the watchdog, which then ends.
platform::Event& MONITOR_THREAD_TERMINATE_FRAG();

// Starts the watchdog thread (first call only).
void StartPluginMonitor();

// True when a stamp taken at `stamp` is stale at `now` (strictly more than
// kStaleSeconds older).
inline bool IsStale(double now, double stamp) { return now - stamp > kStaleSeconds; }

// Prints "!!!! raise_exception !!!!" and, for a non-zero id, raises
// SystemExit in the Python thread with that identifier (undone, printing
// "Failure in raising exception", if more than one thread was hit). Takes
// the global lock itself.
void raise_exception_plugihThread(unsigned long thread_id = 0);

// When the scan after one at `now` is due: when the oldest stamp left
// unhandled (none: `now`, as a plugin registered later stamps no earlier)
// turns kStaleSeconds old, and no sooner than kScanPauseSeconds after `now`.
// A stamp exactly 5 s old is not stale yet; the scan 0.1 s later finds it.
double NextScanTime(double now, std::optional<double> oldestStamp);

// The watchdog's body (runs on its thread).
void plugin_monitor_thread_loop();
// Number of times the watchdog has caught up with the clock: woken (a fake
// clock wakes it whenever it is moved), scanned if a scan was due, and gone
// back to sleep. Tests step a fake clock by it.
unsigned long ScanCountForTesting();

// Tells every plugin to stop, waits for each loaded plugin's thread within
// one overall deadline of `waitSeconds` (the watchdog keeps scanning
// meanwhile), then stops the watchdog and waits for it until the same
// deadline (at least kMonitorGraceSeconds). A thread still running then is
// reported on standard error and left behind; the caller then carries on
// and must end the process without finalising the interpreter.
void ShutdownPluginThreads(double waitSeconds = kShutdownWaitSeconds);

}  // namespace quenby::plugin_observer
