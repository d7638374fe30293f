// What the damaged save file's dump shows of what this app's users write
// (tokenprotect::RedactTokens), and how often the shape rule shows a random
// run (secretshape::LooksRandom). Seeded, so every run prints the same:
//
//   build/tool_dump_shown [files per style] [random runs, millions]
//
// - Realistic damaged save files in two styles: English (English plugin
//   keys and values, POSIX paths, addresses) and a Japanese streamer's
//   (English, romaji, camelCase and acronym keys "<key>_<PluginName>",
//   Japanese text, Windows paths with dates and times in file names,
//   addresses with long ids, times, world ids wrld_<uuid>), each cut or
//   damaged one way: the share of their ordinary letters and digits shown
//   (protected tokens' payloads left out) and of plugin keys shown whole.
// - Kinds of runs of 16 or more, drawn from word lists, in a plugin's value:
//   how many are hidden whole, and for runs of words and ids, whether the
//   words show and the ids hide.
// - Random runs of 16 to 64 characters of the base64, base64url and hex
//   alphabets (with and without digits, in one case or both): how many the
//   shape rule shows.
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/mask/secretshape.h"
#include "core/file/tokenprotect.h"

namespace {

using namespace quenby;
using Random = std::mt19937_64;

// The array is taken by reference so that N comes from its type; a word can be added to or removed
// from a list with no count to keep in step.
template <typename T, size_t N>
const T& Pick(Random& r, const T (&list)[N]) {
  return list[r() % N];
}

// An empty word comes back unchanged. The cast to unsigned char keeps toupper defined where plain
// char is signed.
std::string Capital(std::string w) {
  if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

// Written in lower case, because Capital and Camel supply the capitals: the same list serves
// snake_case keys, camelCase keys and titled text.
const char* const kEnglish[] = {
    "count",   "last",    "world",  "time",    "path",   "file",    "list",    "user",
    "music",   "player",  "volume", "message", "friend", "display", "enabled", "theme",
    "score",   "total",   "start",  "stream",  "title",  "channel", "chat",    "song",
    "note",    "target",  "upload", "retry",   "status", "photo",   "screen",  "queue",
    "text",    "input",   "output", "index",   "online", "room",    "scene",   "volume",
    "history", "window",  "color",  "font",    "size",   "comment", "reward",  "point",
    "greeting", "memo",   "pinned", "shuffle", "fade",   "interval", "avatar", "instance"};
// AcronymKey puts one of these between a word and the plugin name, as in fade_ms_BGMPlayer.
const char* const kShort[] = {"ms", "ws", "url", "dir", "log", "id", "max", "min", "bgm", "obs"};
// Japanese words in Latin letters, as people write them (mostly Hepburn,
// some Kunrei).
const char* const kRomaji[] = {
    "kyou",    "ashita",  "haishin", "kiroku",  "omikuji", "kekka",   "sakura",   "miko",
    "daisuki", "tanoshii", "yoru",   "asa",     "hiru",    "ongaku",  "uta",      "kyoku",
    "settei",  "gamen",   "onsei",   "namae",   "jikan",   "nikki",   "shashin",  "douga",
    "kansou",  "kaisuu",  "junban",  "tomodachi", "hajimete", "oshirase", "yoyaku", "tsuki",
    "hoshi",   "zatsudan", "utawaku", "kikaku", "shuuroku", "kinen",  "mokuhyou", "kaigi",
    "syasin",  "zikan",   "tuki",    "hukuro",  "seiseki", "ranku",   "kanji",    "hiragana",
    "matsuri", "natsu",   "fuyu",    "haru",    "aki",     "no",      "to",       "de",
    "shuumatsu", "keiji", "nyuuryoku", "shutsuryoku", "kakunin", "henkou", "jouhou", "kinou"};
const char* const kNames[] = {"sasaki", "yuuki",  "tanaka", "kenji",  "hanako", "suzuki",
                              "takahashi", "yamada", "haruka", "aoi", "rin",    "sora",
                              "hinata", "daiki",  "shouta", "yui",    "mio",    "kaede"};
const char* const kEnglishPlugins[] = {"SampleCounter", "MusicPlayer", "NewsReader", "ThemePicker",
                                       "NotesPanel", "WeatherWidget", "WorldTracker", "Greeter"};
// Runs of capitals inside these names give the keys case changes that plain CamelCase names lack.
const char* const kStreamerPlugins[] = {"VRCWorldLog", "BGMPlayer", "OBSSceneMixer", "Omikuji",
                                        "HaishinKiroku", "ChatYomiage", "SakuraTimer", "TTSReader"};
const char* const kJapanese[] = {"今日の配信ありがとう", "おみくじ：大吉", "作業用BGM",
                                 "次回は土曜日の夜９時から", "ワールド巡り", "雑談配信"};
const char* const kEndings[] = {"mp3", "mp4", "txt", "png", "json", "wav", "log", "mkv"};

std::string Digits(Random& r, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + r() % 10);
  return s;
}
// Pads to two digits: 7 gives "07", 12 gives "12". Dates and times rely on this for their fixed
// widths.
std::string Two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }
// Eight digits, years 2019 to 2026. The day stops at 28 so that it exists in every month. Callers
// cut and split the result by position, so the width must stay.
std::string Date(Random& r) {
  return std::to_string(2019 + r() % 8) + Two(1 + r() % 12) + Two(1 + r() % 28);
}
std::string Time(Random& r) { return Two(r() % 24) + Two(r() % 60) + Two(r() % 60); }
std::string Hex(Random& r, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "0123456789abcdef"[r() % 16];
  return s;
}
// The groups are 8-4-4-4-12, 36 characters with the hyphens; MakeSave cuts the id back out of a
// value by that length. The third group starts with the version digit 4, the fourth with one of 8,
// 9, a and b.
std::string Uuid(Random& r) {  // version 4, as world ids are
  return Hex(r, 8) + "-" + Hex(r, 4) + "-4" + Hex(r, 3) + "-" + "89ab"[r() % 4] + Hex(r, 3) + "-" +
         Hex(r, 12);
}
// The two characters of `extra` complete the 64-character alphabet: "+/" for base64, "-_" for
// base64url. No padding is added; a caller that wants "==" appends it.
std::string Base64(Random& r, size_t n, std::string_view extra = "+/") {
  const std::string a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" + std::string(extra);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += a[r() % a.size()];
  return s;
}
std::string Join(const std::vector<std::string>& ws, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < ws.size(); ++i) s += (i ? std::string(sep) : "") + ws[i];
  return s;
}
// The first word keeps its case and each later one gets a capital: fade and jikan give fadeJikan.
std::string Camel(const std::vector<std::string>& ws) {
  std::string s;
  for (size_t i = 0; i < ws.size(); ++i) s += i ? Capital(ws[i]) : ws[i];
  return s;
}

