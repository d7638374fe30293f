#include "support/fake_clock.h"

namespace quenby::testing {

double FakeClock::MonotonicSeconds() {
  std::lock_guard<std::mutex> l(mu_);
  return mono_;
}

double FakeClock::WallSeconds() {
  std::lock_guard<std::mutex> l(mu_);
  return wall_;
}

void FakeClock::SleepFor(double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  if (seconds <= 0) return;
  const double until = mono_ + seconds;
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(l, [&] { return mono_ >= until; });
  --sleepers_;
}

void FakeClock::Advance(double seconds) {
  {
    std::lock_guard<std::mutex> l(mu_);
    mono_ += seconds;
    wall_ += seconds;
  }
  cv_.notify_all();
}

void FakeClock::SetWall(double wall) {
  std::lock_guard<std::mutex> l(mu_);
  wall_ = wall;
}

int FakeClock::sleepers() const {
  std::lock_guard<std::mutex> l(mu_);
  return sleepers_;
}

}  // namespace quenby::testing
