/*
 * Pins the exact texts that pytext produces, since callers depend on them character for character.
 * Tables of value and expected text cover floats and Str, and single expectations cover quoting,
 * escaping and type names.
 */
#include "core/pytext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quenby::pytext {
namespace {

// The rows sit on both sides of each switch of notation: 1e-4 stays positional while 1e-5 takes an
// exponent of at least two digits, and 9999999999999998.0 is written out while 1e16 is not.
// Negative zero keeps its sign.
TEST(PyText, FloatForms) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.2345e20, "1.2345e+20"},
      {1e300, "1e+300"},
      {123.456, "123.456"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.in), c.out) << c.out;
}

// The value 18446744073709551615 is the largest uint64_t, so it passes only if unsigned numbers
// have their own branch. The object row checks that keys choose their quotes by the same rule as
// values.
TEST(PyText, StrOfEachKind) {
  struct Case {
    Value in;
    const char* out;
  } cases[] = {
      {Value(nullptr), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(5), "5"},
      {Value(-17), "-17"},
      {Value(18446744073709551615ull), "18446744073709551615"},
      {Value(1.0), "1.0"},
      {Value("text as is\n"), "text as is\n"},
      {Value(""), ""},
      {Value::parse(R"([1, "a", null, true, 2.5])"), "[1, 'a', None, True, 2.5]"},
      {Value::parse(R"({"k": 1.0, "it's": "x"})"), "{'k': 1.0, \"it's\": 'x'}"},
      {Value::array(), "[]"},
      {Value::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.out) << c.out;
}

TEST(PyText, ReprEscapes) {
  EXPECT_EQ(ReprText("a"), "'a'");
  EXPECT_EQ(ReprText("it's"), "\"it's\"");
  EXPECT_EQ(ReprText("both ' and \""), "'both \\' and \"'");
  // The input holds one real tab and one backslash; each becomes a two-character escape.
  EXPECT_EQ(ReprText("tab\there\\"), "'tab\\there\\\\'");
  EXPECT_EQ(ReprText("\x01"), "'\\x01'");
  EXPECT_EQ(ReprText("日本"), "'日本'");
}

TEST(PyText, TypeTexts) {
  EXPECT_EQ(TypeText(Value("5")), "<class 'str'>");
  EXPECT_EQ(TypeText(Value(5)), "<class 'int'>");
  EXPECT_EQ(TypeText(Value(5.0)), "<class 'float'>");
  EXPECT_EQ(TypeText(Value(nullptr)), "<class 'NoneType'>");
  EXPECT_EQ(TypeText(Value(true)), "<class 'bool'>");
}

}  // namespace
}  // namespace quenby::pytext
