// The shape rule that decides which long runs the damaged file's dump hides.
#include "core/file/mask/secretshape.h"

#include <gtest/gtest.h>

#include <functional>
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

// What a Japanese streamer's save file holds: keys with romaji, acronyms
// and digits, romaji (Hepburn and Kunrei), romanised names, file names with
// dates and times.
TEST(Shape, WhatAStreamerWritesDoesNotLookRandom) {
  for (const char* run : {
           "log_dir_VRCWorldLog", "fade_ms_BGMPlayer", "shuffle_BGMPlayer", "bgm3_path_BGMPlayer",
           "obs_ws_url_OBSSceneMixer", "omikuji_kekka_Omikuji", "kekka_text_Omikuji",
           "lofi_chill_03.mp3", "clip_20250314_213001.mp4", "sakura_miko_daisuki",
           "kyou_no_haishin_kiroku", "Sasaki_Yuuki2024", "0612_031522_memo.txt",
           "haishinKirokuList_HaishinKiroku", "syasin_zikan_Omikuji", "shutsuryoku_folder",
           "tomodachi_namae_ChatYomiage", "last_world_VRCWorldLog", "OBSWebSocketPassword",
           "stream_20261218_2130.mkv", "HTTPServerConfiguration"})
    EXPECT_FALSE(LooksRandom(run)) << run;
}

// What of a run is hidden: nothing, its ids (a long number, a UUID, hex
// with digits, letters and digits by turns) when words explain the rest, or
// all of it.
TEST(Shape, IdsAreHiddenAndTheWordsAroundThemShown) {
  const struct {
    const char* run;
    const char* shown;  // the run with what is hidden written ***
  } cases[] = {
      {"//discord.com/channels/123456789012345678/987654321098765432", "//discord.com/channels/***/***"},
      {"wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd", "wrld_***"},
      {"wrld_4f3a2b1c-9d8e-4c7b-a6f5-e4d3c2b1a098", "wrld_***"},
      {"token_cache_1b2c3d4e5f6a7b8c9d0e", "token_cache_***"},
      {"https://example.com/v/3f9a2c7e1b4d6f80a5c3/watch", "https://example.com/v/***/watch"},
      {"session_q8Gd0zR1mA4kP2sVb7Xy_wN3hJ5tLc9eF6uI0oK1aE", "session_***_***"},
      {"q8Gd0zR1mA4kP2sVb7Xy_wN3hJ5tLc9eF6uI0oK1aE", "***"},
      {"SECRET~abc-def_ghi.jk", "***"},
      {"A9xKq2Lm7TzR4bWc", "***"},
      {"deadbeefcafebabe0123", "***"},
      {"kyou_no_haishin_kiroku", "kyou_no_haishin_kiroku"},
      {"1731050000.1234567", "1731050000.1234567"},
      {"backup_settings_2026-12-18_a8k3j9d2x7q1.json", "backup_settings_2026-12-18_***.json"},
      {"2026-12-18T05-00-00_a8k3j9d2x7", "***"},  // no words to show
  };
  std::vector<Span> pieces;
  for (const auto& c : cases) {
    RandomPieces(c.run, pieces);
    std::string shown = c.run;
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) shown.replace(p->begin, p->end - p->begin, "***");
    EXPECT_EQ(shown, c.shown) << c.run;
    EXPECT_EQ(LooksRandom(c.run), !pieces.empty()) << c.run;
  }
}

// Random base64, base64url and hex of 16 to 64 characters, with and without
// digits, in one letter case or mixed: all hidden.
// The alphabets secrets are written in: base64, base64url, hex, with and
// without digits, in one letter case or both.
std::vector<std::string> SecretAlphabets() {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                    digits = "0123456789";
  return {
      lower + upper + digits + "+/", lower + upper + digits + "-_", lower + upper + digits,
      lower + upper,                 lower + digits,                upper + digits,
      lower,                         upper,                         "0123456789abcdef",
      "0123456789ABCDEF",            "abcdef",                      "ABCDEF",
      lower + upper + "-_",          lower + "-_",                  upper + "-_",
  };
}

// One test an alphabet, so that the samples run side by side.
class RandomText : public ::testing::TestWithParam<std::string> {};

TEST_P(RandomText, LooksRandom) {
  const std::string& alphabet = GetParam();
  std::mt19937_64 random(20261218 + std::hash<std::string>{}(alphabet) % 1000);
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
  // The rule shows random characters with a chance below e^-9 (measured:
  // 2 of 36 million, tools/dump_shown); this fixed sample holds none.
  EXPECT_EQ(shown, 0u) << alphabet << ": " << shown << " of " << tried << ", e.g. " << example;
}

INSTANTIATE_TEST_SUITE_P(Shape, RandomText, ::testing::ValuesIn(SecretAlphabets()));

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
