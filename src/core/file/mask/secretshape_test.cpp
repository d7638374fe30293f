// The shape rule that decides which long runs the damaged file's dump hides.
#include "core/file/mask/secretshape.h"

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
           "/home/user/Music/list.m3u", "media.example-cdn.net", "/usr/share/quenby/plugins",
           "api.tolvane.example.com", "backup-2026-12-18.json", "2026-12-18_05-00-00",
           "user_name_world_time", "lastWorldVisited_WorldTracker", "getElementById",
           "output_log_2026-12-18_05-00-00.txt", "kenji_tanaka_FriendList",
           "//cdn.example.org/assets/logo.png", "quenby-protected", "text_input_queue_Bot"})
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
    // The rule shows random letters with a chance below e^-9 (measured:
    // about 1 in 2,000,000); this fixed sample holds none of them.
    EXPECT_EQ(shown, 0u) << alphabet << ": " << shown << " of " << tried << ", e.g. " << example;
  }
}

// Any two to four common words, in any of the ways identifiers join them:
// each word adds to what words explain, so the shortest joins decide.
TEST(Shape, CommonWordsJoinedAnyWayDoNotLookRandom) {
  const std::vector<std::string> words = {
      "count", "name",   "last",    "first",  "world",  "time",    "date",   "path",
      "file",  "list",   "user",    "home",   "music",  "player",  "sample", "counter",
      "plugin", "window", "size",   "color",  "value",  "level",   "volume", "message",
      "image", "friend", "display", "enabled", "theme", "mode",    "score",  "total",
      "start", "stream", "title",   "channel", "chat",  "song",    "note",   "target",
      "upload", "retry", "server",  "client", "update", "status",  "photo",  "screen",
      "queue", "text",   "input",   "output", "data",   "index",   "online", "room"};
  auto capital = [](std::string w) {
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  };
  auto join = [&](const std::vector<std::string>& ws, int style) {
    std::string s;
    for (size_t i = 0; i < ws.size(); ++i) {
      switch (style) {
        case 0: s += (i ? "_" : "") + ws[i]; break;
        case 1: s += (i ? "-" : "") + ws[i]; break;
        case 2: s += (i ? "." : "") + ws[i]; break;
        case 3: s += "/" + ws[i]; break;
        case 4: s += i ? capital(ws[i]) : ws[i]; break;
        case 5: s += capital(ws[i]); break;
        default: s += i + 1 < ws.size() ? ws[i] + "_" : capital(ws[i]); break;  // a plugin key
      }
    }
    return s;
  };
  size_t judged = 0;
  for (const auto& a : words)
    for (const auto& b : words)
      for (int style = 0; style < 7; ++style) {
        const std::string run = join({a, b}, style);
        if (run.size() < 16) continue;
        ++judged;
        EXPECT_FALSE(LooksRandom(run)) << run;
      }
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::vector<std::string> ws(2 + random() % 3);
    for (auto& w : ws) w = words[random() % words.size()];
    const std::string run = join(ws, static_cast<int>(random() % 7));
    if (run.size() < 16) continue;  // a shorter run is never judged
    ++judged;
    EXPECT_FALSE(LooksRandom(run)) << run;
  }
  EXPECT_GT(judged, 10000u);
}

TEST(Shape, WebTokensAndProtectedPayloadsLookRandom) {
  for (const char* run : {"eyJhbGciOiJIUzI1NiJ9", "eyJzdWIiOiIxMjM0NTY3ODkwIn0",
                          "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
                          "deadbeefcafebabe0123", "4f3c2a1b9e8d7c6b5a4f3c2a"})
    EXPECT_TRUE(LooksRandom(run)) << run;
}

}  // namespace
}  // namespace quenby::secretshape
