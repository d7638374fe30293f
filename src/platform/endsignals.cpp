#include "platform/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace quenby::platform::endsignals {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: set before it is installed, never changed after.
int g_wake[2] = {-1, -1};
pid_t g_pid = 0;
Request g_request;

// clock_gettime is async-signal-safe.
double MonotonicSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Ends the process by `sig` as if it had not been caught: the signal is
// blocked while its handler runs, so the raised one is taken with the
// default action as soon as the handler returns.
void EndByDefault(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  raise(sig);
}

void OnSignal(int sig) {
  const int saved = errno;
  if (getpid() != g_pid) {
    // A child forked without exec shares the handler, not the run.
    EndByDefault(sig);
  } else {
    switch (g_request.OnSignal(sig, MonotonicSeconds())) {
      case Outcome::kFirst: {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
        break;
      }
      case Outcome::kSameRequest:
        break;
      case Outcome::kEndAtOnce:
        EndByDefault(sig);
        break;
    }
  }
  errno = saved;
}

}  // namespace

Outcome Request::OnSignal(int sig, double nowSeconds) {
  if (count_.fetch_add(1) == 0) {
    first_.store(nowSeconds);
    return Outcome::kFirst;
  }
  const double first = first_.load();
  // The first one's handler, on another thread, has not kept its time yet:
  // the two came at the same moment.
  if (first == kUnset) return Outcome::kSameRequest;
  return EndsAtOnce(sig, first, nowSeconds) ? Outcome::kEndAtOnce : Outcome::kSameRequest;
}

void Catch() {
  if (g_wake[0] >= 0) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wake[0] = fds[0];
  g_wake[1] = fds[1];
  g_pid = getpid();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // Interrupted calls of other threads go on as if nothing happened.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool Requested() { return g_request.Requested(); }

int WakeFd() { return g_wake[0]; }

void Drain() {
  if (g_wake[0] < 0) return;
  char buf[16];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace quenby::platform::endsignals
