// The watchdog on a fake clock (when a plugin counts as stale, what one stop
// does) and the shut-down on the real one (bounded even when a plugin never
// returns to Python).
#include "main/plugin_manager/plugin_observer.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/logmanager.h"
#include "core/pluginexecuter.h"
#include "main/plugin_manager/plugin_resource.h"
#include "main/plugin_manager/plugin_setup.h"
#include "support/capture_stdout.h"
#include "support/fake_clock.h"
#include "support/plugin_world.h"

namespace quenby {
namespace {

using testing::CaptureStdout;
using testing::LogsWithLine;
using testing::PluginWorld;
using testing::ScopedFakeClock;
using testing::WaitUntil;

std::shared_ptr<datamodel::PluginModel> Loaded(const std::string& name) {
  for (const auto& m : *plugin_setup::GetLoadedPlugins())
    if (m->name == name) return m;
  return nullptr;
}

// Moves the fake clock and waits until the watchdog finished a scan.
void AdvanceAndScan(ScopedFakeClock& clock, double seconds) {
  const auto before = plugin_observer::ScanCountForTesting();
  clock->Advance(seconds);
  ASSERT_TRUE(WaitUntil([&] { return plugin_observer::ScanCountForTesting() > before; }));
}

void StopWatchdog(ScopedFakeClock& clock) {
  plugin_observer::MONITOR_THREAD_TERMINATE_FRAG().Set();
  clock->Advance(1);
  plugin_observer::ShutdownPluginThreads(5);
}

// Starts the watchdog and waits until it sleeps its start delay on `clock`;
// stops it (and the plugins) when it goes away, also after a failed
// assertion, so that the fake clock is never destroyed under a sleeper.
class FakeClockWatchdog {
 public:
  explicit FakeClockWatchdog(ScopedFakeClock& clock) : clock_(clock) {
    plugin_observer::StartPluginMonitor();
    started_ = WaitUntil([&] { return clock_->sleepers() == 1; });
  }
  ~FakeClockWatchdog() { StopWatchdog(clock_); }
  bool started() const { return started_; }

 private:
  ScopedFakeClock& clock_;
  bool started_ = false;
};

const char* kSilent = "import time\nwhile True:\n    time.sleep(0.01)\n";
const char* kAlive =
    "import pluginHelper, time\nwhile pluginHelper.CheckExit():\n    time.sleep(0.01)\n";

TEST(Watchdog, StaleMeansStrictlyMoreThanFiveSeconds) {
  struct Case {
    double age;
    bool stale;
  } cases[] = {{0, false}, {4.99, false}, {5.0, false}, {5.01, true}, {60, true}};
  for (const auto& c : cases)
    EXPECT_EQ(plugin_observer::IsStale(1000 + c.age, 1000), c.stale) << c.age;
}

TEST(Watchdog, NextScanWhenTheOldestStampTurnsStaleButNotSoonerThanAPause) {
  struct Case {
    double now;
    std::optional<double> oldest;
    double next;
  } cases[] = {
      {1003, 1000.0, 1005},  // sleeps until the oldest stamp is 5 s old
      {1003, 1002.5, 1007.5},
      {1003, std::nullopt, 1008},  // nobody registered: a newcomer stamps from now on
      {1003, 1004.0, 1008},        // a stamp after the scan's base counts as now
      {1005, 1000.0, 1005.1},      // exactly 5 s old, not stale: found 0.1 s later
      {1004.95, 1000.0, 1005.05},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(plugin_observer::NextScanTime(c.now, c.oldest), c.next) << c.now;
}

TEST(Watchdog, ShutdownWakesItAtOnce) {
  ScopedFakeClock clock;
  PluginWorld world;
  plugin_observer::StartPluginMonitor();
  ASSERT_TRUE(WaitUntil([&] { return clock->sleepers() == 1; }));  // in its start delay
  // The fake clock never moves: only the shut-down can end the wait.
  plugin_observer::ShutdownPluginThreads(5);
  EXPECT_EQ(clock->sleepers(), 0);
  EXPECT_TRUE(WaitUntil([] { return plugin_observer::ScanCountForTesting() >= 1; }));
}

TEST(Watchdog, StopsAtTheFirstWakePastTheFifthSecond) {
  ScopedFakeClock clock;
  PluginWorld world;
  world.AddPlugin("b", "Silent", kSilent);
  plugin_setup::activatePlugins();
  auto silent = Loaded("Silent");
  ASSERT_TRUE(silent && silent->executer);
  ASSERT_TRUE(WaitUntil([&] { return silent->executer->thread_id != 0; }));
  FakeClockWatchdog watchdog(clock);
  ASSERT_TRUE(watchdog.started());
  AdvanceAndScan(clock, 3.0);
  // Long steps that stay short of the stamp's fifth second stop nobody.
  AdvanceAndScan(clock, 1.0);
  AdvanceAndScan(clock, 0.99);
  EXPECT_TRUE(LogsWithLine("Plugin Monitor").empty());
  // One step past it, and the plugin is stopped at that very wake.
  AdvanceAndScan(clock, 0.02);
  EXPECT_EQ(LogsWithLine("Silent is Killed").size(), 1u);
}

TEST(Watchdog, StopsOnlyThePluginThatStoppedStamping) {
  ScopedFakeClock clock;
  PluginWorld world;
  world.AddPlugin("a", "Alive", kAlive);
  world.AddPlugin("b", "Silent", kSilent);
  CaptureStdout out;
  plugin_setup::activatePlugins();
  FakeClockWatchdog watchdog(clock);
  ASSERT_TRUE(watchdog.started());
  auto silent = Loaded("Silent");
  ASSERT_TRUE(silent && silent->executer);
  ASSERT_TRUE(WaitUntil([&] { return silent->executer->thread_id != 0; }));
  auto alive = Loaded("Alive");
  ASSERT_TRUE(alive && alive->executer);
  // "Alive" stamps on its own schedule (real sleeps): before each step, wait
  // until it has stamped at the current fake time, so that however slow the
  // machine is it is never stale when the scan comes.
  auto aliveStamped = [&] {
    return WaitUntil(
        [&] { return alive->executer->activecall_timestamp.load() >= clock->MonotonicSeconds(); });
  };

  // A wall-clock step (clock set, resume from suspend) is not silence.
  clock->SetWall(clock->WallSeconds() + 86400);
  ASSERT_TRUE(aliveStamped());
  AdvanceAndScan(clock, 3.0);  // first scan after the start delay
  ASSERT_TRUE(aliveStamped());
  AdvanceAndScan(clock, 2.0);  // exactly 5 s: not yet
  EXPECT_TRUE(LogsWithLine("Plugin Monitor").empty());
  ASSERT_TRUE(aliveStamped());
  AdvanceAndScan(clock, 0.1);

  auto entries = LogsWithLine("Plugin Monitor");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].logtype, "error");
  EXPECT_EQ(entries[0].LineTexts(),
            (std::vector<std::string>{"Plugin Monitor", "Silent was Timeouted Call ",
                                      "Silent is Killed"}));
  EXPECT_NE(out.Text().find("!!!! raise_exception !!!!\n"), std::string::npos);
  EXPECT_EQ(plugin_resource::GetPluginByName("Silent"), nullptr);
  EXPECT_NE(plugin_resource::GetPluginByName("Alive"), nullptr);
  ASSERT_TRUE(silent->executer->thread->WaitFor(5));  // SystemExit reached it
  EXPECT_EQ(silent->executer->thread_id.load(), 0u);
  EXPECT_TRUE(LogsWithLine("Silent is exited.").empty());

