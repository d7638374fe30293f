#pragma once
// The signals that ask a program to end: SIGTERM (a service stop, `kill`, a
// session ending), SIGINT (Ctrl+C in its terminal) and SIGHUP (its terminal
// closed). Caught, they end the run the way the program ends on its own,
// with whatever it saves and flushes on the way out, instead of at once.
//
// The handler does only what is safe in a signal handler: it counts the
// signals and, for the first, writes one byte to a pipe, whose read end the
// program's event loop watches (WakeFd). A second signal, of any of the
// three, ends the process at once as the signal's default action would
// (status: killed by that signal), so a slow shut-down can always be cut
// short. Threads and child processes are left as they are: no signal mask
// is changed, a program started by exec gets the default actions back, and
// a child made by fork without exec ends on these signals as if they were
// not caught.
//
// Usage: Catch() first thing in main, before any thread or child process
// starts; Requested() at the points where the run can end early; the event
// loop watches WakeFd() and calls Drain() when it is readable.
namespace quenby::platform::endsignals {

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
