#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace quenby::testing {

// A clock that moves only when told. SleepFor and WaitUntil block until
// another thread advances the clock far enough (or, for WaitUntil, rings its
// signal), so threaded timing rules stay deterministic.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(double wall = 1700000000.0, double mono = 1000.0)
      : wall_(wall), mono_(mono), mono_seen_(mono) {}
  double MonotonicSeconds() override;
  double WallSeconds() override;
  void SleepFor(double seconds) override;
  bool WaitUntil(double deadline, platform::WakeSignal& wake) override;

  void Advance(double seconds);     // moves both clocks
  void SetWall(double wall);        // steps the wall clock only
  int sleepers() const;             // threads blocked in SleepFor or WaitUntil

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  double wall_;
  double mono_;
  // mono_ for WaitUntil's waiters, which test it holding their signal's lock
  // and so must not take mu_ (Advance holds mu_ while it wakes them).
  std::atomic<double> mono_seen_;
  std::vector<platform::WakeSignal*> waiting_;
  int sleepers_ = 0;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(double wall = 1700000000.0)
      : clock_(std::make_shared<FakeClock>(wall)) {
    platform::SetClockForTesting(clock_);
  }
  ~ScopedFakeClock() { platform::SetClockForTesting(nullptr); }
  FakeClock& operator*() { return *clock_; }
  FakeClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<FakeClock> clock_;
};

}  // namespace quenby::testing
