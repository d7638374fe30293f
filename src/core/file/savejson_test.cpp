// The reader's UTF-8 rule: what it gives back is always UTF-8.
#include "core/file/savejson.h"

#include <gtest/gtest.h>

#include <string>

namespace quenby::savejson {
namespace {

TEST(SaveJsonUtf8, MalformedUtf8InsideATextIsRefusedWhereItStarts) {
  struct Case {
    const char* name;
    std::string bytes;  // placed between "a" and "b" inside a string
  } cases[] = {
      {"stray continuation byte", "\x80"},   {"Latin-1 byte", "\xE9"},
      {"truncated 2-byte sequence", "\xC3"}, {"truncated 3-byte sequence", "\xE6\x97"},
      {"overlong slash", "\xC0\xAF"},        {"overlong 3-byte", "\xE0\x80\xAF"},
      {"encoded surrogate", "\xED\xA0\x80"}, {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"invalid lead byte", "\xFF"},
  };
  for (const auto& c : cases) {
    const std::string text = "{\"k\": \"a" + c.bytes + "b\"}";
    try {
      Parse(text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.offset(), 8u) << c.name;
    }
    // The same in a key.
    EXPECT_THROW(Parse("{\"a" + c.bytes + "\": 1}"), ParseError) << c.name;
  }
}

TEST(SaveJsonUtf8, WellFormedUtf8IsKeptByteForByte) {
  const std::string text =
      "{\"\xC3\xA9\": \"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\"}";
  Value v = Parse(text);
  ASSERT_TRUE(v.contains("\xC3\xA9"));
  EXPECT_EQ(v["\xC3\xA9"], "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF");
}

// A save file's top level must be an object: anything else well formed is
// refused as such, and damage is still a ParseError wherever it stands.
TEST(SaveJsonObject, OnlyAnObjectAtTheTopLevelIsRead) {
  struct Case {
    const char* name;
    std::string text;
    const char* outcome;  // "object", "not an object", "damaged"
  } cases[] = {
      {"an object", "{\"a\": [1, 2]}", "object"},
      {"blanks and a byte-order mark first", "\xEF\xBB\xBF \r\n\t{}", "object"},
      {"a list", "[{\"a\": 1}, 2, 3]", "not an object"},
      {"a text", "\"{}\"", "not an object"},
      {"a number after blanks", "  12", "not an object"},
      {"a list damaged at its end", "[1, 2, 3", "damaged"},
      {"an object damaged at its end", "{\"a\": 1", "damaged"},
      {"nothing", "", "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome;
    try {
      outcome = ParseObject(c.text).is_object() ? "object" : "something else";
    } catch (const ParseError&) {
      outcome = "damaged";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "top level is not an object");
      outcome = "not an object";
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace quenby::savejson
