#include "platform/endsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quenby::platform::endsignals {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: set before it is installed, never changed after.
int g_wake[2] = {-1, -1};
pid_t g_pid = 0;
std::atomic<int> g_count{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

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
  } else if (g_count.fetch_add(1) == 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
  } else {
    EndByDefault(sig);
  }
  errno = saved;
}

}  // namespace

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

bool Requested() { return g_count.load() > 0; }

int WakeFd() { return g_wake[0]; }

void Drain() {
  if (g_wake[0] < 0) return;
  char buf[16];
  while (read(g_wake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace quenby::platform::endsignals
