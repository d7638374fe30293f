// What the damaged file's dump hides after a secret's name, and where it
// stops (tokenprotect::RedactTokens; the rule is stated in tokenprotect.h).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/damaged_saves.h"
#include "support/log_text.h"
#include "support/token_runs.h"
#include "core/file/mask/secretnames.h"
#include "core/file/tokenprotect.h"

namespace quenby {
namespace {

using tokenprotect::RedactTokens;

// `P` stands for a plugins' namespace left open by the damage.
const std::string P = R"({"plugin_saves": {)";

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The dump as the log file holds it, read back to its bytes.
std::string Logged(std::string_view text) {
  return testing::UnescapeLogText(tokenprotect::RedactTokensForLog(text));
}

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> hidden;  // never shown
  std::vector<std::string> shown;   // still shown
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::string masked = RedactTokens(c.text);
  const std::string logged = Logged(c.text);
  for (const std::string& h : c.hidden) {
    EXPECT_EQ(masked.find(h), std::string::npos) << h << " in " << masked;
    EXPECT_EQ(logged.find(h), std::string::npos) << h << " in " << logged;
  }
  for (const std::string& s : c.shown) EXPECT_NE(masked.find(s), std::string::npos) << s << " not in " << masked;
  EXPECT_EQ(testing::RunsLeftNearNames(c.text, masked), std::vector<std::string>{}) << masked;
}

// The reach ends where the value ends: at the next member name at the
// name's depth or above, or where the object or list holding it closes.
TEST(DumpNear, TheValueIsHiddenAndWhatFollowsItShown) {
  const Case cases[] = {
      {"a flag before the next plugin's counter",
       P + R"("show_access_token_P": false, "count_SampleCounter": 42, "x": 1})",
       {},
       {"false", R"(": 42, "x": 1)"}},
      {"an object of tokens", R"({"access_token": {"1700000000.0": "Tq9xZ"}}, "n": "Seen1"})",
       {"Tq9xZ", "1700000000"},
       {R"("n": "Seen1")"}},
      {"a date's number before a name",
       P + R"("access_token_expires_at_P": 1731050000, "last_world_P": "The Black Cat"}})",
       {"1731050000"},
       {R"("last_world_P": "The Black Cat")"}},
      {"the name's own member name stays", R"({"token_x_P": "Xy7Qk2", "n": "Seen1"})", {"Xy7Qk2"},
       {R"({"token_x_P": ")", R"("n": "Seen1")"}},
      {"a plain password", P + R"("password_Bot": "Q8nuwAYCY6", "n": 1)", {"Q8nuwAYCY6"},
       {R"("password_Bot")", R"("n": 1)"}},
      {"a value of every kind, then the next member",
       R"({"access_token": {"a": [1, null, true], "b": {"k": "vvv"}}, "note": "Seen1"})",
       {"vvv"},
       {"null, true", R"("note": "Seen1")"}},
      {"a list, then the list closes",
       R"({"x": [["current_access_token", "Xy7Qk2"], ["mode", "Seen1"]]})",
       {"Xy7Qk2"},
       {R"(["mode", "Seen1"])"}},
      {"a comment holding quotes, brackets and a name",
       R"({"access_token": /* was "a", } ] {"b": 1} "token": x */ "Xy7Qk2", "n": "Seen1"})",
       {"Xy7Qk2"},
       {R"("n": "Seen1")"}},
      {"a line comment", "{\"access_token\": // old ] }\n \"Xy7Qk2\", \"n\": \"Seen1\"}",
       {"Xy7Qk2"},
       {R"("n": "Seen1")"}},
      {"a long value however long", R"({"secret": ")" + Repeat("word ", 400) + R"(Xy7Qk2", "n": "Seen1"})",
       {"Xy7Qk2", "word"},
       {R"("n": "Seen1")"}},
      {"names inside the value's texts end nothing",
       R"({"access_token": {"k": "upload_interval\": 1, \"x"}, "n": "Seen1"} "m": 1)",
       {"Xy7Qk2"},
       {R"("n": "Seen1")"}},
      {"a name in free text hides the rest of that text",
       P + R"("memo_Notes": "my token is Xy7Qk2 and more words", "n": "Seen1")",
       {"Xy7Qk2", "more", "words"},
       {"memo_Notes", "my token", R"("n": "Seen1")"}},
      {"a name in a comment hides the rest of the comment",
       "{\"a\": 1, /* the password is Xy7Qk2 here */ \"n\": \"Seen1\"}",
       {"Xy7Qk2", "here"},
       {R"("n": "Seen1")"}},
      {"a member name at a deeper depth ends nothing",
       R"({"access_token": {"1": {"ab": "Xy7Qk2"}, "2": "Zq8Wk3"}, "n": "Seen1"})",
       {"Xy7Qk2", "Zq8Wk3"},
       {R"("n": "Seen1")"}},
      {"the value is the first thing after the colon, whatever it looks like",
       R"({"access_token": "Xy7Qk2": "Zq8Wk3", "n": "Seen1"})",
       {"Xy7Qk2", "Zq8Wk3"},
       {}},
      {"escaped JSON inside a text: a name there hides the rest of that text",
       R"({"k": "{\"access_token\": \"Xy7Qk2\", \"n\": \"Hid1\"}", "n": "Seen1"})",
       {"Xy7Qk2", "Hid1"},
       {R"("n": "Seen1")"}},
      {"single quotes", R"({'password': 'Xy7Qk2', 'n': 'Seen1'})", {"Xy7Qk2"}, {"'n': 'Seen1'"}},
      {"a bare name and value in a note", "note: api key = Xy7Qk2, more: Seen1\n", {"Xy7Qk2"},
       {"more: Seen1"}},
      {"a URL's fragment",
       R"({"cb": "https://h/cb#access_token=Xy7Qk2&state=Hid1", "n": "Seen1"})",
       {"Xy7Qk2", "Hid1"},
       {R"("n": "Seen1")"}},
      {"Authorization and Bearer", R"({"headers": {"Authorization": "Bearer Xy7Qk2"}, "n": "Seen1"})",
       {"Xy7Qk2"},
       {R"("n": "Seen1")"}},
  };
  for (const Case& c : cases) Check(c);
}

