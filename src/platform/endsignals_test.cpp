// The signals to end, caught in a process of its own each (death tests):
// what the first one does, that a second ends the process, that a signal
// ignored from the start stays ignored, and that a child forked without
// exec ends on them as if they were not caught.
#include "platform/endsignals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenby::platform {
namespace {

// In the death test's child: exit codes name what went wrong.
bool WokenWithin(int ms) {
  pollfd p{endsignals::WakeFd(), POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

TEST(EndSignalsDeathTest, TheFirstSignalWakesTheLoopAndASecondEndsTheProcess) {
  struct Case {
    int first, second;
  } cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGHUP}, {SIGHUP, SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    EXPECT_EXIT(
        {
          endsignals::Catch();
          if (endsignals::Requested() || WokenWithin(0)) _exit(2);
          kill(getpid(), c.first);
          if (!WokenWithin(10000) || !endsignals::Requested()) _exit(3);
          endsignals::Drain();
          if (WokenWithin(0)) _exit(4);
          kill(getpid(), c.second);
          for (;;) pause();
        },
        ::testing::KilledBySignal(c.second), "");
  }
}

TEST(EndSignalsDeathTest, ASignalIgnoredFromTheStartStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        endsignals::Catch();
        kill(getpid(), SIGHUP);
        if (WokenWithin(200) || endsignals::Requested()) _exit(2);
        // The others are caught all the same.
        kill(getpid(), SIGTERM);
        _exit(WokenWithin(10000) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EndSignalsDeathTest, AChildForkedWithoutExecEndsOnTheSignal) {
  EXPECT_EXIT(
      {
        endsignals::Catch();
        const pid_t child = fork();
        if (child == 0) {
          kill(getpid(), SIGTERM);
          for (;;) pause();
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child) _exit(2);
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) _exit(3);
        // The child's signal was not this run's.
        _exit(endsignals::Requested() || WokenWithin(0) ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenby::platform
