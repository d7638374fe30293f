#include "lib/quenbylogcollecter_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenby::quenbylogcollecter::text {
namespace {

TEST(LogText, FirstInvalidTable) {
  const std::string ascii70(70, 'a');  // past the 64- and 8-byte fast paths
  struct Case {
    std::string bytes;
    long long first;
  };
  const std::vector<Case> cases = {
      {"", -1},
      {ascii70, -1},
      {"\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xE6\x97\xA5\xF0\x9F\x98\x80", -1},
      {ascii70 + "\xC0\xAF", 70},  // overlong two-byte
      {"\xC1\xBF", 0},             // overlong two-byte
      {"x\xE0\x80\x80", 1},        // overlong three-byte
      {"\xF0\x8F\xBF\xBF", 0},     // overlong four-byte
      {"ab\xED\xA0\x80", 2},       // surrogate
      {"\xF4\x90\x80\x80", 0},     // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},     // lead that cannot start
      {"\x80", 0},                 // lone continuation
      {"ab\xE6\x97", 2},           // cut off at the end
      {"\xE6\x97(", 0},            // broken continuation
      {ascii70 + "\xE6\x97\xA5" + ascii70 + "\xFF", 143},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstInvalid(c.bytes.data(), c.bytes.size()), c.first)
        << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace quenby::quenbylogcollecter::text
