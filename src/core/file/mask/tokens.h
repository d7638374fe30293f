#pragma once
// The first stage of the dump's reach after a secret's name: a damaged save
// file's text read as a person reads it, then cut into tokens.
//
// Reading (Reader): one character at a time (a UTF-8 character is one, a
// byte that is no UTF-8 is one, 0xDC00 + the byte): a \uXXXX escape is the
// character it stands for (NUL bytes inside it passed over, as in a file
// saved as UTF-16), \n \t \r \b \f the control character (after an even
// number of backslashes); NUL bytes, zero-width characters (U+200B-U+200D,
// U+2060, U+FEFF) and soft hyphens (U+00AD), raw or as escapes, and a
// backslash that starts no such escape show nothing and are passed over
// ("\\", "\"" and "\/" read as what follows the backslash, marked escaped
// after an odd number of lone backslashes). A backslash reads ahead at most
// five bytes that are not NUL, so each byte is read a bounded number of
// times.
//
// Tokens (Tokenizer), from the characters: a text (from a quote to the same
// quote written the same way, plain or escaped), a comment (/* to */, // to
// the line's end), a word (a run of value characters: IsValueChar), an
// opening or closing bracket, a ',' and a ':'. Blanks and control characters
// stand between tokens. Each token carries the bracket depth it stands at
// and a mark for the damage met: a text that met a raw line break or a quote
// of the other escaping, a text or block comment the end of the input cut,
// a closing bracket of the other kind or with nothing open, and the token
// after a quote glued to a bare word that holds a secret's name (the name
// finder's tag): that quote closes the name's text, whose opening quote was
// lost ("token": ...), so it opens no text and what follows is read as
// after a member name. Bracket kinds are remembered kDeepest deep (deeper,
// only the depth is counted).
//
// The same tokenizer reads the content of a text or comment (that is how a
// value written inside a text is read). Tokens are handed over as they end;
// nothing is kept, so memory is constant.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenby::mask {

struct Char {
  size_t begin, end;  // its bytes in the text
  char32_t cp;        // the character; a byte that is no UTF-8 as 0xDC00 + byte
  char c;             // `cp` when ASCII, else NUL
  bool escaped;       // written as an escape, or after an odd number of lone backslashes
};

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  // The next character that shows something; false at the end.
  bool Next(Char& ch);

 private:
  bool Give(Char& ch, size_t begin, char32_t v, bool escaped);
  size_t SkipNul(size_t i) const;

  std::string_view t_;
  size_t i_ = 0;
  size_t backslashes_ = 0;  // lone backslashes just before
};

// What a value is made of: anything but blanks, control characters, quotes
// and , : { } [ ].
// The value of a hex digit (either case), -1 for any other character: a
// \uXXXX escape's digits, in every reading of the text.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsValueCharBeyondAscii(char32_t cp);
inline bool IsValueChar(char32_t cp) {
  if (cp >= 0x80) return IsValueCharBeyondAscii(cp);
  if (cp <= ' ' || cp == 0x7F) return false;
  return !(cp == '"' || cp == '\'' || cp == '{' || cp == '}' || cp == '[' || cp == ']' ||
           cp == ',' || cp == ':');
}

struct Token {
  enum Kind : uint8_t { kText, kComment, kWord, kOpen, kClose, kComma, kColon };
  static constexpr size_t kKept = 32;  // characters of `text` kept

  Kind kind = kWord;
  bool damaged = false;     // see above
  bool ctrlBefore = false;  // a control character (no blank) stood just before it
  bool adjacent = false;    // no character stood between it and the token before
  bool block = false;       // a /* */ comment
  bool stray = false;       // a closing bracket with nothing open
  bool escapedQuote = false;  // a text opened by an escaped quote
  bool rawInside = false;   // a text whose content holds a bracket or a quote not escaped
  bool named = false;       // a secret's name ends in it (the name finder's tag)
  bool plainAfterName = true;  // only letters, digits and _-. follow the first name in it
  bool colonAfterName = false;  // a ':' follows the first name in it
  size_t begin = 0, end = 0;   // its bytes
  size_t contentBegin = 0, contentEnd = 0;  // a text's or comment's content; else begin, end
  size_t depth = 0;      // brackets open where it stands (an opening one: before it)
  size_t read = 0;       // characters read before it
  size_t nameEnd = 0;    // where its first name ends (byte)
  size_t nameRead = 0;   // characters read up to its last name's end
  // A word's or text's characters (ASCII; anything else as 0x01), the first
  // kKept + 1 of them, and how many there are in all.
  char text[kKept + 1] = {};
  size_t length = 0;

  bool IsThing() const { return kind == kText || kind == kWord; }
  // Its characters are exactly `s`.
  bool Is(std::string_view s) const {
    return length == s.size() && length <= kKept && std::string_view(text, length) == s;
  }
};

// Where the tokenizer hands tokens over; `Content*` tell of a text's or
// comment's content, character by character (a block comment's last '*' is
// held back until it is known not to close the comment).
class TokenSink {
 public:
  virtual void OnToken(const Token& t) = 0;
  virtual void OnContentBegin() {}
  virtual void OnContentChar(const Char& ch) {}
  virtual void OnContentEnd() {}

 protected:
  ~TokenSink() = default;
};

class Tokenizer {
 public:
  static constexpr size_t kDeepest = 4096;
  explicit Tokenizer(TokenSink& sink) : sink_(sink) {}

  // Feeds one character; `read` is the number of characters before it.
  void Feed(const Char& ch, size_t read);
  // The end of the input, at byte `end`: an open token is handed over (a
  // text's or comment's content running to `end`).
  void Finish(size_t end);
  // The name finder's tag: a secret's name ends at byte `at`, `read`
  // characters into the input, in the token now open. False when none is.
  bool TagName(size_t at, size_t read);
  // Starts afresh (the next content).
  void Reset();

 private:
  enum class Mode : uint8_t { kCode, kWord, kText, kBlock, kLine };

  void Begin(Token::Kind kind, const Char& ch, size_t read);
  void Emit(size_t end);
  void Simple(Token::Kind kind, const Char& ch, size_t read, bool damaged = false);
  void AddChar(const Char& ch);
  void Code(const Char& ch, size_t read);

  TokenSink& sink_;
  Mode mode_ = Mode::kCode;
  Token tok_;
  char quote_ = '"';
  bool quoteEscaped_ = false;
  bool star_ = false;          // the block comment's last character was '*'
  Char heldStar_{};            // that '*', not yet given as content
  bool wordIsSlash_ = false;   // the word is "/" so far
  bool ctrl_ = false;          // a control character since the last token
  bool gap_ = true;            // a character stood since the last token
  bool lostQuote_ = false;     // a named word's lost text was closed: the next token is damaged
  size_t depth_ = 0;
  std::bitset<kDeepest> curly_;  // the kind of each open bracket
};

}  // namespace quenby::mask
