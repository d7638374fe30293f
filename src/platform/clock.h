#pragma once
// Injectable time source. Durations (throttles, ticks, alive stamps, retry
// waits) are measured on the monotonic clock; timestamps that are data
// (bucket keys, log lines, file ages) come from the wall clock. Tests swap
// in a fake so every timing rule can be checked without sleeping.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quenby::platform {

// Ends a Clock::WaitUntil early, from another thread (e.g. at shut-down).
// Once notified it stays notified: every later wait returns at once.
struct WakeSignal {
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mu);
      notified = true;
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool notified = false;  // guarded by mu
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on a monotonic clock (arbitrary origin).
  virtual double MonotonicSeconds() = 0;
  // Seconds since the Unix epoch, as the system clock says.
  virtual double WallSeconds() = 0;
  // Blocks the calling thread for about `seconds` (no-op for <= 0).
  virtual void SleepFor(double seconds) = 0;
  // Blocks until MonotonicSeconds() reaches `deadline` or `wake` is
  // notified, whichever comes first; true when it was notified. The default
  // waits the remaining time on the real clock.
  virtual bool WaitUntil(double deadline, WakeSignal& wake);
};

// The process-wide clock; the real one unless a test installed another.
Clock& GetClock();
// Installs `clock` as the process-wide clock (nullptr restores the real
// one) and returns the previous override. Tests only.
std::shared_ptr<Clock> SetClockForTesting(std::shared_ptr<Clock> clock);

class RealClock final : public Clock {
 public:
  double MonotonicSeconds() override;
  double WallSeconds() override;
  void SleepFor(double seconds) override;
};

}  // namespace quenby::platform
