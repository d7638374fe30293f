#include "support/fake_clock.h"

#include <algorithm>

namespace quenby::testing {

FakeClock::FakeClock(double wall, double mono) : s_(std::make_shared<State>()) {
  s_->wall = wall;
  s_->mono = mono;
}

FakeClock::~FakeClock() {
  {
    std::lock_guard<std::mutex> l(s_->mu);
    ++s_->moves;
  }
  NotifyWaiters();
}

double FakeClock::MonotonicSeconds() {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->mono;
}

double FakeClock::WallSeconds() {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->wall;
}

void FakeClock::SleepFor(double seconds) {
  std::unique_lock<std::mutex> l(s_->mu);
  if (seconds <= 0) return;
  const double until = s_->mono + seconds;
  ++s_->sleepers;
  s_->cv.notify_all();
  s_->cv.wait(l, [&] { return s_->mono >= until; });
  --s_->sleepers;
}

bool FakeClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          double deadline, const std::function<bool()>& done) {
  // Only the shared state is touched from here on: the clock may go away
  // while this thread waits.
  std::shared_ptr<State> s = s_;
  std::mutex* own = lock.mutex();
  unsigned long seen = 0;
  {
    std::lock_guard<std::mutex> l(s->mu);
    seen = s->moves;
    ++s->sleepers;
    s->cv.notify_all();
  }
  // Registered without holding our own mutex: the mover takes notifyMu first
  // and then each waiter's mutex.
  lock.unlock();
  {
    std::lock_guard<std::mutex> l(s->notifyMu);
    s->waiters.emplace_back(own, &cv);
  }
  lock.lock();
  // Under our own mutex from here: a move seen as "not yet" is followed by a
  // notify that finds this thread waiting.
  auto moved = [&] {
    std::lock_guard<std::mutex> l(s->mu);
    return s->moves != seen || s->mono >= deadline;
  };
  while (!done() && !moved()) cv.wait(lock);
  lock.unlock();
  {
    std::lock_guard<std::mutex> l(s->notifyMu);
    auto& w = s->waiters;
    w.erase(std::find(w.begin(), w.end(), std::make_pair(own, &cv)));
  }
  {
    std::lock_guard<std::mutex> l(s->mu);
    --s->sleepers;
  }
  lock.lock();
  return done();
}

void FakeClock::NotifyWaiters() {
  std::lock_guard<std::mutex> l(s_->notifyMu);
  for (auto& [mu, cv] : s_->waiters) {
    // Taking the waiter's mutex orders this notify after its last look.
    { std::lock_guard<std::mutex> w(*mu); }
    cv->notify_all();
  }
}

void FakeClock::Advance(double seconds) {
  {
    std::lock_guard<std::mutex> l(s_->mu);
    s_->mono += seconds;
    s_->wall += seconds;
    ++s_->moves;
  }
  s_->cv.notify_all();
  NotifyWaiters();
}

void FakeClock::SetWall(double wall) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->wall = wall;
}

int FakeClock::sleepers() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->sleepers;
}

}  // namespace quenby::testing
