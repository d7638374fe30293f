// The signals to end: the rule that tells one request from the next, on
// its own; then caught, in a process of its own each (death tests): what
// the first one does, that signals coming together are one request, that a
// later SIGTERM or SIGINT ends the process and a later SIGHUP does not,
// that a signal ignored from the start stays ignored, and that a child
// forked without exec ends on them as if they were not caught.
#include "platform/endsignals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quenby::platform {
namespace {

using endsignals::Outcome;

TEST(EndSignalsRule, ASignalEndsAtOnceFromTheWindowsEndOn) {
  constexpr double w = endsignals::kSameRequestSeconds;
  struct Case {
    double first, now;
    bool endsAtOnce;
  } cases[] = {
      {100.0, 100.0, false},             // the same moment
      {100.0, 100.0005, false},          // back to back (kill, kill)
      {100.0, 100.0 + w / 2, false},     // well inside
      {100.0, 100.0 + w - 1e-6, false},  // just inside
      {100.0, 100.0 + w, true},          // exactly at the window's end
      {100.0, 100.0 + w + 1e-6, true},   // just past
      {100.0, 100.0 + 60, true},         // long after
      {100.0, 99.9, false},              // read before the first's own reading
      {0.0, w, true},                    // soon after boot
      {1e6, 1e6 + w, true},              // after days of uptime
      {1e6, 1e6 + w - 1e-6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " -> " + std::to_string(c.now));
    EXPECT_EQ(endsignals::EndsAtOnce(SIGTERM, c.first, c.now), c.endsAtOnce);
    EXPECT_EQ(endsignals::EndsAtOnce(SIGINT, c.first, c.now), c.endsAtOnce);
    // A hung-up terminal has nobody behind it who could ask again.
    EXPECT_FALSE(endsignals::EndsAtOnce(SIGHUP, c.first, c.now));
  }
  static_assert(w >= 0.5 && w <= 2.0, "about a second: what a user's second Ctrl+C takes");
}

// Sequences of signal times, the outcome of each. The window counts from the
// first signal of the run: later signals of a bunch do not move it, so a
// stream that never pauses still lets the one due after the window end the
// process.
TEST(EndSignalsRule, TheWindowCountsFromTheFirstSignal) {
  constexpr double w = endsignals::kSameRequestSeconds;
  constexpr Outcome F = Outcome::kFirst, S = Outcome::kSameRequest, E = Outcome::kEndAtOnce;
  struct Case {
    const char* name;
    std::vector<double> times;
    std::vector<Outcome> outcomes;
  } cases[] = {
      {"one signal", {5.0}, {F}},
      {"a pair within a millisecond", {5.0, 5.0008}, {F, S}},
      {"two at the same moment", {5.0, 5.0}, {F, S}},
      {"a pair, the second just inside", {5.0, 5.0 + w - 1e-6}, {F, S}},
      {"a pair, the second exactly at the end", {5.0, 5.0 + w}, {F, E}},
      {"a pair, the second just past", {5.0, 5.0 + w + 1e-6}, {F, E}},
      {"a burst of five, then Ctrl+C again",
       {5.0, 5.0001, 5.0002, 5.01, 5.2, 5.0 + w + 0.5},
       {F, S, S, S, S, E}},
      {"a late one after a burst, soon after the burst's last",
       {5.0, 5.0 + w * 0.9, 5.0 + w * 0.95, 5.0 + w},
       {F, S, S, E}},
      {"after one that ended at once, later ones still do", {5.0, 5.0 + w, 5.0 + 2 * w}, {F, E, E}},
      {"a signal read before the first's own reading (another thread)", {5.0, 4.9999}, {F, S}},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(sig));
      ASSERT_EQ(c.times.size(), c.outcomes.size());
      endsignals::Request request;
      EXPECT_FALSE(request.Requested());
      for (size_t i = 0; i < c.times.size(); ++i) {
        EXPECT_EQ(request.OnSignal(sig, c.times[i]), c.outcomes[i]) << "signal " << i;
        EXPECT_TRUE(request.Requested());
      }
    }
  }
}

