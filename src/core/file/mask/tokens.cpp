/*
 * Turns a text into tokens in two stages that share no state. Reader decodes bytes into Chars that
 * keep their byte offsets, and Tokenizer takes those one at a time through Feed, a state machine
 * on mode_. Begin opens the single reused tok_, AddChar grows it, and Emit hands it to the sink
 * and returns to kCode, where Code chooses what the next character starts. TagName works only
 * while a token is open; Finish hands over what is still open, and Reset must come before
 * unrelated input, since depth and gap carry over.
 */
#include "core/file/mask/tokens.h"

#include <algorithm>

#include "core/file/mask/secretnames.h"
#include "util/utf8.h"

namespace quenby::mask {
namespace {

bool ShowsNothing(char32_t v) {
  return v == 0 || v == 0xAD || (v >= 0x200B && v <= 0x200D) || v == 0x2060 || v == 0xFEFF;
}

bool IsPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

bool Reader::Next(Char& ch) {
  while (i_ < t_.size()) {
    const size_t b = i_;
    const unsigned char c = static_cast<unsigned char>(t_[b]);
    if (c == 0) {
      ++i_;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = util::Utf8SequenceLength(t_, b);
      // A byte that is no UTF-8 lands in 0xDC80-0xDCFF, surrogates that valid UTF-8 does not
      // encode.
      char32_t v = 0xDC00 + c;
      if (n == 0) {
        i_ = b + 1;
      } else {
        // The mask strips the length bits of the lead byte, then each further byte adds six bits:
        // E3 81 82 gives 3, 0xC1, 0x3042.
        v = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(t_[b + k]) & 0x3F);
        i_ = b + n;
      }
      if (ShowsNothing(v)) continue;
      return Give(ch, b, v, false);
    }
    if (c == '\\') {
      const size_t next = SkipNul(b + 1);
      size_t k = next;
      // Tried whatever the number of backslashes before it, unlike the \n group below. When a
      // digit is missing, i_ has not moved, so the backslash counts as a lone one and the 'u' is
      // read next as a character.
      if (k < t_.size() && t_[k] == 'u') {
        char32_t v = 0;
        bool hex = true;
        for (int n = 0; n < 4 && hex; ++n) {
          k = SkipNul(k + 1);
          hex = k < t_.size() && HexDigit(t_[k]) >= 0;
          if (hex) v = v * 16 + static_cast<char32_t>(HexDigit(t_[k]));
        }
        if (hex) {
          i_ = k + 1;
          if (ShowsNothing(v)) {
            backslashes_ = 0;
            continue;
          }
          return Give(ch, b, v, true);
        }
      }
      if (backslashes_ % 2 == 0 && next < t_.size()) {
        const std::string_view kLetters = "ntrbf", kControls = "\n\t\r\b\f";
        const size_t at = kLetters.find(t_[next]);
        if (at != std::string_view::npos) {
          i_ = next + 1;
          // Marked escaped so that a written \n stays content, where a raw line break would end a
          // text or line comment.
          return Give(ch, b, static_cast<unsigned char>(kControls[at]), true);
        }
      }
      ++backslashes_;  // a backslash on its own
      ++i_;
      continue;
    }
    ++i_;
    // Odd means escaped: \" has one backslash before the quote, \\" has two and leaves the quote
    // plain.
    return Give(ch, b, c, backslashes_ % 2 == 1);
  }
  return false;
}

// Takes i_ as the character's end, so callers must advance i_ first.
bool Reader::Give(Char& ch, size_t begin, char32_t v, bool escaped) {
  ch = {begin, i_, v, v < 0x80 ? static_cast<char>(v) : '\0', escaped};
  backslashes_ = 0;
  return true;
}

size_t Reader::SkipNul(size_t i) const {
  while (i < t_.size() && t_[i] == '\0') ++i;
  return i;
}

bool IsValueCharBeyondAscii(char32_t cp) { return !(cp < 0xA0 || secretnames::IsBlank(cp)); }

void Tokenizer::Reset() {
  mode_ = Mode::kCode;
  star_ = false;
  wordIsSlash_ = false;
  ctrl_ = false;
  gap_ = true;
  lostQuote_ = false;
  depth_ = 0;
}

// Does not clear `text`, nameEnd or nameRead: they hold the previous token's values until `length`
// or `named` says they count. Reading ctrl_ here uses it up, so one token reports it.
void Tokenizer::Begin(Token::Kind kind, const Char& ch, size_t read) {
  tok_.kind = kind;
  tok_.damaged = false;
  tok_.ctrlBefore = ctrl_;
  tok_.adjacent = !gap_;
  tok_.block = false;
  tok_.stray = false;
  tok_.escapedQuote = false;
  tok_.rawInside = false;
  tok_.named = false;
  tok_.plainAfterName = true;
  tok_.colonAfterName = false;
  tok_.begin = ch.begin;
  tok_.contentBegin = kind == Token::kWord ? ch.begin : ch.end;
  tok_.contentEnd = tok_.contentBegin;
  tok_.depth = depth_;
  tok_.read = read;
  tok_.length = 0;
  ctrl_ = false;
}

void Tokenizer::Emit(size_t end) {
  if (lostQuote_) tok_.damaged = true;
  lostQuote_ = false;
  tok_.end = end;
  // The state is settled before the sink is called, so a TagName from inside OnToken finds no open
  // token and returns false.
  gap_ = false;
  mode_ = Mode::kCode;
  sink_.OnToken(tok_);
}

void Tokenizer::Simple(Token::Kind kind, const Char& ch, size_t read, bool damaged) {
  Begin(kind, ch, read);
  tok_.damaged = damaged;
  tok_.contentBegin = ch.begin;
  tok_.contentEnd = ch.end;
  Emit(ch.end);
}

// A character of a word's or text's or comment's content.
void Tokenizer::AddChar(const Char& ch) {
  tok_.contentEnd = ch.end;
  // Room for kKept + 1: the 33rd character goes to text[32], later ones are only counted.
  if (tok_.length <= Token::kKept) tok_.text[tok_.length] = ch.c ? ch.c : '\x01';
  ++tok_.length;
  if (tok_.named && !IsPlain(ch.c)) {
    tok_.plainAfterName = false;
    tok_.colonAfterName = tok_.colonAfterName || ch.c == ':';
  }
}

bool Tokenizer::TagName(size_t at, size_t read) {
  if (mode_ == Mode::kCode) return false;
  if (!tok_.named) {
    tok_.named = true;
    tok_.plainAfterName = true;
    tok_.colonAfterName = false;
    // The first name fixes nameEnd, held to the content's start at the earliest; nameRead below
    // moves on with each later name.
    tok_.nameEnd = at < tok_.contentBegin ? tok_.contentBegin : at;
  }
  tok_.nameRead = read;
  return true;
}

void Tokenizer::Feed(const Char& ch, size_t read) {
  const char c = ch.c;
  switch (mode_) {
    case Mode::kText:
      // A text opened by \" closes at \" and is cut, damaged, by a plain quote of its kind; one
      // opened by a plain quote keeps \" as content.
      if (c == quote_ && ch.escaped == quoteEscaped_) {
        sink_.OnContentEnd();
        Emit(ch.end);
      } else if ((c == quote_ && !ch.escaped) || ((c == '\n' || c == '\r') && !ch.escaped)) {
        // A lost quote: the text ends at the line's end, or at a quote of
        // the other escaping.
        sink_.OnContentEnd();
        tok_.damaged = true;
        Emit(ch.end);
      } else {
        AddChar(ch);
        tok_.rawInside = tok_.rawInside || c == '{' || c == '}' || c == '[' || c == ']' ||
                         ((c == '"' || c == '\'') && !ch.escaped);
        sink_.OnContentChar(ch);
      }
      return;
    case Mode::kBlock:
      if (star_ && c == '/') {
        sink_.OnContentEnd();
        Emit(ch.end);
        return;
      }
      if (star_) {
        AddChar(heldStar_);
        sink_.OnContentChar(heldStar_);
      }
      star_ = c == '*';
      if (star_) {
        heldStar_ = ch;
      } else {
        AddChar(ch);
        sink_.OnContentChar(ch);
      }
      return;
    case Mode::kLine:
      if ((c == '\n' || c == '\r') && !ch.escaped) {
        sink_.OnContentEnd();
        Emit(ch.end);
      } else {
        AddChar(ch);
        sink_.OnContentChar(ch);
      }
      return;
    case Mode::kWord:
      if (IsValueChar(ch.cp)) {
        // Only a slash that begins the word can open a comment: "a//b" stays one word. The token's
        // begin remains at the first slash, while the content restarts after the second mark.
        if (wordIsSlash_ && (c == '*' || c == '/')) {
          // A comment, not a word.
          tok_.kind = Token::kComment;
          tok_.block = c == '*';
          tok_.contentBegin = tok_.contentEnd = ch.end;
          tok_.length = 0;
          mode_ = c == '*' ? Mode::kBlock : Mode::kLine;
          star_ = false;
          sink_.OnContentBegin();
          return;
        }
        wordIsSlash_ = false;
        AddChar(ch);
        return;
      }
      // This character is not part of the word; unless it is a lost quote, it goes on to Code, so
      // "a," yields the word and the comma in turn. Emit leaves tok_ readable for the test below.
      Emit(tok_.contentEnd);
      if ((c == '"' || c == '\'') && tok_.named && tok_.plainAfterName) {
        // A quote right after a bare word holding a name: the name's text
        // lost its opening quote and this one closes it ("token": ...), so
        // what follows is read as after a member name, not as a text. The
        // next token carries the damage.
        lostQuote_ = true;
        gap_ = true;
        return;
      }
      break;
    case Mode::kCode: break;
  }
  Code(ch, read);
}

void Tokenizer::Code(const Char& ch, size_t read) {
  const char c = ch.c;
  switch (c) {
    case '"':
    case '\'':
      Begin(Token::kText, ch, read);
      mode_ = Mode::kText;
      quote_ = c;
      quoteEscaped_ = ch.escaped;
      tok_.escapedQuote = ch.escaped;
      sink_.OnContentBegin();
      return;
    case '{':
    case '[':
      // Emitted before depth_ grows, while a closing bracket is emitted after it shrinks, so a
      // pair carries the same depth: in {[]} they are 0, 1, 1, 0.
      Simple(Token::kOpen, ch, read);
      if (depth_ < kDeepest) curly_[depth_] = c == '{';
      ++depth_;
      return;
    case '}':
    case ']': {
      // Judged before depth_ changes, with the zero test first to keep the index valid. A bracket
      // of the wrong kind still closes one level; past kDeepest the kind is unknown and no
      // mismatch is reported.
      const bool mismatch =
          depth_ == 0 || (depth_ <= kDeepest && curly_[depth_ - 1] != (c == '}'));
      const bool stray = depth_ == 0;
      if (depth_ > 0) --depth_;
      Begin(Token::kClose, ch, read);
      tok_.damaged = mismatch;
      tok_.stray = stray;
      tok_.contentBegin = ch.begin;
      tok_.contentEnd = ch.end;
      Emit(ch.end);
      return;
    }
    case ',': Simple(Token::kComma, ch, read); return;
    case ':': Simple(Token::kColon, ch, read); return;
    default: break;
  }
  if (IsValueChar(ch.cp)) {
    Begin(Token::kWord, ch, read);
    mode_ = Mode::kWord;
    wordIsSlash_ = c == '/';
    AddChar(ch);
  } else {
    gap_ = true;
    // Stays set through blanks that follow, until the next Begin.
    if (!secretnames::IsBlank(ch.cp) && ch.cp != ' ') ctrl_ = true;
  }
}

void Tokenizer::Finish(size_t end) {
  switch (mode_) {
    case Mode::kText:
    case Mode::kBlock:
      // No slash can follow now, so the held star is content. The mode is checked because star_
      // stays true after a closed comment and may be stale inside a text.
      if (star_ && mode_ == Mode::kBlock) {
        AddChar(heldStar_);
        sink_.OnContentChar(heldStar_);
      }
      sink_.OnContentEnd();
      tok_.damaged = true;
      // Bytes the Reader passed over at the end, such as NULs or a lone backslash, still fall
      // inside the token; a word instead ends at its last character.
      tok_.contentEnd = std::max(tok_.contentEnd, end);
      Emit(tok_.contentEnd);
      break;
    case Mode::kLine:
      sink_.OnContentEnd();
      tok_.contentEnd = std::max(tok_.contentEnd, end);
      Emit(tok_.contentEnd);
      break;
    case Mode::kWord: Emit(tok_.contentEnd); break;
    case Mode::kCode: break;
  }
}

}  // namespace quenby::mask
