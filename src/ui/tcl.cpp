#include "ui/tcl.h"

#include <X11/Xlib.h>
#include <tk.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <map>
#include <memory>
#include <thread>

namespace quenby::ui::tcl {
namespace {

Tcl_Interp* g_interp = nullptr;
std::thread::id g_gui_thread;
std::atomic<bool> g_initialized{false};
std::atomic<int> g_callback_errors{0};
std::atomic<int> g_x_errors{0};
long g_next_command = 0;

// Installed before Tk opens its display, so Tk's own error dispatcher hands
// every error it has no handler for to us instead of Xlib's default (which
// prints and exits the process).
int XErrorNet(Display* display, XErrorEvent* ev) {
  char text[256] = {0};
  XGetErrorText(display, ev->error_code, text, sizeof text);
  std::fprintf(stderr, "X error ignored: %s (request %d.%d, resource 0x%lx)\n", text,
               ev->request_code, ev->minor_code, ev->resourceid);
  ++g_x_errors;
  return 0;
}

// Set once by the first Init, before the display is opened: read by the
// display's error handler on whichever thread meets the loss.
std::atomic<const Hooks*> g_hooks{nullptr};
std::atomic<bool> g_display_lost{false};
std::atomic<DisplayLostFn> g_display_lost_fn{nullptr};
XIOErrorHandler g_xlib_io_error = nullptr;

// Xlib calls it once, on the thread whose call met the broken connection,
// and ends the process when it returns.
int XIOErrorNet(Display* display) {
  g_display_lost = true;
  // The GUI thread never comes back from the call it is in: the threads
  // waiting for it are let go before anything else waits for them.
  const Hooks* hooks = g_hooks.load();
  if (hooks && hooks->displayLost) hooks->displayLost("the display was lost");
  if (DisplayLostFn fn = g_display_lost_fn.load()) fn(DisplayString(display));
  return g_xlib_io_error ? g_xlib_io_error(display) : 0;
}

void RequireGui() {
  if (!g_initialized) throw Error("the GUI is not initialised");
  if (g_display_lost.load(std::memory_order_relaxed)) throw Error("the display was lost");
  if (std::this_thread::get_id() != g_gui_thread) throw Error("Tk used outside the GUI thread");
}

struct CommandData {
  CommandFn fn;
};

int CommandProc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* data = static_cast<CommandData*>(cd);
  int rc = TCL_OK;
  // Keep the function alive even if it deletes its own command.
  CommandFn fn = data->fn;
  Guarded("command", [&] { rc = fn(objc - 1, objv + 1); });
  Tcl_ResetResult(interp);
  return rc;
}

void CommandDelete(ClientData cd) { delete static_cast<CommandData*>(cd); }

}  // namespace

