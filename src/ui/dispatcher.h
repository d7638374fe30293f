#pragma once
// Carrying work to the GUI thread.
//
// Tk may only be touched on the GUI thread (the thread that called
// tcl::Init / made the MainWindow). Any other thread hands its work to
// RunOnGuiThread, which queues it, wakes the GUI event loop and blocks until
// the GUI thread has run it; the result or exception comes back to the caller.
//
//  - On the GUI thread itself the work runs at once (no queueing, no deadlock
//    from nested calls).
//  - A caller from another thread runs the wait hooks around its wait (see
//    SetGuiWaitHooks): a language runtime embedded in the host releases its
//    own lock there so that GUI work needing it can run meanwhile.
//  - Queued work runs whenever the GUI thread processes events: the main loop,
//    a nested wait (Toplevel::wait_window) or Update().
//  - Once the main loop has ended (EndGuiDispatch), work still queued and every
//    later call from another thread fail at once with ui::Error, so shut-down
//    can never deadlock on a thread waiting for the GUI.
// Thread-safe.
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>

#include "ui/tcl.h"

namespace quenby::ui {

// Runs fn on the GUI thread and waits for it. Rethrows fn's exception.
// Throws ui::Error when the GUI is not initialised or its loop has ended.
void RunOnGuiThread(const std::function<void()>& fn);

// Value-returning form: auto w = OnGui([&] { return label.cget("text"); });
template <class F>
auto OnGui(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    RunOnGuiThread(fn);
  } else {
    std::optional<R> result;
    RunOnGuiThread([&] { result.emplace(fn()); });
    return std::move(*result);
  }
}

// What a thread does around its blocking wait for the GUI thread. `before`
// runs on the waiting thread just before it queues its work and blocks (so
// the work never starts before it), holding no lock of the dispatcher, and
// returns a token; `after` runs on the same thread once the
// wait is over (the work done or failed), again holding no lock, and gets
// that token back. Neither runs for work done directly on the GUI thread, nor
// for a call refused at once. Both must be set; they must not throw.
struct GuiWaitHooks {
  void* (*before)();
  void (*after)(void* token);
};

// Installs the hooks every later cross-thread wait uses; nullptr restores the
// default (nothing happens around a wait). The struct must outlive every
// wait: pass one with static storage. Meant to be called once at start-up,
// but safe from any thread at any time (a wait in progress keeps the hooks it
// started with).
void SetGuiWaitHooks(const GuiWaitHooks* hooks);

// Queues fn to run on the GUI thread and returns at once, from any thread
// (also from the GUI thread itself: fn then runs from the event loop, not
// now). For work that nobody waits for, e.g. a redraw after data changed
// elsewhere; callers coalesce, as every post is one queued call. An
// exception escaping fn is reported on standard error. Returns false, and
// drops fn, when the GUI is not initialised or its loop has ended.
bool PostToGuiThread(std::function<void()> fn);

// Marks the GUI loop as ended: fails every queued call and makes later calls
// from other threads fail at once. GUI thread only; called by
// MainWindow::mainloop when it returns.
void EndGuiDispatch();
// As EndGuiDispatch, for a GUI thread that will never come back to the
// calls it is running (the display was lost and the process is ending from
// inside one of them): those fail too, with `why`, as do the queued ones,
// and their callers go on. Any thread.
void AbandonGuiDispatch(const char* why);
// What the interpreter's module must tell the dispatcher (which it cannot
// name: the dispatcher is built on it): which thread is the GUI thread, and
// that the display was lost (AbandonGuiDispatch). Pass it to tcl::Init.
const tcl::Hooks& GuiDispatchTclHooks();
// False once EndGuiDispatch or AbandonGuiDispatch ran.
bool GuiDispatchOpen();

// Number of queued cross-thread calls not yet run (tests, diagnostics).
size_t PendingGuiCalls();

// Runs queued cross-thread calls now (GUI thread; the event loop does this on
// its own, this is for code that is busy outside the loop).
void DrainGuiQueue();

}  // namespace quenby::ui
