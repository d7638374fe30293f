#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace quenby::testing {

// A clock that moves only when told. SleepFor blocks until another thread
// advances the clock far enough, so threaded timing rules stay deterministic.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(double wall = 1700000000.0, double mono = 1000.0)
      : wall_(wall), mono_(mono) {}
  double MonotonicSeconds() override;
  double WallSeconds() override;
  void SleepFor(double seconds) override;

  void Advance(double seconds);     // moves both clocks
  void SetWall(double wall);        // steps the wall clock only
  int sleepers() const;             // threads blocked in SleepFor

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  double wall_;
  double mono_;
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
