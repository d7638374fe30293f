#pragma once
// The signals that ask a program to end: SIGTERM (a service stop, `kill`, a
// session ending), SIGINT (Ctrl+C in its terminal) and SIGHUP (its terminal
// closed). Caught, they end the run the way the program ends on its own,
// with whatever it saves and flushes on the way out, instead of at once.
//
// Signals come in bunches from one cause: a closing terminal sends its
// foreground job SIGHUP twice (the shell passes one on, the kernel sends
// one when the shell ends), a logout sends SIGTERM and SIGHUP back to back,
// `timeout` signals the program and its group. Those are one request to
// end. A SIGTERM or SIGINT that comes kSameRequestSeconds or more after the
// first signal is a new request, the way a user presses Ctrl+C again when
// the end seems stuck: it ends the process at once as the signal's default
// action would (status: killed by that signal). The window counts from the
// first signal of the run, not from the latest, so a steady stream of
// signals cannot keep the way out shut.
//
// A SIGHUP is never a new request: a terminal that hung up has nobody
// behind it who could ask twice. The kernel's SIGHUP comes when the
// terminal's shell has ended, which can be seconds after the shell passed
// its own on (an exit trap, a history file on a slow disk).
//
// The handler does only what is safe in a signal handler: it reads the
// monotonic clock, keeps the first signal's time and a count in lock-free
// atomics and, for the first, writes one byte to a pipe, whose read end the
// program's event loop watches (WakeFd). Threads and child processes are
// left as they are: no signal mask is changed, a program started by exec
// gets the default actions back, and a child made by fork without exec ends
// on these signals as if they were not caught.
//
// Usage: Catch() first thing in main, before any thread or child process
// starts; Requested() at the points where the run can end early; the event
// loop watches WakeFd() and calls Drain() when it is readable.
#include <signal.h>

#include <atomic>

namespace quenby::platform::endsignals {

// Signals within this long of the first one are the same request to end.
inline constexpr double kSameRequestSeconds = 1.0;

// Whether a later signal `sig` at `nowSeconds` ends the process at once,
// the first signal to end having come at `firstSignalSeconds` (both on one
// monotonic clock): a SIGTERM or SIGINT kSameRequestSeconds or more later;
// a SIGHUP never.
constexpr bool EndsAtOnce(int sig, double firstSignalSeconds, double nowSeconds) {
  return sig != SIGHUP && nowSeconds - firstSignalSeconds >= kSameRequestSeconds;
}

// What one caught signal does.
enum class Outcome {
  kFirst,        // the request to end: wake the event loop
  kSameRequest,  // part of the first one's bunch: nothing more
  kEndAtOnce,    // a later request: end the process now
};

// The run's signals to end so far. Lock-free, so its handler may use it;
// signals may be handled on several threads at the same moment.
class Request {
 public:
  // Counts a signal `sig` that came at `nowSeconds` (monotonic clock).
  Outcome OnSignal(int sig, double nowSeconds);
  // True once a signal came.
  bool Requested() const { return count_.load() > 0; }

 private:
  static constexpr double kUnset = -1.0;
  std::atomic<int> count_{0};
  std::atomic<double> first_{kUnset};
  static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
  static_assert(std::atomic<double>::is_always_lock_free, "used in a signal handler");
};

// Installs the handler for the three signals. A signal the process was
// started with ignored (nohup, a background job of a script) stays ignored.
// Main thread, once; a second call does nothing. When the pipe cannot be
// made nothing is installed and the signals keep their default actions.
void Catch();

// True once one of the signals came (any thread).
bool Requested();

// Readable once a signal came, until Drain(); -1 before Catch() (or when
// it installed nothing). Close-on-exec and non-blocking.
int WakeFd();

// Empties WakeFd() (the loop that watches it, after it woke).
void Drain();

}  // namespace quenby::platform::endsignals
