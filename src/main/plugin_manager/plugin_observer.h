#pragma once
// The plugin watchdog and the plugin runtime's shut-down.
//
// The watchdog is one background thread for the whole run. After a 3 s start
// delay it scans the registered plugins every 0.1 s and ends each plugin
// whose alive stamp (monotonic clock) is more than 5 s old: it prints
// "!!!! raise_exception !!!!", raises SystemExit asynchronously in the
// plugin's thread (delivered at the program's next step; a thread blocked in
// a call receives it when the call returns), sets the plugin's kill_switch
// (so a program that swallows SystemExit hears CheckExit say stop), removes
// that very plugin from the registry and logs an error entry tagged
// "Plugin Monitor". A removed plugin is never handled again.
//
// Start-up sequence:  plugin_observer::StartPluginMonitor();   (before
//                     activation, once; later calls do nothing)
// Shut-down sequence: plugin_observer::ShutdownPluginThreads(); (after the
//                     GUI main loop ended, before the uploader stops)
// Both run on the main thread without Python's global lock or a mutex held
// (ShutdownPluginThreads releases the lock itself if held).
#include "platform/bgthread.h"

namespace quenby::plugin_observer {

inline constexpr double kInitialDelaySeconds = 3.0;
inline constexpr double kScanPauseSeconds = 0.1;
inline constexpr double kStaleSeconds = 5.0;
// Overall bound of ShutdownPluginThreads' wait for the plugin threads: the
// watchdog ends a plugin that ignores the stop within about 5 s; a thread
// stuck in a call that never returns is left behind after this.
inline constexpr double kShutdownWaitSeconds = 10.0;
// Bound of the wait for the watchdog itself (its start delay plus a scan).
inline constexpr double kMonitorWaitSeconds = 5.0;

// Set once by ShutdownPluginThreads; the watchdog ends at its next scan.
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

// The watchdog's body (runs on its thread).
void plugin_monitor_thread_loop();
// Number of scans the watchdog has completed (tests step a fake clock by it).
unsigned long ScanCountForTesting();

// Tells every plugin to stop, waits for each loaded plugin's thread within
// one overall deadline of `waitSeconds` (the watchdog keeps scanning
// meanwhile), then stops the watchdog and waits for it (bounded). A thread
// still running at the deadline is reported on standard error and left
// behind; the caller then carries on and must end the process without
// finalising the interpreter.
void ShutdownPluginThreads(double waitSeconds = kShutdownWaitSeconds);

}  // namespace quenby::plugin_observer
