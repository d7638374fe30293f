#pragma once
// Folding a burst of GUI events into at most one action per interval: the
// first event of a quiet period acts at once; events that follow within the
// interval are folded into one action at the interval's end, so the last
// event of a burst is never lost. The main window saves its size this way
// from its <Configure> events.
#include <functional>
#include <optional>

namespace quenby::eventThrottle {

class EventThrottle {
 public:
  // Arms a one-shot timer: `fn` runs `ms` milliseconds later on the GUI
  // thread (the owning widget's `after`).
  using Arm = std::function<void(int ms, std::function<void()> fn)>;

  // `act` runs at most once per `intervalSeconds` of the monotonic clock
  // (platform::GetClock). GUI thread only.
  EventThrottle(double intervalSeconds, std::function<void()> act, Arm arm);
  EventThrottle(const EventThrottle&) = delete;
  EventThrottle& operator=(const EventThrottle&) = delete;

  // One event: acts now, or arms the folded action for the interval's end
  // (once; later events of the same interval ride along).
  void Event();

 private:
  void Act();

  double interval_;
  std::function<void()> act_;
  Arm arm_;
  std::optional<double> last_;  // monotonic seconds of the last action
  bool armed_ = false;
};

}  // namespace quenby::eventThrottle