// A SIGHUP is never a request of its own, however late; it still starts
// the window when it comes first, and a SIGTERM or SIGINT after the window
// ends the process as ever.
TEST(EndSignalsRule, AHangUpIsNeverALaterRequest) {
  constexpr double w = endsignals::kSameRequestSeconds;
  constexpr Outcome F = Outcome::kFirst, S = Outcome::kSameRequest, E = Outcome::kEndAtOnce;
  struct Step {
    int sig;
    double time;
    Outcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a terminal closed under a shell that exits at once",
       {{SIGHUP, 5.0, F}, {SIGHUP, 5.002, S}}},
      {"a terminal closed under a shell whose exit takes 1.5 s",
       {{SIGHUP, 5.0, F}, {SIGHUP, 5.0 + 1.5, S}}},
      {"the kernel's hang-up exactly at the window's end", {{SIGHUP, 5.0, F}, {SIGHUP, 5.0 + w, S}}},
      {"the kernel's hang-up a minute later", {{SIGHUP, 5.0, F}, {SIGHUP, 65.0, S}}},
      {"a hang-up well after Ctrl+C", {{SIGINT, 5.0, F}, {SIGHUP, 5.0 + 2 * w, S}}},
      {"a hang-up well after SIGTERM", {{SIGTERM, 5.0, F}, {SIGHUP, 5.0 + 2 * w, S}}},
      {"Ctrl+C well after a hang-up", {{SIGHUP, 5.0, F}, {SIGINT, 5.0 + w, E}}},
      {"SIGTERM well after a hang-up", {{SIGHUP, 5.0, F}, {SIGTERM, 5.0 + 2 * w, E}}},
      {"more hang-ups, then Ctrl+C: the window still counts from the first",
       {{SIGHUP, 5.0, F}, {SIGHUP, 5.0 + w / 2, S}, {SIGHUP, 5.0 + w * 0.9, S}, {SIGINT, 5.0 + w, E}}},
      {"a hang-up after one that ended at once", {{SIGTERM, 5.0, F}, {SIGTERM, 5.0 + w, E},
                                                   {SIGHUP, 5.0 + 2 * w, S}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endsignals::Request request;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(request.OnSignal(s.sig, s.time), s.outcome) << "signal " << i;
      EXPECT_TRUE(request.Requested());
    }
  }
}

TEST(EndSignalsRule, AStreamThatNeverPausesEndsOnceTheWindowIsOver) {
  constexpr double w = endsignals::kSameRequestSeconds;
  endsignals::Request request;
  EXPECT_EQ(request.OnSignal(SIGINT, 50.0), Outcome::kFirst);
  // One every 10 ms: the last inside the window is the same request, the
  // first at or past its end is not.
  int i = 1;
  for (; 50.0 + i * 0.01 < 50.0 + w - 1e-9; ++i)
    ASSERT_EQ(request.OnSignal(SIGINT, 50.0 + i * 0.01), Outcome::kSameRequest) << i;
  EXPECT_EQ(request.OnSignal(SIGINT, 50.0 + w), Outcome::kEndAtOnce);
}

// In the death test's child: exit codes name what went wrong.
bool WokenWithin(int ms) {
  pollfd p{endsignals::WakeFd(), POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

double MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits until the monotonic clock reads `until`.
void WaitUntilMonotonic(double until) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(until);
  ts.tv_nsec = static_cast<long>((until - static_cast<double>(ts.tv_sec)) * 1e9) + 1;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

TEST(EndSignalsDeathTest, TheFirstSignalWakesTheLoopAndALaterOneEndsTheProcess) {
  struct Case {
    int first, second;
  } cases[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGINT}, {SIGHUP, SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    EXPECT_EXIT(
        {
          endsignals::Catch();
          if (endsignals::Requested() || WokenWithin(0)) _exit(2);
          kill(getpid(), c.first);
          // Read after the handler ran (a signal a process sends itself is
          // taken before kill returns), so no earlier than its time.
          const double handled = MonotonicNow();
          if (!WokenWithin(10000) || !endsignals::Requested()) _exit(3);
          endsignals::Drain();
          if (WokenWithin(0)) _exit(4);
          WaitUntilMonotonic(handled + endsignals::kSameRequestSeconds);
          kill(getpid(), c.second);
          for (;;) pause();
        },
        ::testing::KilledBySignal(c.second), "");
  }
}

// A hang-up 1.5 s after the first signal (the kernel's, once a shell with a
// slow exit trap ended) leaves the process running; a SIGTERM after it still
// ends it at once, which also tells that the hang-up did not.
TEST(EndSignalsDeathTest, ALateHangUpDoesNotEndTheProcess) {
  for (int first : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(std::to_string(first) + " then SIGHUP");
    EXPECT_EXIT(
        {
          endsignals::Catch();
          kill(getpid(), first);
          const double handled = MonotonicNow();
          if (!WokenWithin(10000)) _exit(3);
          endsignals::Drain();
          WaitUntilMonotonic(handled + 1.5);
          kill(getpid(), SIGHUP);
          // Handled before kill returned: still here, the loop not woken.
          if (!endsignals::Requested() || WokenWithin(0)) _exit(4);
          kill(getpid(), SIGTERM);
          for (;;) pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
  }
}

TEST(EndSignalsDeathTest, SignalsComingTogetherAreOneRequest) {
  struct Case {
    const char* name;
    std::vector<int> signals;
  } cases[] = {
      {"SIGTERM and SIGHUP (a logout)", {SIGTERM, SIGHUP}},
      {"SIGINT and SIGTERM", {SIGINT, SIGTERM}},
      {"SIGHUP and SIGTERM", {SIGHUP, SIGTERM}},
      {"SIGHUP twice (a terminal closed)", {SIGHUP, SIGHUP}},
      {"a burst of all three, twice over",
       {SIGTERM, SIGINT, SIGHUP, SIGHUP, SIGINT, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          endsignals::Catch();
          // Each is taken before kill returns: a bunch of distinct ones,
          // none merged by the kernel.
          for (int sig : c.signals) kill(getpid(), sig);
          if (!WokenWithin(10000) || !endsignals::Requested()) _exit(3);
          endsignals::Drain();
          // The bunch woke the loop once.
          _exit(WokenWithin(0) ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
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