// The reach is counted in characters, and a value is hidden whatever it
// holds: letters beyond ASCII, bytes that are no UTF-8.
TEST(DumpNear, AValueIsHiddenWhateverItsCharactersAndLength) {
  const Case cases[] = {
      {"200 kana before the token", P + R"("access_token_P": ")" + Repeat("あ", 200) + R"( RV7g0XdzQZ")",
       {"RV7g0XdzQZ", "ああ"},
       {}},
      {"letters beyond ASCII in a token",
       R"({"app_system": {"access_token": {"1": "Ab3dEf6hIj9kLm2oPq5sTu8wX秘密トークンÄÖ"}} ,)",
       {"秘密", "トークン", "ÄÖ", "Ab3dEf6hIj9kLm2oPq5sTu8wX"},
       {}},
      {"a file that is no UTF-8",
       R"("current_access_token": ")" + std::string(50000, '\xE9') + R"(K3YTAIL")",
       {"K3YTAIL", "\xE9\xE9"},
       {}},
      {"a value of 3000 characters, then the next member",
       R"({"secret": ")" + Repeat("é", 3000) + R"(K3YTAIL", "n": "Seen1"})",
       {"K3YTAIL", "éé"},
       {R"("n": "Seen1")"}},
  };
  for (const Case& c : cases) Check(c);
}

