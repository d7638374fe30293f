#include "util/utf8.h"

#include <gtest/gtest.h>

namespace quenby::util {
namespace {

// The save file reader and the HTTP body must agree on every boundary of
// well-formedness: overlong forms, surrogates, the top of the code space,
// truncated and stray continuation bytes.
TEST(Utf8, AcceptsExactlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    size_t firstLength;  // Utf8SequenceLength at 0
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},
      {"\xE2\x82\xAC", 3},
      {"\xF0\x9F\x98\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xED\x9F\xBF", 3},      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", 3},      // U+E000, just above them
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\xBF", 0},          // overlong
      {"\xE0\x9F\xBF", 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xED\xA0\x80", 0},      // U+D800
      {"\xED\xBF\xBF", 0},      // U+DFFF
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},
      {"\x80", 0},  // stray continuation
      {"\xC3", 0},  // truncated
      {"\xE2\x82", 0},
      {"\xE2\x28\xA1", 0},  // bad continuation
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.bytes, 0), c.firstLength) << c.bytes;
    EXPECT_EQ(IsValidUtf8(c.bytes), c.firstLength == c.bytes.size()) << c.bytes;
  }
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("ok\xC3"));
}

TEST(Utf8, AppendRoundTripsThroughTheValidator) {
  for (uint32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    AppendUtf8(s, cp);
    EXPECT_EQ(Utf8SequenceLength(s, 0), s.size()) << cp;
  }
  std::string e;
  AppendUtf8(e, 0xE9);
  EXPECT_EQ(e, "\xC3\xA9");
}

}  // namespace
}  // namespace quenby::util
