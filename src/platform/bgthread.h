#pragma once
// Background threads that never keep the process alive, and a set-once event.
//
// A BackgroundThread runs detached: the process may end (by _exit) while it
// still runs, and a waiter can give up after a deadline — a thread stuck in a
// blocking call must not be able to hang shut-down. The body's objects are
// kept alive by the thread itself, so dropping the handle early is safe.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace quenby::platform {

// A flag that any thread can set and test; created clear, never cleared.
class Event {
 public:
  void Set();
  bool IsSet() const;
  // Waits until set or until `seconds` (real time) have passed; returns
  // IsSet(). Thread-safe.
  bool WaitFor(double seconds) const;
  // Waits until set or until `clock` reaches `deadline` (its monotonic
  // seconds); may return early when the clock is a fake one that was moved.
  // Returns IsSet(). Thread-safe.
  bool WaitUntil(Clock& clock, double deadline) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

class BackgroundThread {
 public:
  // Made, not started.
  explicit BackgroundThread(std::function<void()> body);
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Starts the body on a new detached thread. Only the first call counts;
  // returns false when already started.
  bool Start();
  bool started() const;
  // True once the body has returned (or thrown; the exception is reported
  // on standard error and swallowed).
  bool ended() const;
  // Waits for the end of the body at most `seconds` of real time; true when
  // it has ended. A thread never started counts as not ended.
  bool WaitFor(double seconds) const;
  // Waits without limit (a never-started thread returns at once).
  void Wait() const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool ended = false;
  };
  std::function<void()> body_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quenby::platform
