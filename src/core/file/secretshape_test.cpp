// The shape rule that decides which long runs the damaged file's dump hides.
#include "core/file/secretshape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace quenby::secretshape {
namespace {

// Identifiers made of words: shown.
TEST(Shape, IdentifiersMadeOfWordsDoNotLookRandom) {
  for (const char* run : {
           "count_SampleCounter", "last_world_ExamplePlugin", "upload_target_instance_id",
           "current_access_token", "show_access_token_ExamplePlugin", "last_played_MusicPlayer",
           "playlist_path_MusicPlayer", "//example.com/feed", "//api.example.com/v2/users/profile",
           "accent_colour_ThemePicker", "window_position_NotesPanel", "lastUpdatedTimestamp",
           "backgroundColorOverride", "maxRetryCount_Uploader", "user-settings-backup.json",
           "static.assets.example.com", "docs/getting-started/install.md",
           "feed_refresh_interval_NewsReader", "0.30000000000000004", "1731050000.1234567",
           "HTTPServerConfiguration", "python3.11/site-packages", "monday_wednesday_friday",
           "weather_city_WeatherWidget", "greeting_message_Greeter", "volume_level_MusicPlayer",
           "/home/user/Music/list.m3u", "media.example-cdn.net"})
    EXPECT_FALSE(LooksRandom(run)) << run;
}

// Random base64, base64url and hex of 16 to 64 characters, with and without
// digits, in one letter case or mixed: all hidden.
TEST(Shape, RandomTextLooksRandom) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                    digits = "0123456789";
  const std::vector<std::string> alphabets = {
      lower + upper + digits + "+/", lower + upper + digits + "-_", lower + upper + digits,
      lower + upper,                 lower + digits,                upper + digits,
      lower,                         upper,                         "0123456789abcdef",
      "0123456789ABCDEF",            "abcdef",                      "ABCDEF",
      lower + upper + "-_",          lower + "-_",                  upper + "-_",
  };
  std::mt19937_64 random(20261218);
  for (const std::string& alphabet : alphabets) {
    size_t shown = 0, tried = 0;
    std::string example;
    for (size_t length = 16; length <= 64; ++length) {
      for (int n = 0; n < 2000; ++n, ++tried) {
        std::string run;
        for (size_t i = 0; i < length; ++i) run += alphabet[random() % alphabet.size()];
        if (!LooksRandom(run)) {
          ++shown;
          example = run;
        }
      }
    }
    // See the README's Known limits: single-case letters with separators
    // can spell pronounceable pieces now and then.
    EXPECT_LE(shown * 10000, tried) << alphabet << ": " << shown << " of " << tried << ", e.g. "
                                    << example;
  }
}

TEST(Shape, WebTokensAndProtectedPayloadsLookRandom) {
  for (const char* run : {"eyJhbGciOiJIUzI1NiJ9", "eyJzdWIiOiIxMjM0NTY3ODkwIn0",
                          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
                          "deadbeefcafebabe0123", "4f3c2a1b9e8d7c6b5a4f3c2a"})
    EXPECT_TRUE(LooksRandom(run)) << run;
}

}  // namespace
}  // namespace quenby::secretshape
