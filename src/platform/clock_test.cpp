#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace quenby {
namespace {

TEST(Clock, FakeSleepWaitsForAdvance) {
  testing::ScopedFakeClock clock;
  auto& c = platform::GetClock();
  EXPECT_DOUBLE_EQ(c.WallSeconds(), 1700000000.0);
  std::thread t([&] { c.SleepFor(0.5); });
  while (clock->sleepers() == 0) std::this_thread::yield();
  clock->Advance(0.2);
  EXPECT_EQ(clock->sleepers(), 1);
  clock->Advance(0.3);
  t.join();
  EXPECT_DOUBLE_EQ(c.MonotonicSeconds(), 1000.5);
}

// The pieces of a condition wait: a flag under a mutex.
struct Flag {
  std::mutex mu;
  std::condition_variable cv;
  bool set = false;
  void Set() {
    {
      std::lock_guard<std::mutex> l(mu);
      set = true;
    }
    cv.notify_all();
  }
};

TEST(Clock, FakeWaitEndsAtTheDeadlineOnAnyMoveAndWhenDone) {
  testing::ScopedFakeClock clock;
  auto& c = platform::GetClock();
  Flag flag;
  std::atomic<int> stage{0};
  std::vector<bool> results;
  std::thread t([&] {
    std::unique_lock<std::mutex> l(flag.mu);
    auto done = [&] { return flag.set; };
    results.push_back(c.WaitUntil(l, flag.cv, 1005.0, done));  // ends on a move
    stage = 1;
    results.push_back(c.WaitUntil(l, flag.cv, 1005.0, done));  // at the deadline
    results.push_back(c.MonotonicSeconds() >= 1005.0);
    stage = 2;
    results.push_back(c.WaitUntil(l, flag.cv, 2000.0, done));  // when done
  });
  while (clock->sleepers() == 0) std::this_thread::yield();
  clock->Advance(1);
  while (stage < 1 || clock->sleepers() == 0) std::this_thread::yield();
  clock->Advance(10);
  while (stage < 2 || clock->sleepers() == 0) std::this_thread::yield();
  flag.Set();
  t.join();
  EXPECT_EQ(results, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(clock->sleepers(), 0);
}

TEST(Clock, FakeWaitOutlivesItsClock) {
  Flag flag;
  std::atomic<bool> returned{false};
  std::thread t;
  {
    testing::ScopedFakeClock clock;
    auto& c = platform::GetClock();
    t = std::thread([&] {
      std::unique_lock<std::mutex> l(flag.mu);
      c.WaitUntil(l, flag.cv, 1e9, [&] { return flag.set; });
      returned = true;
    });
    while (clock->sleepers() == 0) std::this_thread::yield();
  }  // the clock goes away under the waiter, which returns
  t.join();
  EXPECT_TRUE(returned);
}

// A thread that lives across a test's clock changes holds its clock by
// share: the share alone keeps a removed clock working, and letting go frees
// it. The real clock's shares all have one owner, so a thread can tell by
// owner whether the clock it read a time from is still the process clock.
TEST(Clock, ShareKeepsARemovedClockUntilLetGo) {
  auto fake = std::make_shared<testing::FakeClock>(1700000000.0, 1000.0);
  std::weak_ptr<testing::FakeClock> watch = fake;
  platform::SetClockForTesting(std::move(fake));
  std::shared_ptr<platform::Clock> held = platform::ShareClock();
  platform::SetClockForTesting(nullptr);
  ASSERT_FALSE(watch.expired());
  EXPECT_DOUBLE_EQ(held->MonotonicSeconds(), 1000.0);
  std::weak_ptr<platform::Clock> readFrom = held;
  held.reset();
  EXPECT_TRUE(watch.expired());

  std::shared_ptr<platform::Clock> real = platform::ShareClock();
  EXPECT_EQ(real.get(), &platform::GetClock());
  EXPECT_TRUE(readFrom.owner_before(real) || real.owner_before(readFrom));
  std::weak_ptr<platform::Clock> again = platform::ShareClock();
  EXPECT_FALSE(again.owner_before(real) || real.owner_before(again));
}

TEST(Clock, RealWaitEndsWhenDoneOrAtTheDeadline) {
  platform::RealClock c;
  Flag flag;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.Set();
  });
  {
    std::unique_lock<std::mutex> l(flag.mu);
    // No deadline at all: only the flag ends it.
    EXPECT_TRUE(c.WaitUntil(l, flag.cv, HUGE_VAL, [&] { return flag.set; }));
  }
  t.join();
  std::unique_lock<std::mutex> l(flag.mu);
  const double deadline = c.MonotonicSeconds() + 0.01;
  EXPECT_FALSE(c.WaitUntil(l, flag.cv, deadline, [] { return false; }));
  EXPECT_GE(c.MonotonicSeconds(), deadline);
}

TEST(Clock, RealClockMovesForward) {
  platform::RealClock c;
  double a = c.MonotonicSeconds();
  c.SleepFor(0.001);
  EXPECT_GT(c.MonotonicSeconds(), a);
  EXPECT_GT(c.WallSeconds(), 1.6e9);
}

}  // namespace
}  // namespace quenby
