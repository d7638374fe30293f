/*
 * Drives the scene's boxes in a real window: the plugin area with fake plugins, the control column
 * with the uploader's on/off state, and the log panel with the in-app log. Log entries posted from
 * outside reach the rows only when GUI events are processed, so tests pump until the expected text
 * appears, and use fixed waits where nothing should change. Stream times run on a fake clock,
 * which lets hours pass at once. The log panel tests build on the same fixture and add a reader
 * for row texts.
 */
#include "main/gui_window/sceneflame/mainScene.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/logmanager.h"
#include "main/uploader.h"
#include "support/app_env.h"
#include "support/fake_clock.h"
#include "ui/dispatcher.h"
#include "ui/theme.h"

namespace quenby::mainScene {
namespace {

using quenby::testing::AppEnv;
using quenby::testing::PumpFor;
using quenby::testing::PumpUntil;

// With hasFrame false the source reports no frame, the same answer the default source gives for a
// model without an executer.
struct FakePlugin {
  std::string name;
  bool hasFrame = true;
};

class MainSceneTest : public ::testing::Test {
 protected:
  // Plugin area fed with fake plugins: each gets a frame of its own (made
  // with the area as master, like the runtime does) unless hasFrame is false.
  void UsePlugins(std::vector<FakePlugin> plugins) {
    // The source refers to this fixture's frames_, so a test calls UsePlugins() before it makes a
    // PluginAreaFrame.
    PluginSource source;
    source.activate = [this, plugins](const ui::Widget& master) {
      std::vector<ModelPtr> models;
      for (const auto& p : plugins) {
        auto m = std::make_shared<datamodel::PluginModel>(p.name, std::nullopt,
                                                          datamodel::RawPluginData{});
        // Keyed by the model's id and not its name, so that two plugins with the same name still
        // have separate frames.
        if (p.hasFrame) frames_.emplace(m->id, ui::Frame(master));
        models.push_back(m);
      }
      return models;
    };
    source.frameOf = [this](const datamodel::PluginModel& m) -> std::optional<ui::Frame> {
      auto it = frames_.find(m.id);
      if (it == frames_.end()) return std::nullopt;
      return it->second;
    };
    SetPluginSourceForTesting(source);
  }
  // Goes through pluginDict, so for a repeated name it gives the later record's frame. Throws when
  // the name or its frame is missing.
  ui::Frame FrameOf(const PluginAreaFrame& area, const std::string& name) {
    return frames_.at(area.pluginDict.at(name)->id);
  }
  // Tk reports no grid options for a widget outside the grid, whether it was never gridded,
  // forgotten or removed.
  static bool Gridded(const ui::Widget& w) { return !w.grid_info().empty(); }

