#include "support/fake_clock.h"

#include <algorithm>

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

bool FakeClock::WaitUntil(double deadline, platform::WakeSignal& wake) {
  {
    std::lock_guard<std::mutex> l(mu_);
    ++sleepers_;
    waiting_.push_back(&wake);
  }
  cv_.notify_all();
  bool notified;
  {
    std::unique_lock<std::mutex> w(wake.mu);
    wake.cv.wait(w, [&] { return wake.notified || mono_seen_.load() >= deadline; });
    notified = wake.notified;
  }
  std::lock_guard<std::mutex> l(mu_);
  --sleepers_;
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &wake));
  return notified;
}

void FakeClock::Advance(double seconds) {
  {
    std::lock_guard<std::mutex> l(mu_);
    mono_ += seconds;
    wall_ += seconds;
    mono_seen_ = mono_;
    // Taking each waiter's lock before waking it: a waiter between its test
    // and its wait cannot miss the new time.
    for (platform::WakeSignal* w : waiting_) {
      { std::lock_guard<std::mutex> wl(w->mu); }
      w->cv.notify_all();
    }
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
