#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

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

TEST(Clock, RealClockMovesForward) {
  platform::RealClock c;
  double a = c.MonotonicSeconds();
  c.SleepFor(0.001);
  EXPECT_GT(c.MonotonicSeconds(), a);
  EXPECT_GT(c.WallSeconds(), 1.6e9);
}

}  // namespace
}  // namespace quenby