// The kinds of runs measured, each drawn by its own generator.
std::string RomajiWords(Random& r) {
  // Two to four words. A short draw such as no_to has 5 characters, too few to count as a run, and
  // Kinds passes over it.
  std::vector<std::string> ws(2 + r() % 3);
  for (auto& w : ws) w = Pick(r, kRomaji);
  return Join(ws, "_");
}
std::string RomajiCamelKey(Random& r) {  // a romaji word and an English one, camelCase
  std::vector<std::string> ws = {Pick(r, kRomaji), Pick(r, kEnglish)};
  // Half the keys start with the English word, so both orders are measured.
  if (r() % 2) std::swap(ws[0], ws[1]);
  return Camel(ws) + "_" + Pick(r, kStreamerPlugins);
}
std::string RomajiSnakeKey(Random& r) {
  std::vector<std::string> ws(1 + r() % 2);
  for (auto& w : ws) w = Pick(r, kRomaji);
  return Join(ws, "_") + "_" + Pick(r, kStreamerPlugins);
}
std::string AcronymKey(Random& r) {
  std::vector<std::string> ws = {Pick(r, kEnglish)};
  if (r() % 2) ws.push_back(Pick(r, kShort));
  // One key in three carries a digit from 1 to 9 on its first word, before the plugin name:
  // fade3_ms_BGMPlayer.
  if (r() % 3 == 0) ws[0] += std::to_string(1 + r() % 9);
  return Join(ws, "_") + "_" + Pick(r, kStreamerPlugins);
}
std::string EnglishKey(Random& r) {
  std::vector<std::string> ws(1 + r() % 2);
  for (auto& w : ws) w = Pick(r, kEnglish);
  // Two draws in three join with underscores, the rest in camelCase. With a single word both give
  // the same key.
  return (r() % 3 ? Join(ws, "_") : Camel(ws)) + "_" + Pick(r, kEnglishPlugins);
}
std::string RomanisedName(Random& r) {
  return Capital(Pick(r, kNames)) + "_" + Capital(Pick(r, kNames)) + std::to_string(1990 + r() % 36);
}
std::string FileNameWithTime(Random& r) {  // 0612_031522_memo.txt
  // Dropping the first four characters of the date removes the year: 20250612 becomes 0612.
  return Date(r).substr(4) + "_" + Time(r) + "_" + Pick(r, kEnglish) + "." + Pick(r, kEndings);
}
std::string FileNameWithDate(Random& r) {  // clip_20250314_213001.mp4, lofi_chill_03.mp3
  if (r() % 2) return Pick(r, kEnglish) + std::string("_") + Date(r) + "_" + Time(r) + "." + Pick(r, kEndings);
  return Pick(r, kEnglish) + std::string("_") + Pick(r, kRomaji) + "_" + Two(1 + r() % 20) + "." +
         Pick(r, kEndings);
}
// The scheme is left out so that the run begins at the slashes, which is the prefix Kinds looks
// for; MakeSave puts "https:" in front. The two ids and the slash between them are the last 37
// characters.
std::string UrlWithIds(Random& r) {
  return "//discord.com/channels/" + Digits(r, 18) + "/" + Digits(r, 18);
}
std::string WorldId(Random& r) { return "wrld_" + Uuid(r); }
std::string RandomSecret(Random& r) {
  // 16 to 64 characters, the same lengths as in RandomRuns. Each of the three alphabets is as
  // likely as the others.
  const size_t n = 16 + r() % 49;
  switch (r() % 3) {
    case 0: return Base64(r, n);
    case 1: return Base64(r, n, "-_");
    default: return Hex(r, n);
  }
}

