#include "platform/clock.h"

#include <atomic>
#include <thread>

namespace quenby::platform {
namespace {
RealClock g_real;
std::shared_ptr<Clock> g_override;  // guarded by the atomic helpers below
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

Clock& GetClock() {
  auto c = std::atomic_load(&g_override);
  // The override is kept alive by the global until replaced; tests install
  // it before starting threads and remove it after joining them.
  return c ? *c : static_cast<Clock&>(g_real);
}

std::shared_ptr<Clock> SetClockForTesting(std::shared_ptr<Clock> clock) {
  return std::atomic_exchange(&g_override, std::move(clock));
}

}  // namespace quenby::platform