  StopWatchdog(clock);
  EXPECT_EQ(LogsWithLine("Plugin Monitor").size(), 1u);
}

TEST(Watchdog, HandlesAPluginWithAnEmptyNameOnce) {
  ScopedFakeClock clock;
  PluginWorld world;
  world.AddPlugin("a", "", "raise SystemExit\n");
  world.AddPlugin("b", "", "raise SystemExit\n");
  plugin_setup::activatePlugins();
  FakeClockWatchdog watchdog(clock);
  ASSERT_TRUE(watchdog.started());
  ASSERT_EQ(plugin_resource::GetAllPluginModels().size(), 2u);
  // Their threads stamp when they start: let both be over first.
  for (const auto& m : *plugin_setup::GetLoadedPlugins())
    ASSERT_TRUE(m->executer->thread->WaitFor(10));
  AdvanceAndScan(clock, 3.0);
  AdvanceAndScan(clock, 2.5);
  for (int i = 0; i < 5; ++i) AdvanceAndScan(clock, 0.1);
  EXPECT_EQ(LogsWithLine("Plugin Monitor").size(), 2u);
  EXPECT_TRUE(plugin_resource::GetAllPluginModels().empty());
}

TEST(Watchdog, PluginThatSwallowsSystemExitHearsCheckExitSayStop) {
  ScopedFakeClock clock;
  PluginWorld world;
  world.AddPlugin("a", "Stubborn", R"PY(
import pluginHelper, time
try:
    while True:
        time.sleep(0.01)
except SystemExit:
    pass
while pluginHelper.CheckExit():
    time.sleep(0.01)
pluginHelper.PrintLog('heard stop')
)PY");
  plugin_setup::activatePlugins();
  // The thread stamps when it starts: let that happen before time moves.
  auto stubborn = Loaded("Stubborn");
  ASSERT_TRUE(WaitUntil([&] { return stubborn->executer->thread_id != 0; }));
  FakeClockWatchdog watchdog(clock);
  ASSERT_TRUE(watchdog.started());
  AdvanceAndScan(clock, 3.0);
  AdvanceAndScan(clock, 2.5);
  ASSERT_TRUE(WaitUntil([] { return !LogsWithLine("heard stop").empty(); }));
  EXPECT_TRUE(WaitUntil([] { return LogsWithLine("Plugin Monitor").size() == 1; }, 5));
}

TEST(Watchdog, PluginNotYetStartedIsRemovedWithoutRaising) {
  ScopedFakeClock clock;
  PluginWorld world;
  auto model = std::make_shared<datamodel::PluginModel>("Unstarted", std::nullopt,
                                                        datamodel::RawPluginData{});
  model->rawplugindata.exec_code = "x = 1\n";
  model->key = plugin_resource::SubscribePlugin(model);
  model->executer = pluginexecuter::CreatePluginThread(model);
  ASSERT_TRUE(model->executer);
  CaptureStdout out;
  FakeClockWatchdog watchdog(clock);
  ASSERT_TRUE(watchdog.started());
  AdvanceAndScan(clock, 3.0);
  AdvanceAndScan(clock, 2.5);
  EXPECT_EQ(LogsWithLine("Unstarted is Killed").size(), 1u);
  EXPECT_NE(out.Text().find("!!!! raise_exception !!!!\n"), std::string::npos);
  EXPECT_EQ(out.Text().find("Failure in raising exception"), std::string::npos);
  EXPECT_EQ(plugin_resource::GetPluginByName("Unstarted"), nullptr);
  EXPECT_FALSE(model->executer->thread->started());
}

TEST(Watchdog, RaiseWithoutThreadIdOnlyPrints) {
  CaptureStdout out;
  plugin_observer::raise_exception_plugihThread(0);
  EXPECT_EQ(out.Text(), "!!!! raise_exception !!!!\n");
}

// Real time from here on.
using Steady = std::chrono::steady_clock;
double Since(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

TEST(Watchdog, EndsAProgramThatNeverCallsCheckExitAfterFiveSeconds) {
  PluginWorld world;
  world.AddPlugin("a", "Busy", kSilent);
  plugin_observer::StartPluginMonitor();
  const auto start = Steady::now();
  plugin_setup::activatePlugins();
  auto busy = Loaded("Busy");
  ASSERT_TRUE(busy && busy->executer);
  ASSERT_TRUE(busy->executer->thread->WaitFor(30));
  EXPECT_GT(Since(start), 5.0);
  // The watchdog logs right after raising, perhaps after the thread ended.
  EXPECT_TRUE(WaitUntil([] { return LogsWithLine("Busy is Killed").size() == 1; }, 5));
  plugin_observer::ShutdownPluginThreads();
}

TEST(Shutdown, NoPluginsWaitsOnlyForTheWatchdog) {
  PluginWorld world;
  plugin_observer::StartPluginMonitor();
  auto list = plugin_setup::activatePlugins();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(plugin_setup::GetLoadedPlugins(), list);
  plugin_observer::ShutdownPluginThreads();
  EXPECT_TRUE(plugin_observer::MONITOR_THREAD_TERMINATE_FRAG().IsSet());
  EXPECT_TRUE(pluginexecuter::PLUGIN_THREAD_TERMINATE_FRAG().IsSet());
}

TEST(Shutdown, EndsPromptlyWhenPluginsFollowTheStop) {
  PluginWorld world;
  world.AddPlugin("a", "Alive", kAlive);
  world.AddPlugin("b", "Done", "x = 1\n");
  plugin_observer::StartPluginMonitor();
  plugin_setup::activatePlugins();
  ASSERT_TRUE(WaitUntil([] { return !LogsWithLine("Done is exited.").empty(); }));
  const auto start = Steady::now();
  plugin_observer::ShutdownPluginThreads();
  EXPECT_LT(Since(start), 8.0);  // no deadline reached: nobody was waited out
  for (const char* name : {"Alive", "Done"}) EXPECT_TRUE(Loaded(name)->executer->thread->ended());
  EXPECT_TRUE(LogsWithLine("Plugin Monitor").empty());
}

TEST(Shutdown, IsBoundedWithAPluginStuckInALongCallAndTheStoreIsWritten) {
  PluginWorld world;
  savemanager::LoadAppData();
  world.AddPlugin("a", "Sleeper", R"PY(
import pluginHelper, time
pluginHelper.SaveValue('k', 7)
time.sleep(300)
)PY");
  plugin_observer::StartPluginMonitor();
  plugin_setup::activatePlugins();
  ASSERT_TRUE(WaitUntil([] { return savemanager::GetValue("plugin_saves", "k_Sleeper") == 7; }));
  const auto start = Steady::now();
  plugin_observer::ShutdownPluginThreads();
  const double took = Since(start);
  EXPECT_GE(took, plugin_observer::kShutdownWaitSeconds - 0.5);
  EXPECT_LT(took, plugin_observer::kShutdownWaitSeconds + 6);
  EXPECT_FALSE(Loaded("Sleeper")->executer->thread->ended());
  EXPECT_TRUE(WaitUntil([] { return LogsWithLine("Sleeper is Killed").size() == 1; }, 5));
  savemanager::Shutdown();
  EXPECT_NE(testing::ReadFileText(textfileio::SAVE_PATH()).find("k_Sleeper"), std::string::npos);
}

}  // namespace
}  // namespace quenby
