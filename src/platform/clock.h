#pragma once
// Injectable time source. Durations (throttles, ticks, alive stamps, retry
// waits) are measured on the monotonic clock; timestamps that are data
// (bucket keys, log lines, file ages) come from the wall clock. Tests swap
// in a fake so every timing rule can be checked without sleeping.
#include <chrono>
#include <condition_variable>
#include <functional>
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
  // Waits on `cv`, whose mutex `lock` holds on entry and on return, until
  // `done()` holds or MonotonicSeconds() reaches `deadline`. It may also
  // return early (a fake clock returns whenever it is moved), so callers
  // look at the time again and loop. Whoever makes `done()` true does so
  // under the mutex and notifies `cv`. Returns done().
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         double deadline, const std::function<bool()>& done) = 0;
  // The same wait on a WakeSignal: until `deadline` or the signal, and it
  // too may return early. True when the signal was notified.
  bool WaitUntil(double deadline, WakeSignal& wake) {
    std::unique_lock<std::mutex> lock(wake.mu);
    return WaitUntil(lock, wake.cv, deadline, [&wake] { return wake.notified; });
  }
};

// The process-wide clock; the real one unless a test installed another.
Clock& GetClock();
// The same clock, counted: for a thread that lives across a test's clock
// changes, so the clock it holds stays alive until it lets go. The real
// clock's share is the same every time and frees nothing.
std::shared_ptr<Clock> ShareClock();
// Installs `clock` as the process-wide clock (nullptr restores the real
// one) and returns the previous override. Tests only.
std::shared_ptr<Clock> SetClockForTesting(std::shared_ptr<Clock> clock);

class RealClock final : public Clock {
 public:
  using Clock::WaitUntil;
  double MonotonicSeconds() override;
  double WallSeconds() override;
  void SleepFor(double seconds) override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& done) override;
};

}  // namespace quenby::platform
