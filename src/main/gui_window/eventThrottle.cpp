#include "main/gui_window/eventThrottle.h"

#include <cmath>

#include "platform/clock.h"

namespace quenby::eventThrottle {

EventThrottle::EventThrottle(double intervalSeconds, std::function<void()> act, Arm arm)
    : interval_(intervalSeconds), act_(std::move(act)), arm_(std::move(arm)) {}

void EventThrottle::Event() {
  if (armed_) return;
  const double now = platform::GetClock().MonotonicSeconds();
  if (!last_ || now - *last_ >= interval_) {
    Act();
    return;
  }
  const int ms = static_cast<int>(std::ceil((*last_ + interval_ - now) * 1000.0));
  arm_(ms, [this] {
    armed_ = false;
    Act();
  });
  armed_ = true;
}

void EventThrottle::Act() {
  // Stamped first: an action that throws still counts, so a failing one
  // cannot run at every event.
  last_ = platform::GetClock().MonotonicSeconds();
  act_();
}

}  // namespace quenby::eventThrottle
