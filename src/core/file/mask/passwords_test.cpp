// Which text values the dump hides as generated passwords.
#include "core/file/mask/passwords.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace quenby::passwords {
namespace {

std::vector<std::pair<size_t, size_t>> Hidden(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  ForEachPassword(text, [&](size_t b, size_t e) { out.emplace_back(b, e); });
  return out;
}

// A value as a JSON text under a key that holds no secret's name.
std::string Saved(std::string_view value) {
  return "{\"plugin_saves\": {\"memo_Notes\": \"" + std::string(value) + "\", \"n\": 1}}";
}

TEST(Passwords, GeneratedPasswordsAreHiddenWhole) {
  const char* const passwords[] = {
      "Z|pNh{lIR{A=Xnm7*XKjk4*n",                // all ASCII symbols
      "q8#Lw2!vRt^9xKm&",                        // !@#$%^&*, 16
      "T7m!k2@Qz9#wR4$yV1%nB8^cX3&dF6*",         // 31
      "xW3:pQ-8r.Lk!2mZ_vN9",                    // Chrome's -_.:!
      "9f$Kd#2p@Lq*8Zm^Wx!3",                    // LastPass-like
      "gH4)b]9Vq;2<Lm,Zx@7&",                    // brackets and punctuation
      "aB3\\\"dE6\\\\gH9!kM2pQ",                 // an escaped quote and backslash
      "r7\\u0021Kp2\\u0040xQ9Wz3Lm8v",             // symbols written as \u escapes
      "mK9$pL2#",                                // too short alone ...
  };
  for (std::string_view pw : passwords) {
    const std::string text = Saved(pw);
    const auto hidden = Hidden(text);
    if (pw == "mK9$pL2#") {
      EXPECT_TRUE(hidden.empty()) << pw;
      continue;
    }
    const size_t at = text.find(pw);
    ASSERT_EQ(hidden.size(), 1u) << pw;
    EXPECT_EQ(hidden[0], std::make_pair(at, at + pw.size())) << pw;
  }
}

// Values with words (or no letters to speak of) stay, with the symbols and
// digits they hold; so do values that are no candidate.
TEST(Passwords, OrdinaryValuesWithSymbolsStay) {
  const struct {
    const char* what;
    const char* value;
  } cases[] = {
      {"a Windows path", R"(C:\\Users\\kenji\\Documents\\memo_2026.txt)"},
      {"a path with a number in brackets", "/home/haruka/Music/playlist(2).m3u"},
      {"a web address with a query", "https://example.com/search?q=music&page=12"},
      {"an e-mail address", "kenji.tanaka2026@example.co.jp"},
      {"an e-mail address in romaji", "yuki_sato88@mail.example.jp"},
      {"a date and time", "2026-12-18T05:00:00+09:00"},
      {"a time range", "05:00:00-23:59:59,JST"},
      {"a file name in romaji", "kyou_no_nikki(3).txt"},
      {"a photo's file name", "IMG_20261218_#12_shashin.jpg"},
      {"a member name path", "app_system:upload_interval=5"},
      {"a qualified name", "quenby::savemanager::LoadAppData2"},
      {"a handle", "@night_owl_gamer#4821"},
      {"an index", "players[12].name[3]"},
      {"a style", "color:#ff8800;width:120px"},
      {"a version", "v2.11.3-beta+build.45!"},
      {"Japanese text", "今日の予定：会議15時、資料#3"},
      {"a password with a blank (no candidate)", "Z|pNh{lIR{A Xnm7*XKjk4*n"},
      {"letters and symbols, no digit", "Zq|pNh{lIR{A=Xnm*XKjk*n"},
      {"letters, digits and run characters only (the run rule's)", "Xnm7-XKjk4_nQp2.Lm9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hidden(Saved(c.value)), (std::vector<std::pair<size_t, size_t>>{})) << c.what;
  }
}

// Quotes a parser would pair differently (a text with blanks before it,
// compact JSON, a single-quoted value, a line break) bound the value all
// the same; a value over a line break is none.
TEST(Passwords, EveryStretchBetweenQuotesIsAValue) {
  const std::string pw = "Z|pNh{lIR{A=Xnm7*XKjk4*n";
  for (const std::string& text : {
           "{\"memo\":\"hello world\",\"k\":\"" + pw + "\"}",
           "{\"memo\": \"a \\\"quoted\\\" word\", 'k': '" + pw + "'}",
           "note \"" + pw + "\" end",
           "{\"k\": \"" + pw + "\", \"lost\": \"abc\n\"" + pw + "\"}",
       }) {
    const auto hidden = Hidden(text);
    ASSERT_FALSE(hidden.empty()) << text;
    for (const auto& [b, e] : hidden) EXPECT_EQ(text.substr(b, e - b), pw) << text;
  }
  EXPECT_TRUE(Hidden("\"Z|pNh{lIR{A=\nXnm7*XKjk4*n\"").empty());
  EXPECT_TRUE(Hidden("\"Z|pNh{lIR{A=Xnm7*XKjk4*n").empty());  // never closed
}

// Random passwords of 16 to 64 characters as managers make them (a
// letter, a digit and a symbol at least) in a few generators' alphabets,
// cut by their symbols: all but a few hidden.
TEST(Passwords, RandomSymbolPasswordsAreHidden) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                    digits = "0123456789";
  const std::string symbolSets[] = {"!\"#$%&'()*+,-./:;<=>?@[]^_`{|}~", "!@#$%^&*", "-_.:!",
                                    "!#$%&*@^"};
  std::mt19937_64 random(20261218);
  for (const std::string& symbols : symbolSets) {
    const std::string alphabet = letters + digits + symbols;
    size_t shown = 0, tried = 0;
    std::string example;
    for (size_t length = 16; length <= 64; ++length) {
      for (int n = 0; n < 100;) {
        std::string pw;
        for (size_t i = 0; i < length; ++i) pw += alphabet[random() % alphabet.size()];
        if (pw.find_first_of(digits) == std::string::npos ||
            pw.find_first_of(letters) == std::string::npos ||
            pw.find_first_of(symbols) == std::string::npos)
          continue;  // generators put in one of each
        if (pw.find_first_not_of(letters + digits + "-_.+/=~%") == std::string::npos)
          continue;  // one run: the run rule's (secretshape_test.cpp)
        std::string escaped;
        for (char c : pw) {
          if (c == '"' || c == '\\') escaped += '\\';
          escaped += c;
        }
        ++n;
        ++tried;
        if (Hidden(Saved(escaped)).empty()) {
          ++shown;
          example = pw;
        }
      }
    }
    EXPECT_LE(shown * 100, tried) << symbols << ": " << shown << " of " << tried << ", e.g. "
                                  << example;
  }
}

}  // namespace
}  // namespace quenby::passwords
