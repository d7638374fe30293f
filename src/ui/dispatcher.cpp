#include "ui/dispatcher.h"

#include <tcl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace quenby::ui {

void RunQueued(size_t limit);

namespace {

struct Job {
  const std::function<void()>* fn;
  std::function<void()> posted;  // a PostToGuiThread call: owned, nobody waits
  std::exception_ptr error;
  bool done = false;
};

// Never destroyed: a plugin thread may still wait for the GUI thread, or
// queue a call, while the process ends.
std::mutex g_mu;
std::condition_variable& g_cv = *new std::condition_variable;
std::deque<std::shared_ptr<Job>>& g_queue = *new std::deque<std::shared_ptr<Job>>;
bool g_ended = false;
bool g_wake_pending = false;
// The cross-thread calls the GUI thread is inside now, innermost last (a
// nested wait runs calls inside a call).
std::vector<std::shared_ptr<Job>>& g_running = *new std::vector<std::shared_ptr<Job>>;
Tcl_ThreadId g_gui_tid = nullptr;

void QueueWakeLocked();

// Runs the calls queued when it started, not the ones that arrive meanwhile,
// and comes back for the rest through a zero-delay timer rather than a new
// queued event: Tcl services queued events before it looks at X events and
// timers again, so threads that queue without pause would starve redraws,
// the user's input and every timer. The wake stays pending until the queue
// is empty, so callers queue no events of their own meanwhile.
void ServiceBatch() {
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    n = g_queue.size();
  }
  RunQueued(n);
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_queue.empty() && !g_ended) {
    Tcl_CreateTimerHandler(
        0, [](ClientData) { ServiceBatch(); }, nullptr);
  } else {
    g_wake_pending = false;
  }
}

int EventProc(Tcl_Event*, int) {
  ServiceBatch();
  return 1;
}

void QueueWakeLocked() {
  if (g_wake_pending) return;
  g_wake_pending = true;
  // Tcl frees the event after EventProc ran.
  auto* ev = static_cast<Tcl_Event*>(ckalloc(sizeof(Tcl_Event)));
  ev->proc = EventProc;
  ev->nextPtr = nullptr;
  Tcl_ThreadQueueEvent(g_gui_tid, ev, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(g_gui_tid);
}

std::atomic<const GuiWaitHooks*> g_waitHooks{nullptr};

// Runs the installed wait hooks around the lifetime of the object; the pair
// is read once so that before and after always come from the same hooks.
class WaitHooksScope {
 public:
  WaitHooksScope() : hooks_(g_waitHooks.load(std::memory_order_acquire)) {
    if (hooks_) token_ = hooks_->before();
  }
  ~WaitHooksScope() {
    if (hooks_) hooks_->after(token_);
  }
  WaitHooksScope(const WaitHooksScope&) = delete;
  WaitHooksScope& operator=(const WaitHooksScope&) = delete;

 private:
  const GuiWaitHooks* hooks_;
  void* token_ = nullptr;
};

}  // namespace

void RunQueued(size_t limit) {
  for (size_t i = 0; i < limit; ++i) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      if (g_queue.empty()) return;
      job = g_queue.front();
      g_queue.pop_front();
      if (job->fn) g_running.push_back(job);
    }
    if (!job->fn) {
      tcl::Guarded("posted call", job->posted);
      continue;
    }
    std::exception_ptr error;
    try {
      (*job->fn)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_running.erase(std::find(g_running.begin(), g_running.end(), job));
      // An abandoned call has had its answer already.
      if (!job->done) {
        job->error = error;
        job->done = true;
      }
    }
    g_cv.notify_all();
  }
}

void DrainGuiQueue() {
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    n = g_queue.size();
  }
  RunQueued(n);
}

void RunOnGuiThread(const std::function<void()>& fn) {
  if (tcl::IsGuiThread()) {
    fn();
    return;
  }
  if (!tcl::Initialized()) throw Error("the GUI is not initialised");
  auto job = std::make_shared<Job>();
  job->fn = &fn;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_ended) throw Error("the GUI main loop has ended");
  }
  {
    // Declared before the lock so that the hooks run without it held, and
    // before the job is queued, so the GUI thread never runs it before
    // the caller has let go of what it holds (the GIL).
    WaitHooksScope hooks;
    std::unique_lock<std::mutex> lk(g_mu);
    if (g_ended) throw Error("the GUI main loop has ended");
    g_queue.push_back(job);
    QueueWakeLocked();
    g_cv.wait(lk, [&] { return job->done; });
  }
  if (job->error) std::rethrow_exception(job->error);
}

void SetGuiWaitHooks(const GuiWaitHooks* hooks) {
  g_waitHooks.store(hooks, std::memory_order_release);
}

bool PostToGuiThread(std::function<void()> fn) {
  if (!tcl::Initialized()) return false;
  auto job = std::make_shared<Job>();
  job->fn = nullptr;
  job->posted = std::move(fn);
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_ended) return false;
  g_queue.push_back(std::move(job));
  QueueWakeLocked();
  return true;
}

void EndGuiDispatch() {
  std::deque<std::shared_ptr<Job>> failed;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_ended = true;
    failed.swap(g_queue);
    for (auto& job : failed) {
      job->error = std::make_exception_ptr(Error("the GUI main loop has ended"));
      job->done = true;
    }
  }
  g_cv.notify_all();
}

void AbandonGuiDispatch(const char* why) {
  std::deque<std::shared_ptr<Job>> failed;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_ended = true;
    failed.swap(g_queue);
    for (auto& job : failed) {
      if (!job->fn) continue;
      job->error = std::make_exception_ptr(Error(why));
      job->done = true;
    }
    for (auto& job : g_running) {
      if (job->done) continue;
      job->error = std::make_exception_ptr(Error(why));
      job->done = true;
    }
  }
  g_cv.notify_all();
}

size_t PendingGuiCalls() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_queue.size();
}

bool GuiDispatchOpen() {
  std::lock_guard<std::mutex> lk(g_mu);
  return !g_ended;
}

const tcl::Hooks& GuiDispatchTclHooks() {
  static constexpr tcl::Hooks kHooks{
      [] {
        std::lock_guard<std::mutex> lk(g_mu);
        g_gui_tid = Tcl_GetCurrentThread();
      },
      AbandonGuiDispatch,
  };
  return kHooks;
}

}  // namespace quenby::ui
