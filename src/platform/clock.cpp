#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace quenby::platform {
namespace {
RealClock g_real;
// Guarded by the atomic helpers below. Never destroyed: threads may ask for
// the clock while the process ends.
std::shared_ptr<Clock>& g_override = *new std::shared_ptr<Clock>;
// The override's raw pointer, for GetClock: every message timestamp reads the
// clock, and the shared_ptr atomics take a lock.
std::atomic<Clock*> g_override_raw{nullptr};
}  // namespace

double RealClock::MonotonicSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double RealClock::WallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void RealClock::SleepFor(double seconds) {
  if (seconds <= 0) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool RealClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          double deadline, const std::function<bool()>& done) {
  using namespace std::chrono;
  // A deadline beyond a day (or none: infinity) waits a day at a time, so
  // the conversion to the clock's ticks can never overflow.
  const double left = deadline - MonotonicSeconds();
  if (!(left < 86400.0)) return cv.wait_for(lock, hours(24), done);
  const auto until =
      steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(deadline)));
  return cv.wait_until(lock, until, done);
}

Clock& GetClock() {
  Clock* c = g_override_raw.load(std::memory_order_acquire);
  // The override is kept alive by the global until replaced; tests install
  // it before starting threads and remove it after joining them.
  return c ? *c : static_cast<Clock&>(g_real);
}

std::shared_ptr<Clock> ShareClock() {
  // The raw pointer first, so that the app (no override) takes no lock.
  if (g_override_raw.load(std::memory_order_acquire)) {
    if (std::shared_ptr<Clock> c = std::atomic_load(&g_override)) return c;
  }
  // Never destroyed: threads may ask for it while the process ends.
  static const auto* real = new std::shared_ptr<Clock>(&g_real, [](Clock*) {});
  return *real;
}

std::shared_ptr<Clock> SetClockForTesting(std::shared_ptr<Clock> clock) {
  Clock* raw = clock.get();
  auto previous = std::atomic_exchange(&g_override, std::move(clock));
  g_override_raw.store(raw, std::memory_order_release);
  return previous;
}

}  // namespace quenby::platform
