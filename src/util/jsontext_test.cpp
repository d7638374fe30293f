/*
 * Checks the JSON writers mostly through tables of values. Compact is compared with exact text and
 * parsed back, strict refusals are matched by their kind, and lenient scalars are matched by their
 * text. The last test runs both string writers over the same input and compares them.
 */
#include "util/jsontext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace quenby;
using namespace quenby::util::json;

namespace {

TEST(JsonText, CompactTable) {
  struct Case {
    Value value;
    std::string text;
  };
  std::vector<Case> cases = {
      {nullptr, "null"},
      {Value::array({true, false, 0, -7, 18446744073709551615ull, INT64_MIN}),
       "[true,false,0,-7,18446744073709551615,-9223372036854775808]"},
      {Value::array({1.0, 0.1, 1e16, 1e-5, 123456789.125, -0.0, 1e15}),
       "[1.0,0.1,1e+16,1e-05,123456789.125,-0.0,1000000000000000.0]"},
      {std::string("q\"b\\s/\n\r\t\b\f\x01\x1f\x7f"), R"("q\"b\\s/\n\r\t\b\f\u0001\u001f)"
                                                      "\x7f\""},
      {"ü€😀", "\"ü€😀\""},
      {Value{{"b", 1}, {"a", Value::object()}, {"c", Value::array()}}, R"({"b":1,"a":{},"c":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compact(c.value), c.text) << c.text;
    // nlohmann's == compares numbers by value, so 1 equals 1.0 and -0.0 equals 0.0. The text
    // comparison above is what pins the number form; this one shows that a parser reads the value
    // back.
    EXPECT_EQ(Value::parse(Compact(c.value)), c.value) << c.text;
  }
}

TEST(JsonText, StrictRefusalsAndTheirKinds) {
  using Kind = TextError::Kind;
  struct Case {
    const char* name;
    Value value;
    Kind kind;
  };
  std::vector<Case> cases = {
      {"NaN", Value::array({1, NAN}), Kind::kNotFinite},
      {"infinity", Value{{"a", {{"b", INFINITY}}}}, Kind::kNotFinite},
      {"minus infinity", Value(-INFINITY), Kind::kNotFinite},
      // A float that is not finite wins wherever it stands.
      {"NaN after bad text", Value::array({std::string("\xff"), NAN}), Kind::kNotFinite},
      {"bad key", Value{{"\xfe", 1}}, Kind::kNotUtf8},
      {"binary", Value::binary({1, 2}), Kind::kBinary},
  };
  // In order: a byte that starts no sequence, a sequence cut short, a surrogate, an overlong '/',
  // and a code point above U+10FFFF.
  for (std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"})
    cases.push_back({"bad text", Value{{"k", bad}}, Kind::kNotUtf8});
  for (const auto& c : cases) {
    try {
      Compact(c.value);
      // Reached when Compact returns without throwing. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << c.name << ": written";
    } catch (const TextError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
  }
  EXPECT_STREQ(TextError(Kind::kNotFinite, "x").what(), "x");
  try {
    Compact(Value(NAN));
  } catch (const TextError& e) {
    EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
  }
  EXPECT_FALSE(IsFinite(Value::array({1, NAN})));
  EXPECT_TRUE(IsFinite(Value{{"a", {1, 2.5, "x", nullptr}}}));
}

TEST(JsonText, LenientScalarsNeverThrow) {
  struct Case {
    Value value;
    std::string text;
  };
  std::vector<Case> cases = {
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {2.5, "2.5"},
      {std::string("\xff\n"), "\"\xff\\n\""},
      {Value::binary({1}), "null"},
      {nullptr, "null"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, since AppendScalar appends to what is there.
    std::string out;
    AppendScalar(out, c.value, Strictness::kLenient);
    EXPECT_EQ(out, c.text);
  }
}

TEST(JsonText, UncheckedAndCheckedTextsEscapeAlike) {
  std::string all;
  // Built byte by byte because the range includes NUL, which would end a string made from a
  // literal.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  // Adds a two-byte and a three-byte sequence, which both writers must copy unescaped.
  all += "é\xe2\x80\xa8";
  std::string unchecked, checked;
  AppendString(unchecked, all);
  AppendCheckedString(checked, all);
  EXPECT_EQ(unchecked, checked);
  // Two writers that share their escape code could agree on a wrong result, so the text is also
  // read back by the parser.
  EXPECT_EQ(Value::parse(checked), Value(all));
}

}  // namespace
