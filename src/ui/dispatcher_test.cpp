// The cross-thread dispatcher: work from other threads runs on the GUI
// thread, the caller waits (running the wait hooks around it), and after the
// main loop has ended every call fails at once. A window manager's close ends
// that loop whatever the GUI thread is doing when the close is read.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <tk.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
using ui::testing::App;
using ui::testing::Pump;

namespace {
// Pumps events on the GUI thread until `done` is set.
void PumpUntil(const std::atomic<bool>& done) {
  while (!done) ui::testing::Pump(1);
}
}  // namespace

TEST(UiDispatcher, OtherThreadsBuildAndConfigureWidgetsWhileTheLoopRuns) {
  ui::Frame holder(App(), {{"fg_color", "transparent"}});
  holder.pack({{"fill", "both"}, {"expand", true}});
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> errors{0};
  std::atomic<bool> done{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < kEach; ++i) {
          ui::Label l(holder, {{"text", "t" + std::to_string(t)}});
          l.grid({{"row", i}, {"column", t}});
          l.configure({{"text", "t" + std::to_string(t) + "-" + std::to_string(i)}});
          if (l.cget("text") != "t" + std::to_string(t) + "-" + std::to_string(i)) ++errors;
          EXPECT_FALSE(ui::tcl::IsGuiThread());
          ui::OnGui([] { EXPECT_TRUE(ui::tcl::IsGuiThread()); });
        }
      } catch (...) {
        ++errors;
      }
      if (++finished == kThreads) done = true;
    });
  }
  PumpUntil(done);
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(ui::tcl::ToInt(
                ui::tcl::Call({"llength", ui::tcl::Call({"winfo", "children", holder.path()})})),
            kThreads * kEach);
  // Exceptions come back to the caller.
  std::thread th([&] {
    EXPECT_THROW(ui::RunOnGuiThread([] { throw ui::Error("inner"); }), ui::Error);
    done = false;
  });
  while (done) Pump(1);
  th.join();
}

