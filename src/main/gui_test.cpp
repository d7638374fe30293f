#include "main/gui.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "main/gui_window/eventThrottle.h"
#include "support/fake_clock.h"

namespace quenby::gui {
namespace {

TEST(WindowSize, CutSizeFromGeometryTable) {
  const struct {
    const char* geometry;
    const char* size;
  } cases[] = {
      {"900x600+10+20", "900x600"}, {"900x600+-8+-30", "900x600"},
      {"900x600-8-30", "900x600"},  {"1x1+0+0", "1x1"},
      {"900x600", "900x600"},       {"", ""},
      {"900x600 junk", "900x600"},  {"+5+5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutSizeFromGeometry(c.geometry), c.size) << c.geometry;
}

TEST(WindowSize, IsWindowSizeTextTable) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"900x600", true},    {"300x200", true},       {"1x1", true},        {"16384x16384", true},
      {"16385x600", false}, {"99999999x600", false}, {"0x600", false},     {"900x0", false},
      {"900X600", false},   {"900x", false},         {"x600", false},      {"900x600+0+0", false},
      {"-900x600", false},  {" 900x600", false},     {"900x600x1", false}, {"", false},
      {"abc", false},       {"9e2x600", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWindowSizeText(c.text), c.ok) << c.text;
}

TEST(WindowSize, SizeToStoreSkipsUnmappedAndBadReports) {
  EXPECT_EQ(SizeToStore("900x600+-20+-5", true), "900x600");
  EXPECT_EQ(SizeToStore("1x1+0+0", false), std::nullopt);
  EXPECT_EQ(SizeToStore("900x600+0+0", false), std::nullopt);
  EXPECT_EQ(SizeToStore("garbage", true), std::nullopt);
}

TEST(WindowSize, StoredValuesFallBackToDefaults) {
  EXPECT_EQ(WindowSizeOrDefault(Value("1200x800")), "1200x800");
  EXPECT_EQ(WindowSizeOrDefault(Value("300x200")),
            "300x200");  // the minimum size still applies later
  for (const Value& bad : {Value("big"), Value(""), Value(900), Value(nullptr), Value::array(),
                           Value("900x600+10+10"), Value("100000x100000")})
    EXPECT_EQ(WindowSizeOrDefault(bad), "900x600") << bad.dump();

  EXPECT_EQ(AppearanceModeOrDefault(Value("dark")), "dark");
  EXPECT_EQ(AppearanceModeOrDefault(Value("Purple")),
            "Purple");  // the widget set ignores unknown modes
  for (const Value& bad : {Value(1), Value(true), Value(nullptr), Value::object()})
    EXPECT_EQ(AppearanceModeOrDefault(bad), "system") << bad.dump();
}

// The size save's throttle on a fake clock, with the timer it arms held by
// the test.
TEST(SizeSaveThrottle, ActsAtOnceThenFoldsABurstIntoOneActionAtTheIntervalsEnd) {
  quenby::testing::ScopedFakeClock clock;
  int acts = 0;
  std::vector<int> armedMs;
  std::vector<std::function<void()>> armed;
  eventThrottle::EventThrottle throttle(
      0.1, [&] { ++acts; },
      [&](int ms, std::function<void()> fn) {
        armedMs.push_back(ms);
        armed.push_back(std::move(fn));
      });
  throttle.Event();  // a quiet period's first event acts at once
  EXPECT_EQ(acts, 1);
  EXPECT_TRUE(armed.empty());

  clock->Advance(0.03);
  throttle.Event();  // inside the interval: folded, armed for its end
  clock->Advance(0.03);
  throttle.Event();  // rides along
  EXPECT_EQ(acts, 1);
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_NEAR(armedMs[0], 70, 1);
  clock->Advance(0.04);
  armed[0]();  // the interval's end: the last event of the burst acts
  EXPECT_EQ(acts, 2);

  clock->Advance(0.05);
  throttle.Event();  // 0.05 s after that action: folded again
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_NEAR(armedMs[1], 50, 1);
  clock->Advance(0.05);
  armed[1]();
  EXPECT_EQ(acts, 3);
  clock->Advance(0.2);
  throttle.Event();  // quiet again: at once
  EXPECT_EQ(acts, 4);
  EXPECT_EQ(armed.size(), 2u);
}

TEST(SizeSaveThrottle, AFailingActionStillCountsForTheInterval) {
  quenby::testing::ScopedFakeClock clock;
  int acts = 0, arms = 0;
  eventThrottle::EventThrottle throttle(
      0.1,
      [&] {
        ++acts;
        throw std::runtime_error("store failed");
      },
      [&](int, std::function<void()>) { ++arms; });
  EXPECT_THROW(throttle.Event(), std::runtime_error);
  throttle.Event();  // not every event retries a failing action
  EXPECT_EQ(acts, 1);
  EXPECT_EQ(arms, 1);
}

}  // namespace
}  // namespace quenby::gui