// A realistic save file of either style, its plugin keys.
struct Save {
  // `keys` and `ids` record what went into `text`, so that Files can look for the same strings
  // after damage and masking without parsing the broken file.
  std::string text;
  std::vector<std::string> keys, ids;
};

// Escapes quotes and backslashes, which is enough for the values made here: they hold no control
// characters, and Japanese text passes through as its UTF-8 bytes. C:\Users becomes "C:\\Users".
std::string Quoted(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The text is valid JSON when it leaves here; Damaged breaks it afterwards. It is built by hand
// rather than by a JSON library, so the commas, quotes and closing braces below must stay in step.
Save MakeSave(Random& r, bool streamer) {
  Save s;
  s.text = "{\n  \"app_system\": {\n    \"appearance_mode\": \"dark\",\n    \"app_window_size\": \"1280x800\",\n"
           "    \"current_access_token\": \"quenby-protected:v1:" + Base64(r, 64) + "==\",\n"
           "    \"servicehost\": \"https://api.example.com\",\n    \"upload_interval\": 30,\n"
           "    \"upload_target_instance_id\": \"" + (streamer ? WorldId(r) : "inst42") + "\"\n  },\n"
           "  \"plugin_saves\": {\n";
  // 12 to 19 plugin values per file.
  const size_t values = 12 + r() % 8;
  for (size_t i = 0; i < values; ++i) {
    std::string key, value;
    if (!streamer) {
      key = EnglishKey(r);
      switch (r() % 7) {
        case 0: value = std::to_string(r() % 100000); break;
        case 1: value = Quoted("/home/" + std::string(Pick(r, kNames)) + "/Music/" + Pick(r, kEnglish) + "_list.m3u"); break;
        case 2: value = Quoted("https://example.com/" + std::string(Pick(r, kEnglish)) + "/index.html"); break;
        case 3: value = Quoted("The " + Capital(Pick(r, kEnglish)) + " " + Capital(Pick(r, kEnglish))); break;
        // The second position counts the hyphen already inserted: 20250314 becomes 2025-0314, then
        // 2025-03-14.
        case 4: value = Quoted(Date(r).insert(4, "-").insert(7, "-")); break;
        case 5: value = "[" + Quoted(Capital(Pick(r, kNames))) + ", " + Quoted(Capital(Pick(r, kNames))) + "]"; break;
        default: value = r() % 2 ? "true" : "false"; break;
      }
    } else {
      switch (r() % 4) {
        case 0: key = RomajiSnakeKey(r); break;
        case 1: key = RomajiCamelKey(r); break;
        case 2: key = AcronymKey(r); break;
        default: key = EnglishKey(r); break;
      }
      switch (r() % 10) {
        case 0: value = std::to_string(r() % 100000); break;
        case 1: value = Quoted(Pick(r, kJapanese)); break;
        case 2: value = Quoted("C:\\Users\\" + std::string(Pick(r, kNames)) + "\\Videos\\" + FileNameWithDate(r)); break;
        case 3: value = Quoted("D:\\stream\\memo\\" + FileNameWithTime(r)); break;
        case 4:
          value = Quoted("https:" + UrlWithIds(r));
          // Counted from the end of the quoted value: 18 digits, a slash, 18 digits and the
          // closing quote make 38, so the first id starts there. The second starts 19 from the
          // end. A change to the address's ending must change both numbers.
          s.ids.push_back(value.substr(value.size() - 38, 18));
          s.ids.push_back(value.substr(value.size() - 19, 18));
          break;
        case 5:
          value = Quoted(WorldId(r));
          // Skips the opening quote and "wrld_", six characters, and takes the 36 of the uuid. The
          // prefix stays out of the id because it is a word that may show.
          s.ids.push_back(value.substr(6, 36));
          break;
        case 6: value = Quoted(Two(r() % 24) + ":" + Two(r() % 60) + ":" + Two(r() % 60)); break;
        case 7: value = Quoted(RomajiWords(r)); break;
        case 8: value = Quoted(RomanisedName(r)); break;
        default: value = Quoted("ws://127.0.0.1:4455"); break;
      }
    }
    s.keys.push_back(key);
    // The last value gets no comma, which keeps the undamaged file valid.
    s.text += "    " + Quoted(key) + ": " + value + (i + 1 < values ? ",\n" : "\n");
  }
  s.text += "  }\n}\n";
  return s;
}

// The file damaged one way.
std::string Damaged(Random& r, std::string t) {
  switch (r() % 6) {
    // A file cut off: 30 to 97 percent of its bytes stay. The cut is by bytes and may fall inside
    // a Japanese character, a key or an id.
    case 0: return t.substr(0, t.size() * (30 + r() % 68) / 100);
    case 1: {
      // Takes the comma from the end of a line past the middle and leaves the line break, so two
      // members stand with nothing between them. With no such comma the text is returned as it
      // was.
      const size_t at = t.find(",\n", t.size() / 2);
      return at == std::string::npos ? t : t.erase(at, 1);
    }
    case 2: return t.insert(t.size() / 2, "x");
    case 3: {
      // One quote lost past the middle: from there on, what was inside a text reads as outside it,
      // and the other way round.
      const size_t at = t.find('"', t.size() / 2);
      return at == std::string::npos ? t : t.erase(at, 1);
    }
    // The first two thirds followed by 400 NUL bytes, like a file whose end was never written.
    case 4: return t.substr(0, t.size() * 2 / 3) + std::string(400, '\0');
    // The text ends in "}", a line break, "}" and a line break. Searching back from size - 3
    // passes over the outermost brace and finds the one closing plugin_saves, so the comma lands
    // after the last plugin value.
    default: return t.insert(t.rfind('}', t.size() - 3), ",");
  }
}

// Letters and digits but the protected tokens' payloads and masks.
size_t Ordinary(std::string t) {
  for (std::string_view mark : {std::string_view("quenby-protected:v1:"), std::string_view("***")})
    for (size_t at; (at = t.find(mark)) != std::string::npos;) {
      // The prefix goes together with its payload, and a mask goes alone. Each pass erases at
      // least the mark itself, so the search comes to an end.
      size_t e = at + mark.size();
      if (mark != "***")
        while (e < t.size() && tokenprotect::IsTokenShapeChar(t[e])) ++e;
      t.erase(at, e - at);
    }
  size_t n = 0;
  // In the default C locale this counts ASCII letters and digits; the bytes of Japanese text add
  // nothing to either side of the share.
  for (char c : t) n += std::isalnum(static_cast<unsigned char>(c)) != 0;
  return n;
}

void Files(size_t perStyle) {
  for (bool streamer : {false, true}) {
    // Each style has its own seed, so a change to one style's generator leaves the other's files
    // as they were.
    Random r(streamer ? 20250314 : 20261218);
    size_t before = 0, after = 0, keys = 0, whole = 0, idsBefore = 0, idsAfter = 0;
    for (size_t n = 0; n < perStyle; ++n) {
      const Save s = MakeSave(r, streamer);
      const std::string text = Damaged(r, s.text);
      // Masking is compared with the damaged text, not the original, so that what the damage
      // itself removed is not counted as hidden.
      const std::string masked = tokenprotect::RedactTokens(text);
      before += Ordinary(text);
      after += Ordinary(masked);
      // The ids' share is found by difference: erase the ids from copies of both texts and count
      // again. A uuid has 32 letters and digits, so one that was masked adds 32 to idsBefore and 0
      // to idsAfter. An id that the damage cut through is not found and stays among the ordinary
      // characters.
      std::string withoutIds = text, maskedWithoutIds = masked;
      for (const std::string& id : s.ids)
        for (std::string* t : {&withoutIds, &maskedWithoutIds})
          for (size_t at; (at = t->find(id)) != std::string::npos;) t->erase(at, id.size());
      idsBefore += Ordinary(text) - Ordinary(withoutIds);
      idsAfter += Ordinary(masked) - Ordinary(maskedWithoutIds);
      for (const std::string& key : s.keys) {
        // A key the damage destroyed is left out of the count. The search includes the quotes, so
        // fade_BGMPlayer is not found inside scene_fade_BGMPlayer.
        if (text.find(Quoted(key)) == std::string::npos) continue;
        ++keys;
        whole += masked.find(Quoted(key)) != std::string::npos;
      }
    }
    // With nothing to count the share is 100, which avoids a division by zero. The English style
    // records no ids, so its figure for ids prints as 100.0.
    auto share = [](size_t a, size_t b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 100.0; };
    std::printf("%s style, %zu damaged files: %.1f %% of the ordinary letters and digits shown "
                "(%.1f %% but for ids, %.1f %% of ids' characters), %zu of %zu plugin keys whole (%.1f %%)\n",
                streamer ? "streamer" : "English", perStyle, share(after, before),
                share(after - idsAfter, before - idsBefore), share(idsAfter, idsBefore), whole, keys,
                share(whole, keys));
  }
}

// Hides: the sample is gone from the masked plugin value.
void Kinds(size_t samples) {
  const struct {
    const char* name;
    std::string (*make)(Random&);
    const char* words;  // for runs of words and ids: what must show
  } kinds[] = {
      {"romaji words (kyou_no_haishin_kiroku)", RomajiWords, nullptr},
      {"romaji camelCase keys with an English word", RomajiCamelKey, nullptr},
      {"romaji snake_case keys", RomajiSnakeKey, nullptr},
      {"acronym keys (fade_ms_BGMPlayer)", AcronymKey, nullptr},
      {"English keys (snake_case, camelCase)", EnglishKey, nullptr},
      {"romanised names (Sasaki_Yuuki2024)", RomanisedName, nullptr},
      {"file names with times (0612_031522_memo.txt)", FileNameWithTime, nullptr},
      {"file names with dates (clip_20250314_213001.mp4)", FileNameWithDate, nullptr},
      {"addresses with two 18-digit ids", UrlWithIds, "//discord.com/channels/"},
      {"world ids (wrld_<uuid>)", WorldId, "wrld_"},
      {"random secrets (base64, base64url, hex)", RandomSecret, nullptr},
  };
  // One generator runs through all the kinds in turn, so adding, removing or reordering a kind
  // changes the samples of those after it.
  Random r(7);
  for (const auto& k : kinds) {
    size_t judged = 0, hidden = 0, wordsShown = 0;
    std::string example;
    for (size_t n = 0; n < samples; ++n) {
      const std::string s = k.make(r);
      // Samples below the run length are dropped before `judged` is raised, so the percentages are
      // of the runs long enough for the rule, not of `samples`.
      if (s.size() < tokenprotect::kTokenShapeRun) continue;
      ++judged;
      // The sample goes in without escaping, which holds as long as no kind produces a quote or a
      // backslash.
      const std::string masked = tokenprotect::RedactTokens(R"({"plugin_saves": {"k_P": ")" + s + "\"}}");
      // True as soon as the sample no longer stands there whole, so "wrld_***" counts as hidden
      // here and as words shown below.
      const bool gone = masked.find(s) == std::string::npos;
      // The opening quote and the mask are part of the search: the words must begin the value and
      // be followed at once by the mask.
      const bool partly = k.words && masked.find(std::string("\"") + k.words + "***") != std::string::npos;
      hidden += gone;
      wordsShown += partly;
      // For kinds with words this keeps the last sample that lost its words too; for the others it
      // keeps the first one hidden.
      if (gone && !partly && (k.words || example.empty())) example = s;
    }
    std::printf("  %-50s hidden %6.2f %% of %zu", k.name, 100.0 * static_cast<double>(hidden) / static_cast<double>(judged), judged);
    if (k.words) std::printf(", words shown and ids hidden in %.2f %%", 100.0 * static_cast<double>(wordsShown) / static_cast<double>(judged));
    std::printf("%s%s\n", example.empty() ? "" : "; hidden whole: ", example.c_str());
  }
}

