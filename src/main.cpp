// QuenbyApp's entry point: brings the services up in a fixed order, runs the
// main window until the user closes it (or a signal to end closes it), and
// takes everything down again.
//
// The order matters: the store is loaded before anything can write a
// default into it (the first save of a run is written at once and would
// replace the save file with those defaults alone), and at the end the
// plugins stop before the uploader, which stops before the store's final
// write.
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/console.h"
#include "core/file/savemanager.h"
#include "core/logmanager.h"
#include "core/pyembed.h"
#include "lib/quenbylogcollecter.h"
#include "main/gui.h"
#include "main/gui_resource.h"
#include "main/plugin_manager/plugin_observer.h"
#include "main/plugin_manager/plugin_resource_host.h"
#include "main/uploader.h"
#include "platform/endsignals.h"
#include "ui/system_theme.h"
#include "ui/tcl.h"
#include "update/appupdate.h"

namespace {

using namespace quenby;

std::string HostSystemName() {
  struct utsname u {};
  std::string name = uname(&u) == 0 ? u.sysname : "linux";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

void ReportError(const char* step, const std::exception* e) {
  std::fprintf(stderr, "QuenbyApp: %s failed: %s\n", step, e ? e->what() : "unknown error");
  std::fflush(stderr);
}

// Leaves without running static destructors or finalising the interpreter:
// sender threads and a plugin thread stuck in a blocking call may still run.
[[noreturn]] void Leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Runs one shut-down step; a failure is reported and the later steps still
// run, so the uploader stops and the store's final write happens whatever a
// plugin did.
bool ShutdownStep(const char* step, void (*fn)()) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    ReportError(step, &e);
  } catch (...) {
    ReportError(step, nullptr);
  }
  return false;
}

// The store's final write, naming what it could not write: the save file,
// the log file, or both, the save file first.
bool WriteStoreAtExit() {
  try {
    savemanager::Shutdown();
    return true;
  } catch (const savemanager::ShutdownError& e) {
    if (e.saveFailure()) ReportError("writing the save file", &*e.saveFailure());
    if (e.logFailure()) ReportError("writing the log file", &*e.logFailure());
  } catch (const std::exception& e) {
    ReportError("writing the save file", &e);
  } catch (...) {
    ReportError("writing the save file", nullptr);
  }
  return false;
}

// The X server is gone (it ended, or the link to it broke): Tk can do
// nothing more, and Xlib ends the process if this returns. The rest of a
// close's shut-down needs no display: the plugins are asked to stop (no
// thread waits for the GUI thread any more), the uploader stops, and the
// final save and the log write are made. The status is 1 whatever they did.
[[noreturn]] void EndAfterLostDisplay(const char* display) {
  std::fprintf(stderr, "QuenbyApp: the display was lost: %s\n", display);
  std::fflush(stderr);
  // The loss can be met inside a plugin's callback; the plugin threads need
  // the global lock to end, and nothing below takes it back.
  if (pyembed::IsStarted() && PyGILState_Check()) PyEval_SaveThread();
  ShutdownStep("stopping the plugins", [] { plugin_observer::ShutdownPluginThreads(); });
  ShutdownStep("stopping the uploader", [] { uploader::ShutdownTolvaneUploader(); });
  WriteStoreAtExit();
  Leave(1);
}

}  // namespace

int main() {
  // SIGTERM, SIGINT and SIGHUP end the run as closing the window does;
  // caught before any thread or child process starts.
  platform::endsignals::Catch();
  // The app runs windowed: a closed standard output must not end it.
  std::signal(SIGPIPE, SIG_IGN);
  ui::tcl::SetDisplayLostHandler(&EndAfterLostDisplay);

  // The desktop's light/dark answer takes a process run; it is asked now
  // and read when the main window resolves its first colour.
  ui::BeginSystemDarkQuery();

  const char* step = "start-up";
  bool ok = true;
  try {
    step = "loading the store";
    savemanager::SetErrorLog(
        [](const std::vector<Value>& texts) { logmanager::PrintLog_error(texts); });
    savemanager::SetInfoLog([](const std::vector<Value>& texts) { logmanager::PrintLog(texts); });
    savemanager::LoadAppData();

    // The main window's modules, in the order their loads ran before: the
    // uploader reads its two timing settings, the interpreter starts, the
    // log collector prints its folder, and the plugin watchdog starts. The
    // host modules are imported meanwhile on a thread of their own while
    // the window is built; the first plugin waits for them.
    step = "loading the uploader";
    uploader::InitUploader();
    step = "starting the plugin interpreter";
    plugin_resource::InstallPluginHost();
    pyembed::StartInBackground();
    quenbylogcollecter::Load();
    step = "starting the plugin watchdog";
    plugin_observer::StartPluginMonitor();

    const std::string HostSystemType = HostSystemName();
    console::PrintLine("SystemType=" + HostSystemType);

    console::PrintLine("Start QuenbyApp...");
    gui_resource::gui_resource_init(HostSystemType);

    console::PrintLine("Check Update");
    appupdate::UpdateCheck();

    console::PrintLine("Launch App");
    step = "starting the uploader";
    uploader::StartTolvaneUploader();

    step = "running the main window";
    gui::LunchGUI();
  } catch (const std::exception& e) {
    ReportError(step, &e);
    ok = false;
  } catch (...) {
    ReportError(step, nullptr);
    ok = false;
  }
  // A failure before the main loop ended takes nothing down: the run ends
  // here. One in stopping the plugins still lets the uploader stop and the
  // store be written.
  if (!ok && !gui::MainLoopEnded()) Leave(1);

  ok = ShutdownStep("stopping the uploader", [] { uploader::ShutdownTolvaneUploader(); }) && ok;
  ok = WriteStoreAtExit() && ok;
  Leave(ok ? 0 : 1);
}
