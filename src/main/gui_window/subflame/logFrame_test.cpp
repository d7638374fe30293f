/*
 * Checks the text bounds and the colours of log rows through the two free functions, so no window
 * is needed. The cases sit on both sides of each limit and are built from the header's constants,
 * so they follow a change of the bounds.
 */
#include "main/gui_window/subflame/logFrame.h"

#include <gtest/gtest.h>

namespace quenby::logFrame {
namespace {

const std::string kEll = "\xE2\x80\xA6";

TEST(LogRowText, ShortEntriesShowAsJoinedLines) {
  EXPECT_EQ(BoundLogRowText({}), "");
  EXPECT_EQ(BoundLogRowText({""}), "");
  EXPECT_EQ(BoundLogRowText({"a"}), "a");
  EXPECT_EQ(BoundLogRowText({"UploadError", "status=500", "x"}), "UploadError\nstatus=500\nx");
  EXPECT_EQ(BoundLogRowText({"a", "", "b"}), "a\n\nb");
  // Characters with a meaning in Tcl pass through unchanged, and the backslash followed by "n" is
  // not a line break.
  EXPECT_EQ(BoundLogRowText({"[set x] $y {z} \\n"}), "[set x] $y {z} \\n");
}

TEST(LogRowText, LongLinesAreCutByCodePoint) {
  EXPECT_EQ(BoundLogRowText({std::string(kMaxLineChars, 'a')}), std::string(kMaxLineChars, 'a'));
  EXPECT_EQ(BoundLogRowText({std::string(kMaxLineChars + 1, 'a')}),
            std::string(kMaxLineChars, 'a') + kEll);
  std::string kana;
  // 305 characters make 915 bytes, so a limit counted in bytes would cut after 100 characters.
  for (std::size_t i = 0; i < kMaxLineChars + 5; ++i) kana += "\xE3\x81\x82";  // 3 bytes each
  std::string cut;
  for (std::size_t i = 0; i < kMaxLineChars; ++i) cut += "\xE3\x81\x82";
  EXPECT_EQ(BoundLogRowText({kana}), cut + kEll);
  EXPECT_EQ(BoundLogRowText({std::string(1 << 20, 'x')}).size(), kMaxLineChars + kEll.size());
}

TEST(LogRowText, ManyLinesAreCutIncludingEmbeddedNewlines) {
  std::vector<std::string> lines(kMaxRowLines, "l");
  std::string expected = "l";
  for (std::size_t i = 1; i < kMaxRowLines; ++i) expected += "\nl";
  EXPECT_EQ(BoundLogRowText(lines), expected);
  lines.push_back("extra");
  EXPECT_EQ(BoundLogRowText(lines), expected + "\n" + kEll);

  std::string many;
  for (int i = 0; i < 5000; ++i) many += "row\n";
  const std::string shown = BoundLogRowText({many});
  // 19 breaks between the 20 lines and one before the ellipsis make 20.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), static_cast<long>(kMaxRowLines));
}

TEST(LogRowText, ColourTable) {
  EXPECT_EQ(LogModelColor("log")->first, "#EAEAEA");
  EXPECT_EQ(LogModelColor("log")->second, "#545454");
  EXPECT_EQ(LogModelColor("warn")->first, "#F6E47B");
  EXPECT_EQ(LogModelColor("warn")->second, "#A89635");
  EXPECT_EQ(LogModelColor("error")->first, "#FF8F92");
  EXPECT_EQ(LogModelColor("error")->second, "#C63E42");
  // The match is case-sensitive.
  EXPECT_FALSE(LogModelColor("Log").has_value());
  EXPECT_FALSE(LogModelColor("").has_value());
}

}  // namespace
}  // namespace quenby::logFrame
