#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace quenby::testing {

// A clock that moves only when told. SleepFor blocks until another thread
// advances the clock far enough, and WaitUntil returns whenever the clock
// is moved, so threaded timing rules stay deterministic.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(double wall = 1700000000.0, double mono = 1000.0);
  // Wakes every thread still in WaitUntil: each returns as if the clock
  // had moved, and its caller reads the process clock again.
  ~FakeClock() override;
  double MonotonicSeconds() override;
  double WallSeconds() override;
  void SleepFor(double seconds) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& done) override;
  using platform::Clock::WaitUntil;

  void Advance(double seconds);  // moves both clocks
  void SetWall(double wall);     // steps the wall clock only
  int sleepers() const;          // threads blocked in SleepFor or WaitUntil

 private:
  // Kept by every waiter too, so a waiter never touches a clock that is gone.
  struct State {
    mutable std::mutex mu;  // the fields below except waiters
    std::condition_variable cv;
    double wall = 0;
    double mono = 0;
    unsigned long moves = 0;  // Advance calls, and one more when the clock goes
    int sleepers = 0;
    // Waiters' own mutex and condition; under notifyMu, which a waiter takes
    // only while not holding its own mutex.
    std::mutex notifyMu;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> waiters;
  };
  void NotifyWaiters();
  std::shared_ptr<State> s_;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(double wall = 1700000000.0) : clock_(std::make_shared<FakeClock>(wall)) {
    platform::SetClockForTesting(clock_);
  }
  ~ScopedFakeClock() { platform::SetClockForTesting(nullptr); }
  FakeClock& operator*() { return *clock_; }
  FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<FakeClock> clock_;
};

}  // namespace quenby::testing
