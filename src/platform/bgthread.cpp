/*
 * Runs a function on a detached thread whose end others can await, and offers a flag that wakes
 * its waiters. Start gives the thread its own copies of the body and the shared state pointer. The
 * thread marks that state ended under its mutex, then notifies, which releases WaitFor and Wait.
 */
#include "platform/bgthread.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace quenby::platform {

void Event::Set() {
  {
    std::lock_guard<std::mutex> l(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> l(mu_);
  return set_;
}

bool Event::WaitFor(double seconds) const {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate is tested before sleeping, so a flag already set returns at once.
  if (seconds > 0) cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return set_; });
  return set_;
}

bool Event::WaitUntil(Clock& clock, double deadline) const {
  std::unique_lock<std::mutex> l(mu_);
  return clock.WaitUntil(l, cv_, deadline, [&] { return set_; });
}

BackgroundThread::BackgroundThread(std::function<void()> body) : body_(std::move(body)) {}

bool BackgroundThread::Start() {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->started) return false;
    state_->started = true;
  }
  // Capturing copies instead of this lets the handle be destroyed while the body runs.
  std::thread([state = state_, body = body_] {
    // An exception leaving the thread function would call std::terminate.
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background thread ended by error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "background thread ended by unknown error\n");
    }
    {
      std::lock_guard<std::mutex> l(state->mu);
      state->ended = true;
    }
    state->cv.notify_all();
  }).detach();
  return true;
}

bool BackgroundThread::started() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->started;
}

bool BackgroundThread::ended() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->ended;
}

bool BackgroundThread::WaitFor(double seconds) const {
  std::unique_lock<std::mutex> l(state_->mu);
  if (!state_->started) return false;
  if (seconds > 0)
    state_->cv.wait_for(l, std::chrono::duration<double>(seconds), [&] { return state_->ended; });
  return state_->ended;
}

void BackgroundThread::Wait() const {
  std::unique_lock<std::mutex> l(state_->mu);
  // Without a started body nothing sets ended, and the wait below has no time limit.
  if (!state_->started) return;
  state_->cv.wait(l, [&] { return state_->ended; });
}

}  // namespace quenby::platform
