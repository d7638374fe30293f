// What the dump shows of a damaged file by the shape rule: ordinary values,
// keys and paths stand; secrets' shapes and ids do not. (What share of
// realistic files the dump shows is measured by tools/dump_shown and kept in
// the README, not asserted here: it moves with the word lists.)
#include <gtest/gtest.h>

#include <string>

#include "core/file/tokenprotect.h"
#include "support/damaged_saves.h"

namespace quenby::tokenprotect {
namespace {

// The plugins' keys of the realistic damaged files, where no secret's name
// stands before them, show whole; the protected tokens' payloads do not.
TEST(DumpShape, RealisticDamagedFilesShowTheirKeys) {
  for (const testing::DamagedSave& d : testing::DamagedSaves()) {
    // A lost comma after "show_access_token_P" leaves that name's reach
    // open over the keys after it: the shape rule does not decide there.
    if (d.name == "a missing comma") continue;
    const std::string masked = RedactTokens(d.text);
    for (const std::string& key : testing::PluginKeys()) {
      if (d.text.find('"' + key + '"') == std::string::npos) continue;
      EXPECT_NE(masked.find('"' + key + '"'), std::string::npos) << d.name << ": " << key;
    }
    for (const std::string& payload : testing::ProtectedPayloads())
      EXPECT_EQ(masked.find(payload.substr(0, 16)), std::string::npos) << d.name;
  }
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

// A Japanese streamer's damaged save file (a quote lost, the end cut off):
// keys of English, romaji and acronyms, Windows paths, file names with
// dates and times, romaji and romanised names show; the ids in an address
// and a world id hide while the words around them show; secrets hide.
TEST(DumpShape, AStreamersKeysShowAndIdsAndSecretsDoNot) {
  const std::string text =
      R"({"plugin_saves": {"log_dir_VRCWorldLog": "C:\\Users\\sasaki\\AppData\\LocalLow\\VRChat\\VRChat", )"
      R"("fade_ms_BGMPlayer": 1500, "shuffle_BGMPlayer": true, "bgm3_path_BGMPlayer": "D:\\music\\lofi_chill_03.mp3", )"
      R"("obs_ws_url_OBSSceneMixer": "ws://127.0.0.1:4455", "omikuji_kekka_Omikuji": "大吉", )"
      R"("kekka_text_Omikuji": "今日はいい日になりそう", "clip_last_ClipSaver": "clip_20250314_213001.mp4", )"
      R"("memo_file_Memo": "D:\\stream\\0612_031522_memo.txt", "start_time_HaishinKiroku": "21:30:01", )"
      R"("title_HaishinKiroku": "kyou_no_haishin_kiroku", "user_Greeter": "Sasaki_Yuuki2024", )"
      R"("favorite_Greeter": "sakura_miko_daisuki", "last_world_VRCWorldLog": "wrld_4432ea9b-729c-46e3-8eaf-846aa0a37fdd", )"
      R"("invite_Discord": "https://discord.com/channels/123456789012345678/987654321098765432", )"
      R"("session_Bot": "q8Gd0zR1mA4kP2sVb7XywN3hJ5tLc9eF6uI0oK1aE", "cache_Bot": "deadbeefcafebabe0123, "hash_Bot": "9f86d0)";
  const std::string masked =
      R"({"plugin_saves": {"log_dir_VRCWorldLog": "C:\\Users\\sasaki\\AppData\\LocalLow\\VRChat\\VRChat", )"
      R"("fade_ms_BGMPlayer": 1500, "shuffle_BGMPlayer": true, "bgm3_path_BGMPlayer": "D:\\music\\lofi_chill_03.mp3", )"
      R"("obs_ws_url_OBSSceneMixer": "ws://127.0.0.1:4455", "omikuji_kekka_Omikuji": "大吉", )"
      R"("kekka_text_Omikuji": "今日はいい日になりそう", "clip_last_ClipSaver": "clip_20250314_213001.mp4", )"
      R"("memo_file_Memo": "D:\\stream\\0612_031522_memo.txt", "start_time_HaishinKiroku": "21:30:01", )"
      R"("title_HaishinKiroku": "kyou_no_haishin_kiroku", "user_Greeter": "Sasaki_Yuuki2024", )"
      R"("favorite_Greeter": "sakura_miko_daisuki", "last_world_VRCWorldLog": "wrld_***", )"
      R"("invite_Discord": "https://discord.com/channels/***/***", )"
      R"("session_Bot": "***", "cache_Bot": "***, "hash_Bot": "9f86d0)";
  EXPECT_EQ(RedactTokens(text), masked);
}

}  // namespace
}  // namespace quenby::tokenprotect