Arg::Arg(const char* s) : obj_(Tcl_NewStringObj(s, -1)) {}
Arg::Arg(const std::string& s) : obj_(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {}
Arg::Arg(std::string_view s) : obj_(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {}
Arg::Arg(int v) : obj_(Tcl_NewIntObj(v)) {}
Arg::Arg(long v) : obj_(Tcl_NewLongObj(v)) {}
Arg::Arg(long long v) : obj_(Tcl_NewWideIntObj(v)) {}
Arg::Arg(double v) : obj_(Tcl_NewDoubleObj(v)) {}
Arg::Arg(Tcl_Obj* o) : obj_(o) {}
Arg::Arg(std::initializer_list<Arg> list) : obj_(Tcl_NewListObj(0, nullptr)) {
  for (const Arg& a : list) Tcl_ListObjAppendElement(nullptr, obj_, a.obj());
}

void Init(const Hooks& given) {
  if (g_initialized) {
    if (std::this_thread::get_id() != g_gui_thread) throw Error("the GUI runs on another thread");
    return;
  }
  const Hooks* none = nullptr;
  g_hooks.compare_exchange_strong(none, &given);
  const Hooks* hooks = g_hooks.load();
  XSetErrorHandler(XErrorNet);
  XIOErrorHandler previous = XSetIOErrorHandler(XIOErrorNet);
  if (previous != XIOErrorNet) g_xlib_io_error = previous;
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
    throw Error("cannot start Tk: " + msg);
  }
  g_interp = interp;
  g_gui_thread = std::this_thread::get_id();
  if (hooks && hooks->initialized) hooks->initialized();
  g_initialized = true;
  Call({"wm", "withdraw", "."});
  // Errors of Tcl-level callbacks (none of ours use scripts, but Tk's own
  // library may) are reported, never shown as a dialog.
  std::string name = NewCommand([](int objc, Tcl_Obj* const objv[]) {
    std::fprintf(stderr, "Background error: %s\n", objc > 0 ? Tcl_GetString(objv[0]) : "");
    ++g_callback_errors;
    return TCL_OK;
  });
  Call({"interp", "alias", "", "bgerror", "", name});
}

bool Initialized() { return g_initialized; }

bool IsGuiThread() { return g_initialized && std::this_thread::get_id() == g_gui_thread; }

Tcl_Interp* Interp() {
  RequireGui();
  return g_interp;
}

long g_calls = 0;
long CallCount() { return g_calls; }

Tcl_Obj* CallObj(const std::vector<Arg>& words) {
  RequireGui();
  ++g_calls;
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Arg& w : words) {
    Tcl_IncrRefCount(w.obj());
    objv.push_back(w.obj());
  }
  int rc = Tcl_EvalObjv(g_interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  if (rc == TCL_ERROR) throw Error(Tcl_GetStringResult(g_interp));
  return Tcl_GetObjResult(g_interp);
}

std::string Call(const std::vector<Arg>& words) {
  Tcl_Obj* r = CallObj(words);
  int len = 0;
  const char* s = Tcl_GetStringFromObj(r, &len);
  return std::string(s, static_cast<size_t>(len));
}

std::string Call(std::initializer_list<Arg> words) { return Call(std::vector<Arg>(words)); }

bool TryCall(std::initializer_list<Arg> words, std::string* result) {
  try {
    std::string r = Call(words);
    if (result) *result = r;
    return true;
  } catch (const Error& e) {
    if (result) *result = e.what();
    return false;
  }
}

int ToInt(const std::string& s) {
  try {
    return static_cast<int>(std::stod(s));
  } catch (...) {
    return 0;
  }
}

std::string NewCommand(CommandFn fn) {
  RequireGui();
  std::string name = "::quenby::cb" + std::to_string(++g_next_command);
  Tcl_CreateObjCommand(g_interp, name.c_str(), CommandProc, new CommandData{std::move(fn)},
                       CommandDelete);
  return name;
}

void DeleteCommand(const std::string& name) {
  if (!IsGuiThread()) return;
  Tcl_DeleteCommand(g_interp, name.c_str());
}

void Guarded(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ++g_callback_errors;
    std::cerr << "Exception in GUI callback (" << where << "): " << e.what() << std::endl;
  } catch (...) {
    ++g_callback_errors;
    std::cerr << "Exception in GUI callback (" << where << "): unknown error" << std::endl;
  }
}

namespace {

// Watched descriptors and their functions; GUI thread only.
std::map<int, std::unique_ptr<std::function<void()>>>& Watched() {
  static auto& watched = *new std::map<int, std::unique_ptr<std::function<void()>>>;
  return watched;
}

void ReadableProc(ClientData data, int) {
  // A copy: the function may unwatch its own descriptor.
  const std::function<void()> fn = *static_cast<std::function<void()>*>(data);
  Guarded("readable", fn);
}

}  // namespace

void WatchReadable(int fd, std::function<void()> fn) {
  RequireGui();
  auto& slot = Watched()[fd];
  slot = std::make_unique<std::function<void()>>(std::move(fn));
  Tcl_CreateFileHandler(fd, TCL_READABLE, ReadableProc, slot.get());
}

void UnwatchReadable(int fd) {
  if (!IsGuiThread()) return;
  auto it = Watched().find(fd);
  if (it == Watched().end()) return;
  Tcl_DeleteFileHandler(fd);
  Watched().erase(it);
}

void SetDisplayLostHandler(DisplayLostFn fn) { g_display_lost_fn = fn; }

bool DisplayLost() { return g_display_lost; }

int ReportedCallbackErrors() { return g_callback_errors; }
int ReportedXErrors() { return g_x_errors; }

}  // namespace quenby::ui::tcl
