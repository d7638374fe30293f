// What the dump shows of a damaged file by the shape rule: ordinary values,
// keys and paths stand; secrets' shapes do not.
#include <gtest/gtest.h>

#include <string>

#include "core/file/tokenprotect.h"
#include "support/damaged_saves.h"

namespace quenby::tokenprotect {
namespace {

TEST(DumpShape, RealisticDamagedFilesShowMostOfWhatTheyHold) {
  const testing::Shown shown =
      testing::ShownOfDamagedSaves([](const std::string& t) { return RedactTokens(t); });
  // Every run of 16 or more masked and 512 characters after each name
  // showed 41 % of the letters and digits and 9 of 115 keys.
  EXPECT_GE(shown.share, 0.85);
  EXPECT_GE(shown.keysWhole * 100, shown.keys * 85) << shown.keysWhole << " of " << shown.keys;
}

TEST(DumpShape, KeysPathsAndAddressesShowAndSecretsShapesDoNot) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {R"({"plugin_saves": {"count_SampleCounter": 42, "last_world_SampleCounter": "The Black Cat")",
       R"({"plugin_saves": {"count_SampleCounter": 42, "last_world_SampleCounter": "The Black Cat")"},
      {R"({"playlist_MusicPlayer": "/home/kenji/Music/list.m3u", "feed": "https://example.com/feed/index.html")",
       R"({"playlist_MusicPlayer": "/home/kenji/Music/list.m3u", "feed": "https://example.com/feed/index.html")"},
      {R"({"x": "quenby-protected:v1:q8Gd0zR1mA4kP2sVb7Xy+/wN3hJ5tLc9eF6uI0oK1aE=", "n": 1)",
       R"({"x": "quenby-protected:v1:***", "n": 1)"},
      {R"({"k_P": "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.SflKxwRJSMeKKF2QT4fw", "h": "9f86d081884c7d659a2feaa0c55ad015")",
       R"({"k_P": "***", "h": "***")"},
      {R"({"k_P": "A9xKq2Lm7TzR4bWc", "n": "deadbeefcafebabe")", R"({"k_P": "***", "n": "***")"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactTokens(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace quenby::tokenprotect