// The spellings people write: blanks of any kind, line breaks, hyphens at a
// line's end, full-width letters, the Japanese words; the secrets' other
// names; and the words that only look like one.
TEST(DumpNear, SecretsNamesInTheSpellingsPeopleWrite) {
  const std::string tok = "Xy7Qk2Lm9W";
  const char* const names[] = {
      "Access\xC2\xA0token",          // no-break space
      "access\\ntoken",               // an escaped line break in a JSON text
      "access\ntoken",                // a raw one
      "access-\ntoken",               // a hyphen at a line's end
      "access\xE3\x80\x80token",      // ideographic space
      "access\xE2\x80\x82token",      // en space
      "access\xE2\x80\xAFtoken",      // narrow no-break space
      "access\xE2\x81\x9Ftoken",      // medium mathematical space
      "access\xE1\x9A\x80token",      // ogham space mark
      "access\ttoken",
      "\xEF\xBC\xA1\xEF\xBD\x83\xEF\xBD\x83\xEF\xBD\x85\xEF\xBD\x93\xEF\xBD\x93\xEF\xBC\xBF"
      "\xEF\xBD\x94\xEF\xBD\x8F\xEF\xBD\x8B\xEF\xBD\x85\xEF\xBD\x8E",  // Ａｃｃｅｓｓ＿ｔｏｋｅｎ
      "アクセストークン",
      "アクセス・トークン",
      "アクセス\xC2\xB7トークン",
      "アクセス トークン",
      "アクセス\xE3\x80\x80トークン",
      "ｱｸｾｽﾄｰｸﾝ",
      "パスワード",
      "password",
      "Passwd",
      "client_secret",
      "SECRET_KEY",
      "api key",
      "apiKey",
      "API-Key",
      "stream\xC2\xA0key",
      "twitchStreamKey",
      "private.key",
      "refresh token",
      "refreshToken",
      "token",
      "tokens",
      "token_P",
      "Token",
      "botToken",
      "Authorization",
      "Bearer",
      "acc\\u0065ss\\u00A0token",
  };
  for (const char* name : names) {
    for (const std::string& text : {
             P + "\"memo_Notes\": \"" + std::string(name) + ": " + tok + "\", \"n\": 1",
             P + "\"" + std::string(name) + "\": \"" + tok + "\", \"n\": 1",
             "note: " + std::string(name) + " = " + tok + "\n",
         }) {
      SCOPED_TRACE(::testing::PrintToString(text));
      const std::string masked = RedactTokens(text);
      EXPECT_EQ(masked.find(tok), std::string::npos) << masked;
      EXPECT_EQ(Logged(text).find(tok), std::string::npos);
      EXPECT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{}) << masked;
    }
  }
  // Words that hold no name by the word rule: what follows them stays.
  for (const char* word : {"tokenizer", "Tokenized", "secretary", "secretion", "api keyboard",
                           "okapi key", "upstream key", "forbearer", "accessible",
                           "TOKENIZER", "tokensmith"}) {
    const std::string text = "{\"" + std::string(word) + "\": \"Seen1234\", \"n\": 1}";
    EXPECT_EQ(RedactTokens(text), text) << word;
  }
}

// The Japanese names in every spelling Unicode folds to one (composed,
// decomposed as macOS file names and some copy and paste give it,
// half-width, full-width, and mixes), and compatibility letters: the short
// secret after each is hidden. The independent reading of the tests knows
// the katakana spellings too, so the fuzz target checks them as well.
TEST(DumpNear, CompatibilitySpellingsOfANameAreOneName) {
  const std::string tok = "Xy7Qk2Lm9W";
  const struct {
    const char* what;
    const char* name;
    bool readByTheTests;  // testing::RunsLeftNearNames finds the name too
  } spellings[] = {
      {"composed", "パスワード", true},
      {"decomposed (NFD)", "ハ\u309Aスワート\u3099", true},
      {"half-width", "ﾊﾟｽﾜｰﾄﾞ", true},
      {"half-width letters, combining marks", "ﾊ\u309Aｽﾜｰﾄ\u3099", true},
      {"full-width letters, half-width marks", "ハﾟスワートﾞ", true},
      {"composed and decomposed mixed", "パｽﾜート\u3099", true},
      {"decomposed, escaped in JSON",
       "\\u30cf\\u309a\\u30b9\\u30ef\\u30fc\\u30c8\\u3099", true},
      {"half-width with a middle dot", "ｱｸｾｽ･ﾄｰｸﾝ", true},
      {"half-width and full-width words", "アクセス ﾄｰｸﾝ", true},
      {"full-width Latin", "ｐａｓｓｗｏｒｄ", true},
      {"mathematical bold letters",
       "\U0001D429\U0001D41A\U0001D42C\U0001D42C\U0001D430\U0001D428\U0001D42B\U0001D41D", false},
      {"circled letters", "ⓣⓞⓚⓔⓝ", false},
      {"a ligature", "\uFB06ream_key", false},
  };
  for (const auto& s : spellings) {
    for (const std::string& text : {
             P + "\"memo_Notes\": \"" + std::string(s.name) + ": " + tok + "\", \"n\": 1",
             P + "\"" + std::string(s.name) + "\": \"" + tok + "\", \"n\": 1",
             "note: " + std::string(s.name) + " = " + tok + "\n",
         }) {
      SCOPED_TRACE(std::string(s.what) + ": " + ::testing::PrintToString(text));
      const std::string masked = RedactTokens(text);
      EXPECT_EQ(masked.find(tok), std::string::npos) << masked;
      EXPECT_EQ(Logged(text).find(tok), std::string::npos);
      EXPECT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{}) << masked;
      if (s.readByTheTests) {
        EXPECT_EQ(testing::RunsLeftNearNames(text, text), std::vector<std::string>{tok});
      }
    }
  }
}

