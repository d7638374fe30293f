#include "main/gui.h"

#include <gtest/gtest.h>

namespace quenby::gui {
namespace {

TEST(WindowSize, CutSizeFromGeometryTable) {
  const struct {
    const char* geometry;
    const char* size;
  } cases[] = {
      {"900x600+10+20", "900x600"}, {"900x600+-8+-30", "900x600"}, {"900x600-8-30", "900x600"},
      {"1x1+0+0", "1x1"},           {"900x600", "900x600"},       {"", ""},
      {"900x600 junk", "900x600"},  {"+5+5", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutSizeFromGeometry(c.geometry), c.size) << c.geometry;
}

TEST(WindowSize, IsWindowSizeTextTable) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"900x600", true},  {"300x200", true},   {"1x1", true},       {"16384x16384", true},
      {"16385x600", false}, {"99999999x600", false}, {"0x600", false}, {"900x0", false},
      {"900X600", false}, {"900x", false},      {"x600", false},     {"900x600+0+0", false},
      {"-900x600", false}, {" 900x600", false}, {"900x600x1", false}, {"", false},
      {"abc", false},     {"9e2x600", false},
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
  EXPECT_EQ(WindowSizeOrDefault(Value("300x200")), "300x200");  // the minimum size still applies later
  for (const Value& bad : {Value("big"), Value(""), Value(900), Value(nullptr), Value::array(),
                           Value("900x600+10+10"), Value("100000x100000")})
    EXPECT_EQ(WindowSizeOrDefault(bad), "900x600") << bad.dump();

  EXPECT_EQ(AppearanceModeOrDefault(Value("dark")), "dark");
  EXPECT_EQ(AppearanceModeOrDefault(Value("Purple")), "Purple");  // the widget set ignores unknown modes
  for (const Value& bad : {Value(1), Value(true), Value(nullptr), Value::object()})
    EXPECT_EQ(AppearanceModeOrDefault(bad), "system") << bad.dump();
}

}  // namespace
}  // namespace quenby::gui
