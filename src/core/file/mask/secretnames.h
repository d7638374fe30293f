#pragma once
// Where a secret's name stands in a text, in the spellings people, web pages
// and input methods write (the damaged save file's dump masks what follows
// one: tokenprotect::RedactTokens).
//
// The names: the access token's ("access" + "token"), "refresh" + "token",
// "password", "passwd", "secret", "api" + "key", "stream" + "key",
// "private" + "key", "token", "authorization", "bearer", and the Japanese
// アクセス + トークン and パスワード.
// - Between the words of a name: nothing, or any number of blanks (the
//   ASCII ones, line breaks, the no-break space, U+1680, U+2000-U+200A,
//   U+2028, U+2029, U+202F, U+205F, the ideographic space U+3000), '_', '-'
//   and '.' (so also a hyphen at a line's end); between アクセス and トークン
//   also the middle dots U+30FB and U+00B7.
// - Letters in any case; the full-width letters, digits, '_', '-' and '.'
//   (U+FF10-U+FF5A) read as their ASCII forms.
// - The word rule: a name ends a word. The letter after its last letter, if
//   any, begins another word (an upper-case letter after a name written in
//   lower case: "tokenValue", "secretKey"), or is the plural 's' that ends
//   the word ("tokens", "secrets", "apiKeys"). So "tokenizer", "secretary",
//   "secretion" and "api keyboard" hold no name. "api", "stream" and
//   "bearer" also begin a word: the letter before, if any, ends another
//   word (a lower-case letter before an upper-case first letter:
//   "twitchStreamKey"), so "okapi key", "upstream key" and "forbearer" hold
//   none. The access token's name, "password", "passwd", "authorization"
//   and the Japanese words are found inside any longer word
//   ("currentAccessToken", "accesstokens", "userpassword").
//
// The text is fed one character (a code point) at a time; what shows nothing
// (zero-width characters, soft hyphens, NUL) is the caller's to leave out.
#include <cstddef>
#include <cstdint>

namespace quenby::secretnames {

// Whether `cp` is a blank between words: ASCII blanks and line breaks, and
// the Unicode spaces listed above.
bool IsBlank(char32_t cp);

class Matcher {
 public:
  // What feeding one character found.
  struct Found {
    // A name whose end the word rule waited for ended before this character.
    bool before = false;
    // A name ends with this character.
    bool here = false;
  };
  Found Feed(char32_t cp);
  // The end of the text: a name still waiting for the word rule ends there.
  bool Finish();

 private:
  // The last letters fed (folded), with what stood before each.
  struct Letter {
    char32_t c;
    bool upper;     // written in upper case
    bool gap;       // something that is no letter stood before it
    bool gapIsSep;  // and all of it could stand between a name's words
  };
  static constexpr size_t kKeep = 16;
  Letter last_[kKeep] = {};
  size_t count_ = 0;  // letters fed, all told
  bool gap_ = true, gapIsSep_ = true;
  // A name found whose next characters decide the word rule: 1 while the
  // letter after it is awaited, 2 while the one after a plural 's' is.
  int waiting_ = 0;
  bool waitingUpper_ = false;  // the name's last letter was upper case
};

}  // namespace quenby::secretnames
