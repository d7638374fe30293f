#pragma once
// The embedded Tcl/Tk interpreter and the one way the widget set talks to it.
//
// Contract:
//  - One interpreter per process, created by Init() on the thread that will
//    run the GUI (the "GUI thread"); every function here must be called on
//    that thread (use RunOnGuiThread from other threads, see dispatcher.h).
//  - Commands are always built as object lists (Tcl_EvalObjv): an argument is
//    one word whatever it contains, so text from outside ("[exec ...]", "{")
//    can never change what a command does. There is deliberately no way to
//    evaluate a script string.
//  - Errors of Tcl come back as ui::Error carrying Tcl's message.
#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quenby::ui {

// Every failure of the widget set: a Tcl error, a bad option or value, a
// call on a destroyed widget, a call after the GUI main loop has ended.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace tcl {

// One word of a command. Holds a new Tcl object; Call() owns the reference.
class Arg {
 public:
  Arg(const char* s);
  Arg(const std::string& s);
  Arg(std::string_view s);
  Arg(int v);
  Arg(long v);
  Arg(long long v);
  Arg(double v);
  Arg(Tcl_Obj* o);                       // borrowed; Call() takes its own reference
  Arg(std::initializer_list<Arg> list);  // a Tcl list as one word
  Tcl_Obj* obj() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

// What the modules built on this one do at the moments only this one sees.
struct Hooks {
  // On the GUI thread, once Init has made the interpreter, before any
  // command runs.
  void (*initialized)();
  // First thing when the display is lost (see SetDisplayLostHandler), on
  // the thread that met the loss: let go whoever waits for the GUI thread,
  // failing their calls with `why`. Must not use Tk.
  void (*displayLost)(const char* why);
};

// Creates the interpreter and Tk on the calling thread, which becomes the GUI
// thread. Idempotent on that thread; throws ui::Error on another thread or
// when no X display can be opened. The Tk root window "." stays withdrawn
// until a MainWindow shows it. `hooks` (static storage) is kept from the
// first call on; later calls do not change it. There is no call without
// them: the dispatcher learns its GUI thread from `initialized` and a lost
// display lets its waiting threads go through `displayLost`, so an
// interpreter made without them would leave both undone for the whole run.
void Init(const Hooks& hooks);
bool Initialized();
// True on the thread that called Init().
bool IsGuiThread();
Tcl_Interp* Interp();

// Runs one command given as words; returns its result text.
std::string Call(const std::vector<Arg>& words);
std::string Call(std::initializer_list<Arg> words);
// Same, but the result is returned as an object (new reference is NOT taken:
// valid until the next call into the interpreter).
Tcl_Obj* CallObj(const std::vector<Arg>& words);
// Call() that reports instead of throwing; returns false on a Tcl error.
bool TryCall(std::initializer_list<Arg> words, std::string* result = nullptr);

int ToInt(const std::string& s);
// Commands run through Call/CallObj so far (benchmarks report it).
long CallCount();

// A Tcl command bound to a C++ function. The function gets the words after
// the command name and may return TCL_OK or TCL_BREAK (stops further bindings).
using CommandFn = std::function<int(int objc, Tcl_Obj* const objv[])>;
// Registers a command with a fresh name ("::quenby::cbN") and returns the name.
std::string NewCommand(CommandFn fn);
void DeleteCommand(const std::string& name);

// Runs `fn` as a GUI callback: every C++ exception is caught and reported on
// standard error ("Exception in GUI callback: ..."), so the event loop goes on.
void Guarded(const char* where, const std::function<void()>& fn);
// Counts the callback failures reported so far (tests look at it).
int ReportedCallbackErrors();

// X errors that nobody asked for are reported on standard error and the
// process goes on (Xlib's default would end it). Counted for tests.
int ReportedXErrors();

// Runs `fn` from the GUI event loop whenever `fd` is readable, until
// UnwatchReadable(fd); a C++ exception of `fn` is reported as a callback's.
// For a descriptor that another thread, or a signal handler, writes to wake
// the GUI thread. GUI thread.
void WatchReadable(int fd, std::function<void()> fn);
void UnwatchReadable(int fd);

// The connection to the X server is lost (the server ended, or the link to
// it broke): Xlib cannot go on with it, and ends the process with exit(1)
// once its handler returns. Our handler, installed with the display, first
// fails every cross-thread call queued or running on the GUI thread (see
// Hooks::displayLost), so no thread waits for the GUI any more, and makes
// every later Tk call fail with ui::Error; then it runs `fn` with the
// display's name on the thread that met the loss (the GUI thread). `fn`
// must not use Tk and should not return: it ends the process itself. Without
// one, Xlib's own report and exit follow. Any thread, at any time.
using DisplayLostFn = void (*)(const char* display);
void SetDisplayLostHandler(DisplayLostFn fn);
// True once the connection was lost.
bool DisplayLost();

}  // namespace tcl
}  // namespace quenby::ui