void RandomRuns(size_t millions) {
  const std::string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                    digits = "0123456789";
  // 17 alphabets, from the full 64 characters down to six letters. With the default 34 million
  // runs each gets 2 million.
  const std::string alphabets[] = {
      lower + upper + digits + "+/", lower + upper + digits + "-_", lower + upper + digits,
      lower + upper + "-_",          lower + upper,                 lower + digits + "-_",
      upper + digits + "-_",         lower + digits,                upper + digits,
      lower + "-_",                  upper + "-_",                  lower,
      upper,                         "0123456789abcdef",            "0123456789ABCDEF",
      "abcdef",                      "ABCDEF"};
  Random r(20261218);
  const size_t total = millions * 1000000;
  size_t shown = 0, most = 0;
  std::string example;
  // The remainder is dropped, and the report multiplies back so that its total is the number
  // really drawn: 1 million gives 58823 each, 999991 in all.
  const size_t each = total / std::size(alphabets);
  for (const std::string& a : alphabets) {
    size_t here = 0;
    std::string run;
    for (size_t n = 0; n < each; ++n) {
      run.resize(16 + r() % 49);
      for (char& c : run) c = a[r() % a.size()];
      // Asks the shape rule directly rather than through RedactTokens, so that no other masking
      // rule can hide a run this one would show.
      if (!secretshape::LooksRandom(run)) {
        ++here;
        example = run;
      }
    }
    shown += here;
    // The worst single alphabet is reported beside the sum, where its misses would be diluted by
    // the other sixteen.
    most = std::max(most, here);
  }
  std::printf("random runs of 16-64 characters, %zu alphabets: %zu of %zu shown (at most %zu of %zu "
              "of one alphabet)%s%s\n",
              std::size(alphabets), shown, each * std::size(alphabets), most, each,
              shown ? ", e.g. " : "", example.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0; no files are then made and the shares print as
  // 100.0.
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const size_t millions = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 34;
  Files(files);
  std::printf("runs of 16 or more in a plugin's value:\n");
  Kinds(20000);
  RandomRuns(millions);
}