// The word rule, on the matcher itself.
TEST(DumpNear, TheWordRule) {
  auto found = [](std::u32string_view text) {
    secretnames::Matcher m;
    bool any = false;
    for (char32_t c : text) {
      const auto f = m.Feed(c);
      any = any || f.before || f.here;
    }
    return m.Finish() || any;
  };
  const struct {
    std::u32string_view text;
    bool name;
  } cases[] = {
      {U"token", true},          {U"tokens", true},       {U"token_P", true},
      {U"Token:", true},         {U"myToken", true},      {U"tokenValue", true},
      {U"TOKENS", true},         {U"tokenizer", false},   {U"Tokenize", false},
      {U"TOKENIZE", false},      {U"tokensmith", false},  {U"secret", true},
      {U"secrets", true},        {U"secretKey", true},    {U"secretary", false},
      {U"apikey", true},         {U"api_keys", true},     {U"rapid key", false},
      {U"okapi key", false},     {U"myApiKey", true},     {U"streamkey", true},
      {U"upstream key", false},  {U"bearer", true},       {U"forbearer", false},
      {U"passwords", true},      {U"userpassword", true}, {U"access\u3000token", true},
      {U"access\u00a0\u2009token", true}, {U"acc ess tokenize", false}, {U"access1tokenize", false},
      {U"ｔｏｋｅｎ", true},     {U"ＴＯＫＥＮ＿ｘ", true}, {U"アクセス・トークン", true},
      {U"パスワード", true},     {U"トークン", false},
      // Spellings that fold to one name (NFKC), and what a mark changes.
      {U"ハ\u309Aスワート\u3099", true},  {U"ﾊﾟｽﾜｰﾄﾞ", true},  {U"ﾊ\u309Aｽﾜｰﾄﾞ", true},
      {U"パスワート", false},     {U"アクセスト\u3099ークン", false},
      {U"アクセス\u30FBト\u309Aークン", false},  {U"パスワート\u309B", false},
      {U"\U0001D42D\U0001D428\U0001D424\U0001D41E\U0001D427", true},
      {U"\uFF54\uFF4F\uFF4B\uFF45\uFF4E\uFF49\uFF5A\uFF45\uFF52", false},
      {U"secret\u00E9", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(found(c.text), c.name) << ::testing::PrintToString(std::u32string(c.text).size())
                                     << " case " << (&c - cases);
}

// Where the damage leaves the value's end unclear, the dump hides at least
// what today's reach hid: the letters and digits of the kNameReach
// characters after the name, up to a member name the app writes.
TEST(DumpNear, UnclearDamageHidesMoreNeverLess) {
  const std::string h = R"({"app_system": {"appearance_mode": "dark", )";
  const std::string t = R"(, "upload_interval": 5}, "plugin_saves": {"P": {"n": "Seen1"}})";
  const Case cases[] = {
      {"a bracket of the other kind", h + "\"access_token\": // [old]\n]\"Xy7Qk2\"" + t, {"Xy7Qk2"},
       {R"("P": {"n": "Seen1"})"}},
      {"a colon lost, a member name next", h + R"("access_token" "x": "Xy7Qk2")" + t, {"Xy7Qk2"},
       {R"("P": {"n": "Seen1"})"}},
      {"a comma before the value", h + "\"access_token\":,\n\"Xy7Qk2\"" + t, {"Xy7Qk2"},
       {R"("P": {"n": "Seen1"})"}},
      {"a lost quote", h + R"("access_token": "abc, "k": "Xy7Qk2")" + t, {"Xy7Qk2"},
       {R"("P": {"n": "Seen1"})"}},
      {"a text over a line break",
       h + "\"access_token\": \"abc\n \"k\": \"Xy7Qk2\"" + t, {"Xy7Qk2"}, {}},
      {"a missing comma", h + R"("access_token": "ab" "k": "Xy7Qk2")" + t, {"Xy7Qk2"},
       {R"("P": {"n": "Seen1"})"}},
      {"the object closed before the value", R"({"access_token": }, "k": "Xy7Qk2"})", {"Xy7Qk2"}, {}},
      {"unclosed to the end", R"({"access_token": {"a": [")" + Repeat("xx ", 400) + "Xy7Qk2",
       {"Xy7Qk2"}, {}},
      {"a quote lost before a name", h + R"(""token":{"""}, "k": "Xy7Qk2")" + t, {"Xy7Qk2"}, {}},
      // A text that ends at its name's ':', or whose value there is cut by
      // a quote or bracket: the value may stand after the text.
      {"a text ending at the name's colon", "[\"token:\", Xy7Qk2: 1]", {"Xy7Qk2"}, {}},
      {"an escaped quote left open in a name's text",
       R"({"n": {"""token\":\""}, "k": "Xy7Qk2"})", {"Xy7Qk2"}, {}},
      {"a bracket closing in a name's text", R"({"n": "token:]5", Xy7Qk2: 1})", {"Xy7Qk2"}, {}},
      // The member name holding a name is a name: it stays though its
      // value's end is unclear.
      {"a member name's text over a line break",
       h + "\"access_token_expires_at_P\": \"Xy7Qk2\n" + t, {"Xy7Qk2"},
       {"access_token_expires_at_P", R"("P": {"n": "Seen1"})"}},
      {"a member name joined from pieces by invisible characters",
       std::string("accessAccessToken....s\\u0000\xEF\xBB\xBF\\app_system_v2access_token"
                   "\\u003a\\u0022k2Lm9W\\\\"),
       {"k2Lm9W"}, {"app_system_v2access_token"}},
      // A name's holder closing before its value, where the name stands
      // deeper than the reach's first one.
      {"an inner name's holder closing before its value", R"({"token":{"token":}}eyJh)",
       {"eyJh"}, {}},
      // A name in a comment followed by ':' may be a member name whose
      // text a damaged "//" or "/*" took: a value that does not end within
      // the comment is unclear, also when a later name stands there.
      {"a name in a block comment, its value open", R"(""/*token:{*/"7val":)", {"7val"}, {}},
      {"a name in a line comment, a comment as its value", "// password: //\nHidden1:",
       {"Hidden1"}, {}},
      {"a second name in a comment after a lost value", "// token: }, password\nHidden2:",
       {"Hidden2"}, {}},
      {"a word holding a name as a commented name's value",
       "a: // passwordhttps: //&\ncount_SampleCounteraccess_tokenabc: 5",
       {"SampleCounteraccess", "tokenabc"}, {}},
      // A ',' or second ':' before an inner name's value: what follows is
      // owed today's reach, a later member name holding a name too.
      {"a second colon before an inner name's value",
       "token,{password::xpassword,y:z}passwordHidden4:", {"Hidden4"}, {}},
      // A control character between a name's word and its ':' is damage:
      // the word may be no member name, so the rest of it is hidden.
      {"a control character before the name's colon",
       "{\"a\": 1, passwordHidden5\x01: //&\ncount: 5}", {"Hidden5"}, {R"({"a": 1)"}},
      // A word value that a comment's end touches may run on past it: the
      // "*/" may be damage.
      {"a name's word value touching its comment's end",
       R"({"a": 1 /* password: x*/Hidden7: 1})", {"Hidden7"}, {R"({"a": 1)"}},
      // A quote glued to a bare name closes the name's lost text: the
      // object after the ':' is its value, brackets in its texts and all,
      // however far it runs.
      {"an object after a lost quote, running past the reach",
       "token\":{\"k\": \"}}\", \"pad\": \"" + std::string(600, 'x') +
           "\", \"late\": \"Hidden9\"}, \"upload_interval\": 5",
       {"Hidden9"}, {"\"upload_interval\": 5"}},
  };
  for (const Case& c : cases) Check(c);
}

