// The stages of the reach after a secret's name: the tokens, and what the
// reach masks on its clean path and in the fallback (nearnames.h).
#include "core/file/mask/nearnames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/file/mask/tokens.h"

namespace quenby::mask {
namespace {

// ---- tokens -----------------------------------------------------------------

class Collect final : public TokenSink {
 public:
  void OnToken(const Token& t) override {
    static const char* const kKinds[] = {"text", "comment", "word", "open",
                                         "close", "comma", "colon"};
    std::string s = kKinds[t.kind];
    s += "@" + std::to_string(t.depth);
    if (t.damaged) s += "!";
    if (t.ctrlBefore) s += "^";
    if (t.named) s += "*";
    tokens.push_back(s);
  }
  std::vector<std::string> tokens;
};

std::vector<std::string> Tokens(std::string_view text, std::vector<size_t> namesAt = {}) {
  Collect sink;
  Tokenizer tokenizer(sink);
  Reader reader(text);
  Char ch;
  size_t read = 0;
  while (reader.Next(ch)) {
    tokenizer.Feed(ch, read++);
    for (size_t at : namesAt)
      if (ch.end == at) tokenizer.TagName(at, read);
  }
  tokenizer.Finish(text.size());
  return sink.tokens;
}

TEST(MaskTokens, TheTokensTheirDepthAndTheirDamage) {
  const struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {R"({"k": [1, 'ab'], "名前": null})",
       {"open@0", "text@1", "colon@1", "open@1", "word@2", "comma@2", "text@2", "close@1",
        "comma@1", "text@1", "colon@1", "word@1", "close@0"}},
      // A comment holds what it holds; a word that begins with "/" and a
      // '*' or '/' is one.
      {"a/*b*/ /* } ] \" */ // x\ny", {"word@0", "comment@0", "comment@0", "word@0"}},
      // Damage: a raw line break in a text, a quote of the other escaping,
      // a closing bracket of the other kind or with nothing open, the end
      // in a text or block comment.
      {"\"ab\ncd", {"text@0!", "word@0"}},
      {R"(\"ab")", {"text@0!"}},
      {"[}]", {"open@0", "close@0!", "close@0!"}},
      {"/* open", {"comment@0!"}},
      // An escaped quote opens a text that only an escaped quote closes.
      {R"("a \"b\" c")", {"text@0"}},
      {R"(\"a "b" c\")", {"text@0!", "word@0", "text@0!"}},
      // A control character before a token is marked on it.
      {"a\x01:", {"word@0", "colon@0^"}},
      // Escapes read as the characters they stand for.
      {R"(\u007b\u0022k\u0022\u003a1\u007d)", {"open@0", "text@1", "colon@1", "word@1", "close@0"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Tokens(c.text), c.tokens) << ::testing::PrintToString(c.text);
}

TEST(MaskTokens, TheNameFindersTagMarksTheOpenToken) {
  // "token" ends at byte 6 (in the text), "パスワード" at its last byte.
  const std::string text = R"({"token": "x", パスワード: 1})";
  const size_t kana = text.find("パスワード") + std::string("パスワード").size();
  EXPECT_EQ(Tokens(text, {6, kana}),
            (std::vector<std::string>{"open@0", "text@1*", "colon@1", "text@1", "comma@1",
                                      "word@1*", "colon@1", "word@1", "close@0"}));
}

// ---- the reach ----------------------------------------------------------------

class Masks final : public MaskSink {
 public:
  void Mask(size_t begin, size_t end) override { ranges.emplace_back(begin, end); }
  std::vector<std::pair<size_t, size_t>> ranges;
};

// `text` with what NearNameMasks masks as "***" (masks that touch are one).
std::string Masked(std::string_view text) {
  Masks masks;
  NearNameMasks(text, masks);
  std::vector<bool> hidden(text.size());
  for (auto [b, e] : masks.ranges)
    for (size_t i = b; i < e && i < text.size(); ++i) hidden[i] = true;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!hidden[i]) {
      out += text[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += "***";
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  std::string masked;
};

void Check(const Case& c) { EXPECT_EQ(Masked(c.text), c.masked) << c.name; }

// The clean path: a name, ':', one value, then ',' or the holder's close;
// what follows stays.
TEST(MaskReach, TheCleanPathHidesTheValueAndShowsWhatFollows) {
  const Case cases[] = {
      {"a text", R"({"token": "Xy7Q", "n": "見える"})", R"({"token": "***", "n": "見える"})"},
      {"brackets, whatever they hold",
       R"({"password": {"a": [1, "b c"], "k": {"d": 2}}, "n": 1})",
       R"({"password": {"***": [***, "*** ***"], "***": {"***": ***}}, "n": 1})"},
      {"comments between the colon and the value",
       "{\"secret\": /* old } */ // ]\n \"Xy7Q\", \"n\": 1}",
       "{\"secret\": *** *** } *** *** ]\n \"***\", \"n\": 1}"},
      {"the holder closing after the value", R"([{"token": 5}, "ひらがな"])",
       R"([{"token": ***}, "ひらがな"])"},
      {"null, true, false and member names stay", R"({"token": [null, true, "upload_interval"]})",
       R"({"token": [null, true, "upload_interval"]})"},
      {"the name's member name stays when plain", R"({"token_expires_at_P": 5, "n": 1})",
       R"({"token_expires_at_P": ***, "n": 1})"},
      {"and its rest is hidden otherwise", R"({"token=abc": 5, "n": 1})",
       R"({"token***": ***, "n": 1})"},
      {"free text hides the rest of its text", R"({"memo": "my password is Xy7Q", "n": 1})",
       R"({"memo": "my password***", "n": 1})"},
      {"free text in a word hides what follows up to a member name",
       "note: api key = Xy7Q, more: 見える\n", "note: api key *** ***, more: 見える\n"},
      {"things after the value's ',' up to a member name",
       R"({"token": "a", 5, "b", "n": 1})", R"({"token": "***", ***, "***", "n": 1})"},
  };
  for (const Case& c : cases) Check(c);
}

// Anything else falls back: every token that begins within kNameReach
// characters after the name and every one up to the holder's close, up to
// a member name the app writes followed by ':' (so "n" is hidden too).
TEST(MaskReach, EverythingElseFallsBack) {
  const std::string far(kNameReach, ' ');
  const Case cases[] = {
      {"two things with no ',' between", R"({"token": "a" "k": "Xy7Q"}, "n": 1)",
       R"({"token": "***" "***": "***"}, "***": ***)"},
      {"a ',' before the value", R"({"token":, "k": "Xy7Q"}, "n": 1)",
       R"({"token":, "***": "***"}, "***": ***)"},
      {"a closing bracket before the value", R"([{"token": }, "Xy7Q"], "n")",
       R"([{"token": }, "***"], "***")"},
      {"a bracket of the other kind", R"([{"token": [1}, "Xy7Q"], "n")",
       R"([{"token": [***}, "***"], "***")"},
      {"a comment in the value's brackets", R"({"token": [1 /* ] */], "k": "Xy7Q"}, "n")",
       R"({"token": [*** *** ] ***], "***": "***"}, "***")"},
      {"a text over a line break", "{\"token\": \"ab\n\"k\": \"Xy7Q\"}, \"n\"",
       "{\"token\": \"***\n\"***\": \"***\"}, \"***\""},
      {"a control character before the ':'", "{tokenXy7Q\x01: 5}, \"n\"",
       "{token***\x01: ***}, \"***\""},
      {"a quote glued to a bare name", R"({token": "Xy7Q"}, "n")", R"({token": "***"}, "***")"},
      {"a member name right after a name in free text", R"({"token" "k": "Xy7Q"}, "n")",
       R"({"token" "***": "***"}, "***")"},
      {"an escaped text holding a plain quote in the value's brackets",
       R"({"token":{\"'\"}}Hid7)", R"({"token":{\"'\"}}***)"},
      {"a name's text ending at its ':'", R"(["token:", Xy7Q: 1], "n")",
       R"(["token***", ***: ***], "***")"},
      {"a name's word value touching its comment's end", R"({"a": 1 /* password: x*/Hid7: 1})",
       R"({"a": 1 /* password****/***: ***})"},
      {"a name in a text's own text with a ':'", R"({"k": "'token: x'", "Xy7Q": 1}, "n")",
       R"({"k": "'token***", "***": ***}, "***")"},
      // Where the fallback ends.
      {"at a member name the app writes and ':'",
       R"({"token":, "Xy7Q", "upload_interval": 5, "n": 1})",
       R"({"token":, "***", "upload_interval": 5, "n": 1})"},
      {"past the characters after the name, at the holder's close",
       R"([{"token":, ")" + far + R"(Xy7Q"}, "n"])", R"([{"token":, ")" + far + R"(***"}, "n"])"},
      {"past the characters after the name, where nothing holds it",
       R"("token":, )" + far + R"(Xy7Q)", R"("token":, )" + far + R"(***)"},
  };
  for (const Case& c : cases) Check(c);
}

// A text of names, brackets never closed and texts within texts: more
// names at once than the machines follow, each fed to the fallback.
TEST(MaskReach, DeepAndNamedTextsStayLinear) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += R"(token:[{"password: '{token: \")";
  const std::string masked = Masked(text);
  // All of it after the first name is that name's value.
  EXPECT_EQ(masked.substr(0, 9), R"(token:[{")");
  EXPECT_EQ(masked.find("password"), std::string::npos) << masked.substr(0, 80);
}

}  // namespace
}  // namespace quenby::mask
