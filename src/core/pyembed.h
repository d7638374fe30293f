#pragma once
// The embedded Python interpreter that runs plugin code.
//
// One interpreter per process, started once by Start() and never finalised
// (plugin threads may still run when the process leaves). Debian's
// libpython3.11 is used with its own standard library and dist-packages;
// PYTHONHOME / PYTHONPATH and similar variables of the environment are
// ignored, so a private Python installation cannot change what plugins see.
//
// Locking rules every user of the interpreter follows:
//   - Python objects are touched only while the calling thread holds the
//     global interpreter lock (GIL): take it with GilAcquire.
//   - Never block (store, log, HTTP, file reads, sleeps, joins) while holding
//     the GIL: wrap the blocking part in GilRelease.
//   - Never take the GIL while holding a mutex of ours; the reverse order
//     (GIL held, then a short non-blocking mutex) is allowed.
//   - In code that plugin code calls, never use py::module_::import or
//     PyImport_ImportModule: they go through the calling frame's __import__,
//     which is the plugin's import hook. Use pybridge::HostModule.
//   - Never let SystemExit reach PyErr_Print or the interpreter's default
//     handling: it exits the whole process. Use PrintCurrentError().
//
// Standard output: Python's sys.stdout and sys.stderr are replaced by writers
// that hand whole lines to C stdio (stdout / stderr) with one call each, so
// lines printed from Python and lines printed from C++ (ConsoleLine, or
// std::cout / printf) reach the stream whole and in the order written.
#include <string>
#include <string_view>
#include <vector>

#include <Python.h>

namespace quenby::pyembed {

// Standard-library modules imported at start-up so that plugins find them
// in the host's module table (the plugin import hook hands out only modules
// the host has loaded, plus files from the plugin's own folder). This list
// is the single place that decides it; the plugin guide prints it.
const std::vector<std::string>& HostModules();

// Starts the interpreter on the calling thread if it is not running yet
// (that thread becomes the interpreter's main thread), installs the line
// writers on sys.stdout / sys.stderr and the GUI dispatcher's wait hooks (so
// a thread that waits for the GUI thread lets go of the GIL meanwhile),
// releases the GIL from the calling thread and begins importing HostModules() on a thread of its
// own, in list order; returns without waiting for the imports, so the caller can go on (building
// the window) meanwhile. Later calls return at once. Throws std::runtime_error when the interpreter
// cannot start. A host module that fails to import is reported on standard error and skipped:
// plugins that need it fail, the app runs.
void StartInBackground();

// StartInBackground(), then waits until every host module is imported
// (releasing the GIL meanwhile when the caller holds it). Safe to call from
// any thread, any number of times; anything that runs plugin code calls it
// first.
void Start();

// True once the interpreter runs and the host modules are imported.
bool IsStarted();

// Seconds spent in Start() on the interpreter itself and on importing the
// host modules (for the start-up measurement).
struct StartTimes {
  double interpreter = 0;
  double hostModules = 0;
};
StartTimes GetStartTimes();

// Scoped GIL acquisition for any thread (also threads Python never saw; their
// thread identifier then equals threading.get_ident() inside them).
// Requires Start(). Nests.
class GilAcquire {
 public:
  GilAcquire();
  ~GilAcquire();
  GilAcquire(const GilAcquire&) = delete;
  GilAcquire& operator=(const GilAcquire&) = delete;

 private:
  PyGILState_STATE state_;
};

// Scoped release of the GIL held by the calling thread, for blocking work.
// Must be constructed while holding the GIL.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* saved_;
};

// Prints the pending Python error (traceback to standard error, like the
// interpreter does) and clears it. A pending SystemExit is cleared without
// printing and without exiting. No-op when no error is pending. GIL required.
void PrintCurrentError();

// True when the pending Python error is a SystemExit. GIL required.
bool PendingIsSystemExit();

// str() of the pending exception (its value), clearing it; "" when none.
// A SystemExit is cleared too. GIL required.
std::string TakeCurrentErrorText();

// Writes `text` and a line end to standard output as one write, then flushes.
// Does not need (and must not be called with a reason to hold) the GIL.
void ConsoleLine(std::string_view text);

}  // namespace quenby::pyembed