// What the dump shows of realistic damaged save files: the values near the
// tokens are hidden, the plugins' ordinary values after them shown.
TEST(DumpNear, RealisticDamagedFilesShowTheirOrdinaryValues) {
  for (const testing::DamagedSave& d : testing::DamagedSaves()) {
    SCOPED_TRACE(d.name);
    const std::string masked = RedactTokens(d.text);
    for (const std::string& payload : testing::ProtectedPayloads())
      for (size_t at = 0; at + 12 <= payload.size(); at += 6)
        EXPECT_EQ(masked.find(payload.substr(at, 12)), std::string::npos) << masked;
    EXPECT_EQ(masked.find("1731050000"), std::string::npos) << masked;
    EXPECT_EQ(testing::RunsLeftNearNames(d.text, masked), std::vector<std::string>{}) << masked;
  }
  const testing::Shown shown = testing::ShownOfDamagedSaves(
      [](const std::string& t) { return RedactTokens(t); });
  ::testing::Test::RecordProperty("share_shown_percent", static_cast<int>(shown.share * 100));
  ::testing::Test::RecordProperty("plugin_keys_whole", static_cast<int>(shown.keysWhole));
  // Where nothing is damaged near them, the values after the tokens stand.
  const std::string masked = RedactTokens(testing::DamagedSaves()[3].text);
  EXPECT_NE(masked.find("\"The Black Cat\""), std::string::npos) << masked;
  EXPECT_NE(masked.find(": 42"), std::string::npos) << masked;
}