  // Members are built in this order and destroyed in reverse: the environment is ready before the
  // window opens, and outlives both it and the frame handles.
  AppEnv env_;
  ui::MainWindow win_;
  std::map<std::string, ui::Frame> frames_;
};

TEST_F(MainSceneTest, NoPluginsLeavesAreaEmpty) {
  UsePlugins({});
  ::testing::internal::CaptureStdout();
  PluginAreaFrame area(win_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // With no names the constructor returns before it selects anything, so no line is printed and
  // the tab bar stays out of the grid.
  EXPECT_EQ(out.find("pluginSelect:"), std::string::npos);
  EXPECT_FALSE(Gridded(area.segemented_button));
  EXPECT_FALSE(area.clurrentPluginFrame.has_value());
  EXPECT_TRUE(area.pluginDict.empty());
}

TEST_F(MainSceneTest, OnePluginShowsItsTabAndFrame) {
  UsePlugins({{"Alpha"}});
  ::testing::internal::CaptureStdout();
  PluginAreaFrame area(win_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Exactly one line: selecting the tab with set() does not run the button's command, so only the
  // constructor's own setPluginFlame() call prints.
  EXPECT_EQ(out, "pluginSelect: Alpha\n");
  EXPECT_EQ(area.segemented_button.cget("values"), Value::array({"Alpha"}));
  EXPECT_EQ(area.segemented_button.get(), "Alpha");
  ASSERT_TRUE(Gridded(area.segemented_button));
  EXPECT_EQ(area.segemented_button.grid_info()["row"], 0);
  const ui::Frame alpha = FrameOf(area, "Alpha");
  ASSERT_TRUE(Gridded(alpha));
  EXPECT_EQ(alpha.grid_info()["row"], 1);
}

TEST_F(MainSceneTest, TwoPluginsSwitchFrames) {
  UsePlugins({{"Alpha"}, {"Beta"}});
  PluginAreaFrame area(win_);
  EXPECT_EQ(area.segemented_button.cget("values"), Value::array({"Alpha", "Beta"}));
  EXPECT_EQ(area.segemented_button.get(), "Alpha");
  const ui::Frame alpha = FrameOf(area, "Alpha"), beta = FrameOf(area, "Beta");
  EXPECT_TRUE(Gridded(alpha));
  EXPECT_FALSE(Gridded(beta));

  ::testing::internal::CaptureStdout();
  area.setPluginFlame("Beta");
  // An unknown name still prints its line, because printing comes before the lookup, but Beta's
  // frame stays.
  area.setPluginFlame("Nobody");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "pluginSelect: Beta\npluginSelect: Nobody\n");
  EXPECT_FALSE(Gridded(alpha));
  EXPECT_TRUE(Gridded(beta));
}

TEST_F(MainSceneTest, PluginWithoutExecuterHasTabButNoFrame) {
  UsePlugins({{"Broken", false}, {"Beta"}});
  PluginAreaFrame area(win_);
  EXPECT_EQ(area.segemented_button.cget("values"), Value::array({"Broken", "Beta"}));
  EXPECT_EQ(area.segemented_button.get(), "Broken");
  // The first plugin keeps the selection even without a frame; the area does not move on to Beta
  // by itself.
  EXPECT_FALSE(area.clurrentPluginFrame.has_value());
  area.setPluginFlame("Beta");
  const ui::Frame beta = FrameOf(area, "Beta");
  EXPECT_TRUE(Gridded(beta));
  area.setPluginFlame("Broken");  // the frame shown so far stays
  EXPECT_TRUE(Gridded(beta));
}

TEST_F(MainSceneTest, RepeatedNameKeepsFirstPlaceAndLaterRecord) {
  UsePlugins({{"Alpha"}, {"Beta"}, {"Alpha"}});
  PluginAreaFrame area(win_);
  // Three models give two tabs: the second Alpha adds no name but replaces the first one's entry
  // in the dict.
  EXPECT_EQ(area.segemented_button.cget("values"), Value::array({"Alpha", "Beta"}));
  const ui::Frame later = FrameOf(area, "Alpha");  // the dict holds the later record
  EXPECT_TRUE(Gridded(later));
}

TEST_F(MainSceneTest, StreamButtonsPrintTheirLinesAndSwap) {
  MenuFrame menu(win_, [] {});
  EXPECT_TRUE(Gridded(menu.start_stream_button));
  EXPECT_FALSE(Gridded(menu.stop_stream_button));
  EXPECT_EQ(menu.stream_button.path(), menu.start_stream_button.path());

  ::testing::internal::CaptureStdout();
  // stream_button refers to the start button now and to the stop button after this click, so the
  // same expression further down presses the other one.
  menu.stream_button.invoke();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "> StartUploader\n");
  EXPECT_TRUE(uploader::GetUploaderStatus());
  EXPECT_FALSE(Gridded(menu.start_stream_button));
  ASSERT_TRUE(Gridded(menu.stop_stream_button));
  EXPECT_EQ(menu.stop_stream_button.grid_info()["row"], 0);
  EXPECT_EQ(menu.stop_stream_button.cget("text"), "Stop Streaming");

  ::testing::internal::CaptureStdout();
  menu.stream_button.invoke();
  // The whole output is compared, so a second call of the uploader from one click would fail here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "< StopUploader\n");
  EXPECT_FALSE(uploader::GetUploaderStatus());
  EXPECT_TRUE(Gridded(menu.start_stream_button));
  EXPECT_FALSE(Gridded(menu.stop_stream_button));
}

TEST_F(MainSceneTest, SettingButtonCallsItsCommand) {
  int calls = 0;
  MenuFrame menu(win_, [&] { ++calls; });
  menu.setting_button.invoke();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(menu.setting_button.cget("text"), "Setting");
}

TEST_F(MainSceneTest, StreamStatusFollowsTheUploaderWithFloorTimes) {
  quenby::testing::ScopedFakeClock clock(1000.0);
  MenuFrame menu(win_, [] {});
  auto& box = *menu.strem_status_block;
  EXPECT_EQ(box.stream_timer_text.cget("text"), "00:00:00");
  EXPECT_EQ(box.app_lightmode_label.cget("text"), "StreamTime");
  EXPECT_EQ(box.cget("border_width"), 2);
  EXPECT_EQ(box.cget("border_color"), ui::Pair("#a6a6a6", "#474747"));

  menu.OnStartStream();
  // 3661.7 s is 1 h, 1 min and 1.7 s; the fraction is cut, giving 01:01:01.
  clock->Advance(3661.7);
  PumpUntil([&] { return box.stream_timer_text.cget("text") == "01:01:01"; });
  EXPECT_EQ(box.stream_timer_text.cget("text"), "01:01:01");
  EXPECT_EQ(box.cget("border_color"), ui::Pair("#cf2c2c", "#a91414"));

  // The start was taken at 1000, so the elapsed time is -0.5 s, which floors to -1 s. Floor
  // division splits that into hour -1, minute 59 and second 59, as -3600 + 3540 + 59 = -1.
  clock->SetWall(1000.0 - 0.5);  // clock set back to just before the start
  PumpUntil([&] { return box.stream_timer_text.cget("text") == "-1:59:59"; });
  EXPECT_EQ(box.stream_timer_text.cget("text"), "-1:59:59");

  menu.OnStopStream();
  PumpUntil([&] { return box.stream_timer_text.cget("text") == "00:00:00"; });
  EXPECT_EQ(box.stream_timer_text.cget("text"), "00:00:00");
  EXPECT_EQ(box.cget("border_color"), ui::Pair("#a6a6a6", "#474747"));

  menu.OnStartStream();  // a new period starts from zero again
  PumpFor(150);
  EXPECT_EQ(box.stream_timer_text.cget("text"), "00:00:00");
  // Counts from the second start alone; time left over from the first period would show here as
  // more than 59 s.
  clock->Advance(59);
  PumpUntil([&] { return box.stream_timer_text.cget("text") == "00:00:59"; });
  EXPECT_EQ(box.stream_timer_text.cget("text"), "00:00:59");
}

TEST_F(MainSceneTest, StreamStatusTicksOnlyWhileStreaming) {
  MenuFrame menu(win_, [] {});
  auto& box = *menu.strem_status_block;
  PumpFor(150);
  EXPECT_FALSE(box.ticking());  // idle: no timer at all
  menu.OnStartStream();
  // Checked without pumping: the button handler itself starts the ticking and recolours the
  // border.
  EXPECT_TRUE(box.ticking());
  EXPECT_EQ(box.cget("border_color"), ui::Pair("#cf2c2c", "#a91414"));  // at once
  PumpFor(250);
  EXPECT_TRUE(box.ticking());  // re-armed at every tick, one chain only
  menu.OnStopStream();
  // Also without pumping, so the timer has to be dropped by the stop call and not by a last tick;
  // the wait below shows that it does not come back.
  EXPECT_FALSE(box.ticking());
  EXPECT_EQ(box.cget("border_color"), ui::Pair("#a6a6a6", "#474747"));
  PumpFor(150);
  EXPECT_FALSE(box.ticking());
}

// ---- log panel ----

class LogPanelTest : public MainSceneTest {
 protected:
  // Reads the text from the label widget, so it shows what is on screen and not what the queue
  // holds. The index is not checked and must be below the pool size.
  static std::string RowText(const LogFrame& panel, int i) {
    return panel.guiLogObjects[i]->logText.cget("text").get<std::string>();
  }
};

TEST_F(LogPanelTest, RowsAppearInLogOrderWithTheirColours) {
  LogFrame panel(win_);
  // The pool has one row per entry the log can cache; the row numbers and loops in the tests below
  // rely on this 50.
  ASSERT_EQ(panel.guiLogObjects.size(), 50u);
  logmanager::PrintLog({"first"});
  logmanager::PrintLog_warn({"Tag", "second", "third line"});
  logmanager::PrintLog_error({"boom"});
  // Waiting for the last entry is enough, because every snapshot carries the whole log: the one
  // that brings "boom" to row 2 also fills rows 0 and 1.
  ASSERT_TRUE(PumpUntil([&] { return RowText(panel, 2) == "boom"; }));
  EXPECT_EQ(RowText(panel, 0), "first");
  EXPECT_EQ(RowText(panel, 1), "Tag\nsecond\nthird line");
  EXPECT_EQ(RowText(panel, 2), "boom");
  EXPECT_EQ(panel.guiLogObjects[0]->cget("fg_color"), ui::Pair("#EAEAEA", "#545454"));
  EXPECT_EQ(panel.guiLogObjects[1]->cget("fg_color"), ui::Pair("#F6E47B", "#A89635"));
  EXPECT_EQ(panel.guiLogObjects[2]->cget("fg_color"), ui::Pair("#FF8F92", "#C63E42"));
  // All 50 rows exist from the start, but only those that received an entry are packed.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(panel.guiLogObjects[i]->shown, i < 3) << i;
  EXPECT_EQ(panel.guiLogObjects[0]->logText.cget("justify"), "left");

  // An empty drain leaves the rows as they were.
  PumpFor(250);
  // The panel holds entries only during a drain; afterwards the text lives in the row widgets.
  EXPECT_TRUE(panel.allLogmodels.empty());
  EXPECT_EQ(RowText(panel, 2), "boom");
}

// Entries logged before the window exists (a damaged save file, tokens the
// app could not read) are in the rows when the panel is made, before any
// drain ran, in log order; later entries follow them.
TEST_F(LogPanelTest, EntriesLoggedBeforeThePanelAreShownWhenItIsMade) {
  logmanager::PrintLog_error({"TokenLoadError", "before the window"});
  logmanager::PrintLog({"second"});
  LogFrame panel(win_);
  // Read with no pumping in between, so the text can only come from the drain the constructor runs
  // itself.
  EXPECT_EQ(RowText(panel, 0), "TokenLoadError\nbefore the window");
  EXPECT_EQ(RowText(panel, 1), "second");
  EXPECT_EQ(panel.guiLogObjects[0]->cget("fg_color"), ui::Pair("#FF8F92", "#C63E42"));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(panel.guiLogObjects[i]->shown, i < 2) << i;
  logmanager::PrintLog({"after"});
  ASSERT_TRUE(PumpUntil([&] { return RowText(panel, 2) == "after"; }));
  EXPECT_EQ(RowText(panel, 0), "TokenLoadError\nbefore the window");
}

TEST_F(LogPanelTest, FiftyFirstEntryShiftsRows) {
  LogFrame panel(win_);
  for (int i = 1; i <= 51; ++i) logmanager::PrintLog({"entry " + std::to_string(i)});
  // 51 entries meet 50 rows: the oldest is gone, entry 2 moves up to row 0 and entry 51 takes row
  // 49.
  ASSERT_TRUE(PumpUntil([&] { return RowText(panel, 49) == "entry 51"; }));
  EXPECT_EQ(RowText(panel, 0), "entry 2");
  int shown = 0;
  for (const auto& row : panel.guiLogObjects) shown += row->shown;
  EXPECT_EQ(shown, 50);
}

TEST_F(LogPanelTest, TclSpecialTextShowsLiterally) {
  LogFrame panel(win_);
  // Evaluated as a Tcl script, this would run a command that ends the process, read a variable and
  // fail on the open brace. As a literal word it comes back unchanged.
  const std::string nasty = "[exit 3] $argv {unbalanced \\ \" ; set x";
  logmanager::PrintLog({nasty});
  ASSERT_TRUE(PumpUntil([&] { return !RowText(panel, 0).empty(); }));
  EXPECT_EQ(RowText(panel, 0), nasty);
}

TEST_F(LogPanelTest, HugeEntryIsBoundedOnScreenOnly) {
  LogFrame panel(win_);
  std::vector<Value> lines;
  // One line of 100000 characters and 2999 lines of 40, so both the width and the line count go
  // past the row's limits.
  for (int i = 0; i < 3000; ++i) lines.push_back(std::string(i == 0 ? 100000 : 40, 'w'));
  logmanager::PrintLog(lines);
  ASSERT_TRUE(PumpUntil([&] { return !RowText(panel, 0).empty(); }, 20000));
  // The bound is the line limit times the line length limit, with 4 bytes of allowance for each
  // line and 4 more for the whole text.
  EXPECT_LE(RowText(panel, 0).size(), logFrame::kMaxRowLines * (logFrame::kMaxLineChars + 4) + 4);
  EXPECT_EQ(logmanager::CachedLogs().back().loglines.size(), 3000u);  // the entry stays whole
  EXPECT_LT(panel.guiLogObjects[0]->winfo_reqheight(), 32767);
  EXPECT_LT(panel.guiLogObjects[0]->winfo_reqwidth(), 32767);
}

TEST_F(LogPanelTest, UnknownTypeHasNoFillAndOtherThreadsOnlyQueue) {
  LogFrame panel(win_);
  datamodel::LogModel odd;
  odd.loglines = {"odd"};
  odd.logtype = "debug";
  // The list is a temporary that dies when the call returns, so the row can only be filled from
  // the queue's own copy. The thread is joined before pumping, and the widgets change later on the
  // GUI thread.
  std::thread t([&] { panel.queueAddLog(odd, {odd}); });
  t.join();
  ASSERT_TRUE(PumpUntil([&] { return !RowText(panel, 0).empty(); }));
  EXPECT_EQ(panel.guiLogObjects[0]->cget("fg_color"), "transparent");
  EXPECT_EQ(RowText(panel, 0), "odd");
}

TEST_F(LogPanelTest, AFloodFromAnotherThreadQueuesOneDrain) {
  LogFrame panel(win_);
  // Lets calls already posted run out first, so that the count below starts from zero.
  PumpFor(50);
  ASSERT_EQ(ui::PendingGuiCalls(), 0u);
  std::thread t([] {
    for (int i = 1; i <= 300; ++i) logmanager::PrintLog({"flood " + std::to_string(i)});
  });
  t.join();
  // Nothing was pumped while the thread logged: the first entry posted the drain and the other 299
  // only replaced the snapshot.
  EXPECT_EQ(ui::PendingGuiCalls(), 1u);  // not one per entry
  ASSERT_TRUE(PumpUntil([&] { return RowText(panel, 49) == "flood 300"; }));
  // The newest 50 of 300 entries are 251 to 300.
  EXPECT_EQ(RowText(panel, 0), "flood 251");
  EXPECT_EQ(ui::PendingGuiCalls(), 0u);
  logmanager::PrintLog({"later"});  // the next entry posts again
  ASSERT_TRUE(PumpUntil([&] { return RowText(panel, 49) == "later"; }));
}

TEST_F(LogPanelTest, APanelGoneBeforeItsDrainIsLeftAlone) {
  auto panel = std::make_unique<LogFrame>(win_);
  // Posts a drain that is still waiting when the panel is destroyed; the pump below runs it
  // against a null panel.
  logmanager::PrintLog({"queued for a panel that goes away"});
  panel->destroy();
  panel.reset();
  PumpFor(100);
  // The old panel's subscription still receives this entry and finds its queue valid.
  logmanager::PrintLog({"and one after it went"});
  PumpFor(100);
  LogFrame next(win_);
  logmanager::PrintLog({"shown"});
  // The new panel replays the two earlier entries into rows 0 and 1, which puts this one in row 2.
  ASSERT_TRUE(PumpUntil([&] { return !RowText(next, 2).empty(); }));
  EXPECT_EQ(RowText(next, 2), "shown");
}

}  // namespace
}  // namespace quenby::mainScene