TEST(UiDispatcher, PostedWorkRunsLaterOnTheGuiThreadWithoutWaiting) {
  App();
  Pump();
  std::atomic<int> ran{0};
  std::atomic<bool> onGui{true};
  // Posted from another thread: the poster never waits, even though the GUI
  // thread is not pumping meanwhile.
  std::thread th([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(ui::PostToGuiThread([&] {
        if (!ui::tcl::IsGuiThread()) onGui = false;
        ++ran;
      }));
  });
  th.join();
  EXPECT_EQ(ui::PendingGuiCalls(), 3u);
  // Posted on the GUI thread itself: queued, not run at once; an exception
  // is reported and the rest still runs.
  const int reported = ui::tcl::ReportedCallbackErrors();
  EXPECT_TRUE(ui::PostToGuiThread([] { throw ui::Error("posted failure"); }));
  EXPECT_TRUE(ui::PostToGuiThread([&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  while (ran < 4) Pump(1);
  EXPECT_TRUE(onGui);
  EXPECT_EQ(ui::tcl::ReportedCallbackErrors(), reported + 1);
  EXPECT_EQ(ui::PendingGuiCalls(), 0u);
}

// Fake wait hooks that record what ran, on which thread, in which order.
namespace fake_hooks {
std::mutex mu;
std::vector<std::string> events;
int token = 7;
void Record(const std::string& e) {
  std::lock_guard<std::mutex> lk(mu);
  events.push_back(e + (ui::tcl::IsGuiThread() ? "@gui" : "@other"));
}
void* Before() {
  // Asks the dispatcher for its state: this would deadlock if the hook ran
  // under the dispatcher's own lock.
  Record(ui::GuiDispatchOpen() ? "before" : "before-closed");
  return &token;
}
void After(void* t) {
  Record(t == &token ? "after" : "after-wrong-token");
  (void)ui::GuiDispatchOpen();
}
const ui::GuiWaitHooks kHooks = {Before, After};
std::vector<std::string> Take() {
  std::lock_guard<std::mutex> lk(mu);
  return std::exchange(events, {});
}
}  // namespace fake_hooks

TEST(UiDispatcher, WaitHooksRunAroundACrossThreadWaitOnly) {
  App();
  ui::SetGuiWaitHooks(&fake_hooks::kHooks);
  // The GUI thread's own call runs at once: no wait, no hooks.
  ui::RunOnGuiThread([] { fake_hooks::Record("work"); });
  EXPECT_EQ(fake_hooks::Take(), (std::vector<std::string>{"work@gui"}));

  // A call from another thread: before blocking, the work, after the wait;
  // the same around work that fails.
  std::atomic<bool> done{false};
  std::thread th([&] {
    ui::RunOnGuiThread([] { fake_hooks::Record("work"); });
    EXPECT_THROW(ui::RunOnGuiThread([] {
                   fake_hooks::Record("work");
                   throw ui::Error("inner");
                 }),
                 ui::Error);
    done = true;
  });
  PumpUntil(done);
  th.join();
  EXPECT_EQ(fake_hooks::Take(),
            (std::vector<std::string>{"before@other", "work@gui", "after@other", "before@other",
                                      "work@gui", "after@other"}));

  // Without hooks nothing runs around the wait.
  ui::SetGuiWaitHooks(nullptr);
  done = false;
  std::thread plain([&] {
    ui::RunOnGuiThread([] { fake_hooks::Record("work"); });
    done = true;
  });
  PumpUntil(done);
  plain.join();
  EXPECT_EQ(fake_hooks::Take(), (std::vector<std::string>{"work@gui"}));
}

TEST(UiDispatcher, AfterTheMainLoopEndsCallsFailAtOnce) {
  ui::MainWindow& app = App();
  ui::Label label(app, {{"text", "x"}});
  std::atomic<bool> waiting{false};
  std::atomic<bool> queuedFailed{false};
  // A call queued while the loop runs its last round fails when it ends.
  std::thread queued([&] {
    waiting = true;
    try {
      ui::OnGui([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    } catch (const ui::Error&) {
      queuedFailed = true;
    }
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app.after(10, [&] { app.destroy(); });
  app.mainloop();
  queued.join();
  EXPECT_FALSE(ui::GuiDispatchOpen());
  std::thread later([&] {
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(label.configure({{"text", "y"}}), ui::Error);
    EXPECT_THROW(ui::RunOnGuiThread([] {}), ui::Error);
    EXPECT_FALSE(ui::PostToGuiThread([] {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  });
  later.join();
  // The queued call either ran in the last round or failed; it never hangs.
  SUCCEED() << (queuedFailed ? "failed at the end" : "ran before the end");
}

TEST(UiDispatcher, ThreadsHammeringTheGuiWhenItClosesAllGetErrorsAndEnd) {
  ui::MainWindow& app = App();
  ui::Frame holder(app);
  holder.pack();
  constexpr int kThreads = 12;
  // The window closes once every thread has had calls carried through, so
  // all of them are mid-stream when it goes, however slow the machine is.
  constexpr int kCallsEachBeforeClose = 3;
  std::atomic<int> ended{0}, calls{0};
  std::array<std::atomic<int>, kThreads> callsOf{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (;;) {
          ui::Label l(holder, {{"text", "x"}});
          l.configure({{"text", "y"}});
          ++calls;
          ++callsOf[t];
        }
      } catch (const ui::Error&) {
        ++ended;  // the window or the loop is gone
      }
    });
  }
  std::function<void()> closeWhenAllCalled = [&] {
    for (const auto& n : callsOf) {
      if (n < kCallsEachBeforeClose) {
        app.after(1, closeWhenAllCalled);
        return;
      }
    }
    app.destroy();
  };
  app.after(1, closeWhenAllCalled);
  app.mainloop();
  for (auto& th : threads) th.join();
  EXPECT_EQ(ended, kThreads);
  EXPECT_GT(calls, 0);
}

namespace {

// What a window manager sends when its close button is pressed, sent where
// it sends it: to the top-level X window, Tk's wrapper around ".". With
// readNow, XSync's round trip reads it back off the display into Xlib's own
// queue before this returns, as any Tk call that asks the server something
// may do while a handler runs; without, the event loop finds it on the
// display.
void SendWindowManagerClose(bool readNow = true) {
  Tk_Window main = Tk_MainWindow(ui::tcl::Interp());
  Display* display = Tk_Display(main);
  ::Window root = 0, frame = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  ASSERT_NE(XQueryTree(display, Tk_WindowId(main), &root, &frame, &children, &count), 0);
  if (children) XFree(children);
  ASSERT_NE(frame, root);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = frame;
  ev.xclient.message_type = Tk_InternAtom(main, "WM_PROTOCOLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(Tk_InternAtom(main, "WM_DELETE_WINDOW"));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, frame, False, NoEventMask, &ev);
  if (readNow) {
    XSync(display, False);
  } else {
    XFlush(display);
  }
}

// Where the GUI thread is when the close comes.
enum class CloseArrives {
  kBetweenEvents,
  kInACallFromAnotherThread,
  kInAPostedCall,
  kWhileTkWaitsForTheWindowsNewSize,
  kInANestedWait,
};

class CloseDuring : public ::testing::TestWithParam<CloseArrives> {};

}  // namespace

// The main loop ends on a window manager's close whatever the GUI thread is
// doing when it is read: between events, serving a plugin thread's call or a
// posted one (the watchdog's stop reaches the GUI thread as one), inside
// Tk's own wait for the window's new size (which holds the close back), or
// inside a nested wait for another window.
TEST_P(CloseDuring, TheMainLoopEnds) {
  ui::MainWindow& app = App();
  while (!app.winfo_ismapped()) Pump(1);
  std::atomic<bool> callReturned{false};
  bool heldBack = false;
  std::thread other;
  switch (GetParam()) {
    case CloseArrives::kBetweenEvents:
      app.after(1, [] { SendWindowManagerClose(/*readNow=*/false); });
      break;
    case CloseArrives::kInACallFromAnotherThread:
      other = std::thread([&] {
        ui::OnGui([] {
          SendWindowManagerClose();
          ui::tcl::Call({"winfo", "rgb", ".", "red"});  // one more round trip
        });
        callReturned = true;
      });
      break;
    case CloseArrives::kInAPostedCall:
      other =
          std::thread([] { EXPECT_TRUE(ui::PostToGuiThread([] { SendWindowManagerClose(); })); });
      break;
    case CloseArrives::kWhileTkWaitsForTheWindowsNewSize:
      app.after(1, [&] {
        SendWindowManagerClose();
        // Tk moves the mapped window and waits for the server's word on it,
        // holding every other event of the window back meanwhile.
        app.geometry("640x480+0+0");
        ui::UpdateIdle();
        heldBack = Tk_GetNumMainWindows() == 1;
      });
      break;
    case CloseArrives::kInANestedWait:
      app.after(1, [&] {
        ui::Toplevel dialog(app);
        dialog.after(1, [] { SendWindowManagerClose(); });
        dialog.wait_window();
      });
      break;
  }
  app.mainloop();
  if (other.joinable()) other.join();
  EXPECT_EQ(Tk_GetNumMainWindows(), 0);
  EXPECT_FALSE(ui::GuiDispatchOpen());
  if (GetParam() == CloseArrives::kInACallFromAnotherThread) {
    EXPECT_TRUE(callReturned);
  }
  if (GetParam() == CloseArrives::kWhileTkWaitsForTheWindowsNewSize) {
    EXPECT_TRUE(heldBack);
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, CloseDuring,
                         ::testing::Values(CloseArrives::kBetweenEvents,
                                           CloseArrives::kInACallFromAnotherThread,
                                           CloseArrives::kInAPostedCall,
                                           CloseArrives::kWhileTkWaitsForTheWindowsNewSize,
                                           CloseArrives::kInANestedWait),
                         [](const ::testing::TestParamInfo<CloseArrives>& info) {
                           switch (info.param) {
                             case CloseArrives::kBetweenEvents: return std::string("BetweenEvents");
                             case CloseArrives::kInACallFromAnotherThread:
                               return std::string("InACallFromAnotherThread");
                             case CloseArrives::kInAPostedCall: return std::string("InAPostedCall");
                             case CloseArrives::kWhileTkWaitsForTheWindowsNewSize:
                               return std::string("WhileTkWaitsForTheWindowsNewSize");
                             case CloseArrives::kInANestedWait: return std::string("InANestedWait");
                           }
                           return std::string("Unknown");
                         });

// A GUI thread that will never come back (the display was lost inside a
// call it runs for a plugin) lets every caller go: the one whose call it is
// inside and the ones queued behind it, all with the reason, and the call
// it is in gets no second answer when it does return.
TEST(UiDispatcher, AbandonedCallsLetTheirCallersGoWhileTheGuiThreadIsInsideOne) {
  App();
  Pump();
  std::atomic<bool> inside{false};
  std::atomic<int> released{0};
  std::vector<std::string> reasons(2);
  // The calls outlive their callers: the GUI thread is still inside the
  // first when its caller has gone on.
  const std::function<void()> first = [&] {
    inside = true;
    // Waits (bounded, so a fault fails rather than hangs) for the second
    // call to queue behind this one, then gives up on both.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ui::PendingGuiCalls() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ui::AbandonGuiDispatch("the display was lost");
    while (released < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  const std::function<void()> second = [] {};
  auto call = [&](int i, const std::function<void()>& fn) {
    try {
      ui::RunOnGuiThread(fn);
      reasons[i] = "returned";
    } catch (const ui::Error& e) {
      reasons[i] = e.what();
    }
    ++released;
  };
  std::thread running([&] { call(0, first); });
  std::thread queued([&] {
    while (!inside) std::this_thread::yield();
    call(1, second);
  });
  while (released < 2) Pump(1);
  running.join();
  queued.join();
  EXPECT_EQ(reasons[0], "the display was lost");
  EXPECT_EQ(reasons[1], "the display was lost");
  EXPECT_FALSE(ui::GuiDispatchOpen());
  std::thread later([] { EXPECT_THROW(ui::RunOnGuiThread([] {}), ui::Error); });
  later.join();
}