// Texts nobody wrote by hand, made of names in the new spellings, values,
// damage and structure: the oracle finds nothing left.
TEST(DumpNear, NoValueAfterANameIsLeftWhateverTheInput) {
  static const std::vector<std::string> pieces = {
      "access_token", "password", "secret", "api key", "Bearer", "tokens", "tokenizer",
      "アクセス", "トークン", "\xC2\xA0", "\xE3\x80\x80", "\\n", "\n", "-", "_",
      "Xy7Q", "Ab12Cd34", "あいう", "\xE9", "null", "\"", "'", ":", ",", " ", "{", "}",
      "[", "]", "/*", "*/", "//", "\\", "\\\"", "\\u0022", "\"upload_interval\": ",
      "\"n\": ", std::string(1, '\0'), "\xE2\x80\x8B"};
  std::mt19937 random(20270105);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const size_t count = random() % 50;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    const std::string masked = RedactTokens(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << ::testing::PrintToString(masked);
    ASSERT_EQ(testing::RunsLeftNearNames(text, Logged(text)), std::vector<std::string>{})
        << ::testing::PrintToString(text);
  }
  // パスワード in pieces that spell it composed, decomposed, half-width or
  // mixed (and marks where they join nothing).
  static const std::vector<std::string> kana = {
      "パ", "ハ", "\u309A", "ã", "ã", "スワー", "ト", "ド", "ﾊ", "ﾟ", "ﾞ",
      "ｽﾜｰ", "ﾄ", "\u3099", "â", std::string(1, '\0'), "Xy7Q", "あい", ":", "\"",
      " ", ",", "{", "}"};
  int found = 0;  // texts whose unmasked values the check itself finds
  for (int n = 0; n < 1000; ++n) {
    std::string text;
    const size_t count = random() % 40;
    for (size_t i = 0; i < count; ++i) text += kana[random() % kana.size()];
    found += !testing::RunsLeftNearNames(text, text).empty();
    const std::string masked = RedactTokens(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << ::testing::PrintToString(masked);
  }
  EXPECT_GT(found, 0) << "the pieces put values after names";
}

// Texts joined from the pieces the masking reads (names in their
// spellings, quotes of both kinds, escaped quotes, comments, brackets and
// punctuation, a control character, an address, member names, short
// values), over a fixed list of seeds: the masking and the oracle agree on
// every one, in the dump and in its log form, and no long run is left.
// Each value and member name is spelled once in its text, so the oracle
// checks every one ("{"a": 1 /* password: x*/Hidden7: 1}" is such a text);
// the masking before the reach's stages failed on three seeds of the
// driver before its Japanese spellings were added.
std::string StructuredText(uint32_t seed) {
  static const std::vector<std::string> names = {
      "access_token", "password", "token", "secret", "api key", "Bearer", "パスワード",
      "acc\\u0065ss_token", "Token", "tokens", "tokenizer", "アクセス・トークン",
      "\u30CF\u309A\u30B9\u30EF\u30FC\u30C8\u3099",  // パスワード decomposed
      "\uFF8A\uFF9F\uFF7D\uFF9C\uFF70\uFF84\uFF9E",  // half-width
      "\uFF30\uFF41\uFF53\uFF53\uFF57\uFF4F\uFF52\uFF44"};  // full-width Password
  static const std::vector<std::string> quotes = {"\"", "'", "\\\"", "\\'", "\\u0022"};
  static const std::vector<std::string> comments = {"/*", "*/", "//", "\n", "\\n", "/* ", " */"};
  static const std::vector<std::string> brackets = {"{", "}", "[", "]"};
  static const std::vector<std::string> punctuation = {":", ": ", ",", ", ", "=", "?", "&", "@"};
  static const std::vector<std::string> others = {
      "\\", std::string(1, '\x01'), "https://", " ", "\"upload_interval\": ", "null", "1",
      "\"n\": ", "\u3042\u3044", "x"};
  std::mt19937 random(seed);
  size_t serial = 0;
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // One piece, or a comment, a text or a member made of pieces.
  std::function<std::string(int)> unit = [&](int depth) -> std::string {
    const unsigned kind = random() % (depth > 1 ? 20 : 26);
    const std::string n = std::to_string(serial++);
    if (kind < 3) return pick(names);
    if (kind < 6)  // a value, spelled once
      return "V" + n + "q" + std::string(1, static_cast<char>('a' + random() % 26));
    if (kind < 8)  // a member name, spelled once
      return "M" + n + "m" + std::string(1, static_cast<char>('a' + random() % 26));
    if (kind < 10) return pick(quotes);
    if (kind < 12) return pick(comments);
    if (kind < 14) return pick(brackets);
    if (kind < 17) return pick(punctuation);
    if (kind < 20) return pick(others);
    std::string inner;
    for (size_t i = 1 + random() % 4; i > 0; --i) inner += unit(depth + 1);
    if (kind < 22) return "/*" + inner + (random() % 4 ? "*/" : "");
    if (kind < 24) {
      const std::string q = pick(quotes);
      return q + inner + (random() % 4 ? q : "");
    }
    return pick(names) + (random() % 2 ? "\": " : ": ") + inner;
  };
  std::string text;
  for (size_t count = 2 + random() % 12; count > 0; --count) text += unit(0);
  return text;
}

TEST(DumpNear, StructuredRandomTextsAgreeWithTheOracle) {
  for (uint32_t seed = 1; seed <= 12000; ++seed) {
    const std::string text = StructuredText(seed);
    const std::string masked = RedactTokens(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{})
        << "seed " << seed << ": " << ::testing::PrintToString(text) << " -> "
        << ::testing::PrintToString(masked);
    ASSERT_EQ(testing::LongTokenRuns(masked), std::vector<std::string>{}) << seed;
    const std::string logged = Logged(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, logged), std::vector<std::string>{})
        << "seed " << seed << ": " << ::testing::PrintToString(text) << " -> "
        << ::testing::PrintToString(logged);
    ASSERT_EQ(testing::LongTokenRuns(logged), std::vector<std::string>{}) << seed;
  }
}

}  // namespace
}  // namespace quenby
