// The dump of a damaged save file, masked for the log (RedactTokens).
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/file/mask/addressparts.h"
#include "core/file/logline.h"
#include "core/file/mask/secretshape.h"
#include "util/utf8.h"
#include "core/file/mask/secretnames.h"
#include "core/file/tokenprotect.h"

namespace quenby::tokenprotect {
namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, not its structure, its quotes or its spelling. So nothing is
// parsed: what stands near a token name is masked, and a token far from
// any name is masked by its own shape.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The places of one text to mask, one bit a byte: however many masks the
// passes give (a damaged text can give one every two bytes), the set holds
// an eighth of the text, and masks that touch or overlap are one. The
// passes hand ranges over with push_back, in any order.
class MaskSet {
 public:
  explicit MaskSet(size_t size) : size_(size), bits_((size + 63) / 64) {}

  void push_back(std::pair<size_t, size_t> range) {
    const size_t b = range.first, e = std::min(range.second, size_);
    if (b >= e) return;
    any_ = true;
    for (size_t i = b; i < e;) {
      const size_t word = i / 64, bit = i % 64, n = std::min<size_t>(64 - bit, e - i);
      bits_[word] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
      i += n;
    }
  }
  bool empty() const { return !any_; }

  // `t` with each row of masked bytes replaced by "***".
  std::string Apply(std::string_view t) const {
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
      const size_t b = Next(i, true);
      out.append(t.substr(i, b - i));
      if (b >= t.size()) break;
      out += "***";
      i = Next(b, false);
    }
    return out;
  }

 private:
  // The first byte at or after `i` that is masked (`set`) or not.
  size_t Next(size_t i, bool set) const {
    while (i < size_) {
      const uint64_t word = (set ? bits_[i / 64] : ~bits_[i / 64]) >> (i % 64);
      if (word != 0) return std::min(size_, i + static_cast<size_t>(std::countr_zero(word)));
      i = (i / 64 + 1) * 64;
    }
    return size_;
  }

  size_t size_;
  std::vector<uint64_t> bits_;
  bool any_ = false;
};

using Ranges = MaskSet;

// ---- what stands after a secret's name ---------------------------------------
//
// The text is read as a person reads it, character by character (a UTF-8
// character is one, a byte that is no UTF-8 is one too): a \uXXXX escape is
// the character it stands for (NUL bytes inside it passed over, as in a
// file saved as UTF-16), \n \t \r \b \f are the control characters they
// stand for, and what shows nothing is passed over: NUL bytes, zero-width
// characters (U+200B-U+200D, U+2060, U+FEFF) and soft hyphens (U+00AD), in
// UTF-8 or as escapes, and a backslash that starts no such escape (so
// "\\", "\"" and "\/" read as what follows the backslash, that character
// marked as escaped when an odd number of backslashes stood before it).

struct Char {
  size_t begin, end;  // its bytes in the text
  char32_t cp;        // the character; a byte that is no UTF-8 as 0xDC00 + byte
  char c;             // `cp` when ASCII, else NUL
  bool escaped;       // written as an escape
};

bool ShowsNothing(char32_t v) {
  return v == 0 || v == 0xAD || (v >= 0x200B && v <= 0x200D) || v == 0x2060 || v == 0xFEFF;
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  // The next character that shows something; false at the end. A
  // backslash reads ahead at most five bytes that are not NUL, so a NUL
  // byte is read by a handful of backslashes at most, however long its run.
  bool Next(Char& ch) {
    while (i_ < t_.size()) {
      const size_t b = i_;
      const unsigned char c = static_cast<unsigned char>(t_[b]);
      if (c == 0) {
        ++i_;
        continue;
      }
      if (c >= 0x80) {
        const size_t n = util::Utf8SequenceLength(t_, b);
        char32_t v = 0xDC00 + c;
        if (n == 0) {
          i_ = b + 1;
        } else {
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
            return Give(ch, b, static_cast<unsigned char>(kControls[at]), true);
          }
        }
        ++backslashes_;  // a backslash on its own
        ++i_;
        continue;
      }
      ++i_;
      return Give(ch, b, c, backslashes_ % 2 == 1);
    }
    return false;
  }

 private:
  bool Give(Char& ch, size_t begin, char32_t v, bool escaped) {
    ch = {begin, i_, v, v < 0x80 ? static_cast<char>(v) : '\0', escaped};
    backslashes_ = 0;
    return true;
  }
  size_t SkipNul(size_t i) const {
    while (i < t_.size() && t_[i] == '\0') ++i;
    return i;
  }

  std::string_view t_;
  size_t i_ = 0;
  size_t backslashes_ = 0;  // lone backslashes just before
};

// What a value is made of, for masking: anything but blanks, control
// characters, quotes and , : { } [ ].
bool IsValueChar(char32_t cp) {
  if (cp <= ' ' || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || secretnames::IsBlank(cp))
    return false;
  return cp >= 0x80 || std::string_view("\"'{}[],:").find(static_cast<char>(cp)) ==
                           std::string_view::npos;
}

// A member name the app writes that is no token name: where today's reach
// (the fallback below) ends when ':' follows.
bool EndsTheReach(std::string_view run) {
  return run != "access_token" && run != "current_access_token" && IsSaveFileMemberName(run);
}

// A run that stays near a name too.
bool KeptNearAName(std::string_view run) {
  return run == "null" || run == "true" || run == "false" || IsSaveFileMemberName(run);
}

// The masks after secrets' names (tokenprotect.h states the rule). One pass
// over the characters as read, each byte read a bounded number of times:
// a light lexer (strings of either quote, escaped or not; comments; bare
// words; brackets, their kinds remembered kDeepest deep) tells the
// structure, and the reach after a name follows it by a few states. What
// waits for a decision (the rest of the name's own word, a word that may be
// the next member name) is one range, masked or not once its token ends.
class NearNames {
 public:
  NearNames(std::string_view t, MaskSet& masks) : t_(t), masks_(masks) {}

  void Run() {
    Reader reader(t_);
    Char ch;
    while (reader.Next(ch)) {
      secretnames::Matcher::Found a = asRead_.Feed(ch.cp), b = FeedBytes(ch);
      if (a.before || b.before) Named(ch.begin);
      Step(ch);
      ++read_;
      if (a.here || b.here) Named(ch.end);
    }
    if (asRead_.Finish() || asBytes_.Finish()) Named(t_.size());
    CloseRun();
    // The reach runs to the end; a token that ended awaits nothing more.
    if (active_ && pending_) Mask(pendBegin_, phase_ == Phase::kAwaitColon ? pendEnd_ : t_.size());
  }

 private:
  static constexpr size_t kDeepest = 4096;
  enum class Mode { kCode, kString, kBlockComment, kLineComment };
  enum class Phase { kOwn, kAwaitColon, kBeforeValue, kAfterValue };

  void Mask(size_t b, size_t e) { masks_.push_back({b, e}); }

  // The bytes as they stand (NUL bytes passed over, a byte beyond ASCII
  // no letter): a name that an escape before it takes a letter of when read
  // ("\u000access_token").
  secretnames::Matcher::Found FeedBytes(const Char& ch) {
    secretnames::Matcher::Found found;
    auto add = [&](secretnames::Matcher::Found f) {
      found.before = found.before || f.before;
      found.here = found.here || f.here;
    };
    while (fedTo_ < ch.end) {
      const unsigned char c = static_cast<unsigned char>(t_[fedTo_]);
      if (c == 0) {
        ++fedTo_;
      } else {
        add(asBytes_.Feed(c < 0x80 ? c : 0xFFFD));
        ++fedTo_;
      }
    }
    return found;
  }

  // A secret's name ends at byte `at`, in the token now open.
  void Named(size_t at) {
    floorTo_ = std::max(floorTo_, read_ + kNameReach);
    // An earlier name of the same text or comment whose value after its ':'
    // had not ended leaves it unclear still.
    if (textNamed_ && innerColon_ && inner_ != Inner::kDone) innerLost_ = true;
    innerColon_ = false;
    inner_ = Inner::kBefore;
    valueDepth_ = depth_;
    textNamed_ = mode_ != Mode::kCode;
    // A comment within a reach is masked whole already, and ends nothing.
    if (active_ && (mode_ == Mode::kBlockComment || mode_ == Mode::kLineComment)) return;
    if (!active_) {
      active_ = true;
      d0_ = depth_;
      unclear_ = false;
      separated_ = false;
      freeText_ = false;
      pending_ = false;
    } else {
      // The new name's value is read afresh; what the damage left unclear
      // before it is owed today's reach still.
      d0_ = std::min(d0_, depth_);
      if (phase_ == Phase::kAwaitColon) Decide(false);
      floorOwed_ = floorOwed_ || unclear_;
      unclear_ = false;
    }
    if (!pending_) {
      pending_ = true;
      pendBegin_ = at;
      pendName_ = false;
    }
    if (!pendName_) pendPlain_ = true;  // a second name in the same word keeps what the first saw
    pendName_ = true;
    watched_ = true;
    phase_ = Phase::kOwn;
    if (mode_ == Mode::kCode && !word_) {
      // The name's word has just ended (the word rule waited for what
      // follows it): it awaits its ':'.
      watched_ = false;
      pendComment_ = false;
      phase_ = Phase::kAwaitColon;
    }
    pendComment_ = mode_ == Mode::kBlockComment || mode_ == Mode::kLineComment;
  }

  // A character of a text after its name's ':': the value there is read as
  // a word, a text or brackets; one that does not end within the text, or
  // begins with a ',', ':', comment or closing bracket, is unclear.
  void InnerValue(const Char& ch) {
    const char c = ch.c;
    switch (inner_) {
      case Inner::kBefore:
      case Inner::kSlash:
        if (inner_ == Inner::kSlash) {
          inner_ = c == '/' || c == '*' ? Inner::kLost : Inner::kDone;
        } else if (c == '"' || c == '\'') {
          inner_ = Inner::kText;
          innerQuote_ = c;
          innerEscaped_ = ch.escaped;
        } else if (c == '{' || c == '[') {
          inner_ = Inner::kBrackets;
          innerQuote_ = 0;
          innerDepth_ = 1;
          innerCurly_ = c == '{';
        } else if (c == '/') {
          inner_ = Inner::kSlash;
        } else if (IsValueChar(ch.cp)) {
          inner_ = Inner::kDone;
        } else if (c == ',' || c == ':' || c == '}' || c == ']') {
          inner_ = Inner::kLost;
        }
        return;
      case Inner::kText:
        if (c == innerQuote_) inner_ = ch.escaped == innerEscaped_ ? Inner::kDone : Inner::kLost;
        return;
      case Inner::kBrackets:
        if (innerQuote_) {
          if (c == innerQuote_ && !ch.escaped) innerQuote_ = 0;
        } else if ((c == '"' || c == '\'') && !ch.escaped) {
          innerQuote_ = c;
        } else if (c == '{' || c == '[') {
          innerCurly_ = innerCurly_ << 1 | (c == '{');
          ++innerDepth_;
        } else if (c == '}' || c == ']') {
          if (innerDepth_ <= 64 && (innerCurly_ & 1) != (c == '}')) {
            inner_ = Inner::kLost;
            return;
          }
          innerCurly_ >>= 1;
          if (--innerDepth_ == 0) inner_ = Inner::kDone;
        }
        return;
      case Inner::kDone:
      case Inner::kLost: return;
    }
  }

  // A name in a comment followed by ':' may be a member name whose text a
  // damaged "//" or "/*" before it took: the value after its ':' is read as
  // in a text, and one that does not end within the comment is unclear.
  void CommentChar(const Char& ch) {
    if (!textNamed_) return;
    if (innerColon_) InnerValue(ch);
    innerColon_ = innerColon_ || ch.c == ':';
  }
  bool CommentLostValue() {
    const bool lost = textNamed_ && (innerLost_ || (innerColon_ && inner_ != Inner::kDone));
    textNamed_ = false;
    innerLost_ = false;
    return lost;
  }

  // The token that awaited its ':' is a member name or is not.
  void Decide(bool member) {
    // Right after a name in free text, with no ',' between, a member name
    // tells of a lost ':' ("access_token" "x": ...).
    if (member && freeText_) unclear_ = true;
    if (pendName_) {
      // Within today's reach of an earlier name whose value the damage left
      // unclear, the member name is masked as that reach did.
      if (!member || !pendPlain_ || unclear_ || floorOwed_) Mask(pendBegin_, pendEnd_);
      phase_ = member ? Phase::kBeforeValue : Phase::kAfterValue;
      freeText_ = !member;
    } else if (member) {
      if (unclear_ || floorOwed_) Mask(pendBegin_, pendEnd_);  // as the fallback would
      pending_ = false;
      EndReach();
      return;
    } else {
      if (!(lastRunKept_ && lastRunBegin_ == pendBegin_ && lastRunEnd_ == pendEnd_))
        Mask(pendBegin_, pendEnd_);
      phase_ = Phase::kAfterValue;
    }
    pending_ = false;
    separated_ = false;
  }

  // The reach's structural end; where the damage left it unclear, today's
  // reach goes on (to kNameReach characters after the last name, or a
  // member name the app writes followed by ':').
  void EndReach() {
    active_ = false;
    phase_ = Phase::kOwn;
    pending_ = false;
    watched_ = false;
    floorOn_ = floorOn_ || unclear_ || floorOwed_;  // an earlier one's goes on too
    floorOwed_ = false;
  }

  void BeginToken(const Char& ch, bool string) {
    if (!active_) return;
    if (phase_ == Phase::kAwaitColon) Decide(false);
    if (!active_) return;
    if (phase_ == Phase::kAfterValue && depth_ == d0_) {
      // A ',' or ':' lost between two tokens; after a name in free text,
      // what follows up to a ',' is that text's own ("token = abc").
      if (!separated_ && !freeText_) unclear_ = true;
      pending_ = true;
      pendBegin_ = pendEnd_ = string ? ch.end : ch.begin;
      pendName_ = false;
      pendComment_ = false;
      watched_ = true;
    }
    if (depth_ == d0_) separated_ = false;
  }

  void Content(const Char& ch) {
    if (!pending_) return;
    pendEnd_ = ch.end;
    if (pendName_ && !(IsAlnum(ch.c) || ch.c == '_' || ch.c == '-' || ch.c == '.'))
      pendPlain_ = false;
  }

  void EndToken(bool comment, bool dirty) {
    if (!active_) return;
    if (dirty) unclear_ = true;
    if (watched_) {
      watched_ = false;
      if (comment || pendComment_) {
        Decide(false);
        separated_ = true;  // a comment stands between things
        freeText_ = false;
      } else {
        phase_ = Phase::kAwaitColon;
      }
    } else if (phase_ == Phase::kBeforeValue && (depth_ == d0_ || depth_ == valueDepth_) &&
               !comment) {
      phase_ = Phase::kAfterValue;
      separated_ = false;
    }
  }

  void Open(char c) {
    if (active_ && phase_ == Phase::kAwaitColon) Decide(false);
    if (active_ && depth_ == d0_) {
      if (phase_ == Phase::kAfterValue && !separated_ && !freeText_) unclear_ = true;
      separated_ = false;
    }
    if (depth_ < kDeepest) curly_[depth_] = c == '{';
    ++depth_;
  }

  void Close(char c) {
    if (active_ && phase_ == Phase::kAwaitColon) Decide(false);
    const bool mismatch = depth_ == 0 || (depth_ <= kDeepest && curly_[depth_ - 1] != (c == '}'));
    const size_t before = depth_;
    if (depth_ > 0) --depth_;
    if (!active_) return;
    if (mismatch) unclear_ = true;
    // The holder of the last name closing before its value came (that name
    // may stand deeper than the reach's first one).
    if (before <= valueDepth_ && (phase_ == Phase::kBeforeValue || phase_ == Phase::kOwn))
      unclear_ = true;
    if (before <= d0_) {
      EndReach();
    } else if ((before == d0_ + 1 || before == valueDepth_ + 1) && phase_ == Phase::kBeforeValue) {
      phase_ = Phase::kAfterValue;
      separated_ = false;
    }
  }

  void Punctuation(char c) {
    if (!active_) return;
    if (phase_ == Phase::kAwaitColon) {
      Decide(c == ':');
      separated_ = active_;
      freeText_ = freeText_ && c != ',';
      return;
    }
    // A ',' or a second ':' before the value, the last name's (that name
    // may stand deeper than the reach's first one) as the first's.
    if (phase_ == Phase::kBeforeValue && (depth_ == d0_ || depth_ == valueDepth_)) unclear_ = true;
    if (depth_ != d0_) return;
    if (c == ':' && phase_ == Phase::kAfterValue) unclear_ = true;   // a ':' after a value
    separated_ = true;
    freeText_ = false;
  }

  // One character: the structure first, so what it decides (a token that
  // awaits its decision, a reach that ended) holds for a run it begins.
  void Step(const Char& ch) {
    Lex(ch);
    RunStep(ch);
  }

  // The lexer: one character.
  void Lex(const Char& ch) {
    const char c = ch.c;
    switch (mode_) {
      case Mode::kString:
        if (c == quote_ && ch.escaped == quoteEscaped_) {
          mode_ = Mode::kCode;
          // A name's text that closes before the value after the name's
          // ':' ends ("token:", "token:\"abc", "token: ]5") may have lost a
          // quote or its escaping: the value may well stand after it.
          EndToken(false, pending_ && pendName_ &&
                              (innerLost_ || (innerColon_ && inner_ != Inner::kDone)));
          innerLost_ = false;
        } else if ((c == quote_ && !ch.escaped) || ((c == '\n' || c == '\r') && !ch.escaped)) {
          mode_ = Mode::kCode;  // a lost quote: the text ends at the line's end
          EndToken(false, true);
        } else {
          if (innerColon_ && !quoteEscaped_) InnerValue(ch);
          innerColon_ = innerColon_ || c == ':';
          Content(ch);
        }
        return;
      case Mode::kBlockComment:
        Content(ch);
        if (star_ && c == '/') {
          mode_ = Mode::kCode;
          EndToken(true, CommentLostValue());
        } else {
          CommentChar(ch);
        }
        star_ = c == '*';
        return;
      case Mode::kLineComment:
        if ((c == '\n' || c == '\r') && !ch.escaped) {
          mode_ = Mode::kCode;
          EndToken(true, CommentLostValue());
        } else {
          CommentChar(ch);
          Content(ch);
        }
        return;
      case Mode::kCode: break;
    }
    if (word_) {
      if (IsValueChar(ch.cp)) {
        if (wordIsSlash_ && (c == '*' || c == '/')) {
          // A comment, not a word: what the word began is undone.
          word_ = false;
          mode_ = c == '*' ? Mode::kBlockComment : Mode::kLineComment;
          star_ = false;
          textNamed_ = false;
          innerLost_ = false;
          if (pending_ && !pendName_) {
            pending_ = false;
            watched_ = false;
          }
          run_.mask = RunMasked();
          return;
        }
        wordIsSlash_ = false;
        Content(ch);
        return;
      }
      word_ = false;
      EndToken(false, false);
      // A quote right after a name's bare word tells of a lost one before
      // it ("token":): the text it opens may well be no text.
      if ((c == '"' || c == '\'') && active_ && phase_ == Phase::kAwaitColon && pendName_)
        unclear_ = true;
    }
    switch (c) {
      case '"':
      case '\'':
        BeginToken(ch, true);
        innerLost_ = false;
        textNamed_ = false;
        mode_ = Mode::kString;
        quote_ = c;
        quoteEscaped_ = ch.escaped;
        return;
      case '{':
      case '[': Open(c); return;
      case '}':
      case ']': Close(c); return;
      case ',':
      case ':': Punctuation(c); return;
      default: break;
    }
    if (IsValueChar(ch.cp)) {
      BeginToken(ch, false);
      word_ = true;
      wordIsSlash_ = c == '/';
      Content(ch);
    } else if (active_ && phase_ == Phase::kAwaitColon && pendName_ &&
               !secretnames::IsBlank(ch.cp) && ch.cp != ' ') {
      // A control character between a name's word and what follows it is
      // damage: whether a ':' after it makes the word a member name is
      // unclear.
      unclear_ = true;
    }
  }

  // ---- runs of value characters: what is masked one by one -----------------

  bool RunMasked() const { return (active_ && !pending_) || (floorOn_ && read_ < floorTo_); }

  void RunStep(const Char& ch) {
    if (floorOn_ && read_ >= floorTo_) floorOn_ = false;
    if (IsValueChar(ch.cp)) {
      if (!run_.open) {
        run_.open = true;
        run_.begin = ch.begin;
        run_.length = 0;
        run_.text.clear();
        run_.mask = RunMasked();
        stopNext_ = false;
      }
      run_.end = ch.end;
      if (run_.text.size() <= kLongestMemberName) run_.text += ch.c ? ch.c : '\x01';
      ++run_.length;
      return;
    }
    CloseRun();
    if (stopNext_ && ch.c == ':') {
      // Where the damage left the structure unclear, a member name the app
      // writes ends the reach too, as today's did.
      floorTo_ = std::min(floorTo_, read_);
      if (active_ && unclear_) {
        if (pending_) Mask(pendBegin_, lastRunBegin_);  // up to that name, as the fallback would
        EndReach();
      }
      stopNext_ = false;
    } else {
      stopNext_ = stopNext_ && (ch.c == '"' || ch.c == '\'' || secretnames::IsBlank(ch.cp));
    }
  }

  void CloseRun() {
    if (!run_.open) return;
    run_.open = false;
    const bool whole = run_.length == run_.text.size();
    lastRunKept_ = whole && KeptNearAName(run_.text);
    lastRunBegin_ = run_.begin;
    lastRunEnd_ = run_.end;
    if (run_.mask && !lastRunKept_) Mask(run_.begin, run_.end);
    stopNext_ = whole && EndsTheReach(run_.text);
  }

  static constexpr size_t kLongestMemberName = 32;

  std::string_view t_;
  MaskSet& masks_;
  secretnames::Matcher asRead_, asBytes_;
  size_t fedTo_ = 0;  // bytes given to `asBytes_`
  size_t read_ = 0;   // characters read so far

  // The lexer.
  Mode mode_ = Mode::kCode;
  char quote_ = '"';
  bool quoteEscaped_ = false;
  // In a text, after the last name's first ':': whether one came, and how
  // far the value after it is read (done: it ends within the text).
  enum class Inner { kBefore, kSlash, kText, kBrackets, kDone, kLost };
  bool innerColon_ = false;
  Inner inner_ = Inner::kBefore;
  char innerQuote_ = 0;  // the quote awaited (in a text, or in brackets)
  bool innerEscaped_ = false;
  size_t innerDepth_ = 0;
  uint64_t innerCurly_ = 0;  // the innermost brackets' kinds
  bool word_ = false, wordIsSlash_ = false, star_ = false;
  size_t depth_ = 0;
  std::bitset<kDeepest> curly_;  // the kind of each open bracket

  // The reach after the last name.
  bool active_ = false;
  size_t d0_ = 0;  // the depth the name stands at
  size_t valueDepth_ = 0;  // the depth the last name stands at
  bool textNamed_ = false;  // a name stands in the text or comment now read
  bool innerLost_ = false;  // in this text or comment, an earlier name's value did not end
  Phase phase_ = Phase::kOwn;
  bool unclear_ = false;    // the damage leaves it unclear where the value ends
  bool separated_ = false;  // a ',' or ':' since the last token at the name's depth
  bool freeText_ = false;   // the name stood in free text, and no ',' or ':' since
  bool watched_ = false;    // the open token is the name's own or may be a member name
  bool pending_ = false;    // [pendBegin_, pendEnd_) awaits the decision
  size_t pendBegin_ = 0, pendEnd_ = 0;
  bool pendName_ = false;     // the token holds a name
  bool pendPlain_ = true;     // and holds only letters, digits and _-. after it
  bool pendComment_ = false;  // the token is a comment
  // Today's reach, where the damage leaves the value's end unclear.
  size_t floorTo_ = 0;
  bool floorOn_ = false;
  bool floorOwed_ = false;  // an earlier name of this reach left its value's end unclear
  bool stopNext_ = false;  // a member name the app writes ends it, if a ':' follows

  struct {
    bool open = false, mask = false;
    size_t begin = 0, end = 0, length = 0;
    std::string text;  // its first characters
  } run_;
  bool lastRunKept_ = false;
  size_t lastRunBegin_ = 0, lastRunEnd_ = 0;
};

void NearNameMasks(std::string_view t, MaskSet& masks) { NearNames(t, masks).Run(); }

// ---- the token's own shape ------------------------------------------------
//
// Whatever the damage did around a token, the token itself still looks like
// one: a long run of letters, digits and -_.+/=~% (the percent sign for a
// token percent-encoded in a URL, which would otherwise fall apart into
// short pieces). Such a run is masked
// wherever it stands, also when its characters are written as \u escapes or
// with NUL bytes between them (a file saved as UTF-16, either byte order).

bool IsHexDigit(char c) { return HexDigit(c) >= 0; }

// Closes runs and collects the ones to mask: a run of kTokenShapeRun or
// more that looks like a secret (secretshape::LooksRandom), read as its
// characters stand; a member name of the save file and the protected
// form's fixed head stay whatever they look like.
class RunCollector {
 public:
  explicit RunCollector(MaskSet& masks) : masks_(masks) {}
  void Add(char c, size_t begin, size_t end) {
    if (text_.empty()) begin_ = begin;
    end_ = end;
    text_ += c;
  }
  void Break() {
    if (text_.size() >= kTokenShapeRun && !IsSaveFileMemberName(text_) &&
        text_ != kMark.substr(0, kMark.find(':')) && secretshape::LooksRandom(text_))
      masks_.push_back({begin_, end_});
    text_.clear();
  }

 private:
  MaskSet& masks_;
  size_t begin_ = 0, end_ = 0;
  std::string text_;  // the run as read; its memory is kept for the next
};

// Runs of the text as its bytes stand (NUL bytes passed over): this also
// finds a token whose neighbour is an escape of another character, as in
// "\u0022<token>".
void MaskPlainRuns(std::string_view t, Ranges& masks) {
  RunCollector run(masks);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\0') continue;
    if (IsTokenShapeChar(t[i]))
      run.Add(t[i], i, i + 1);
    else
      run.Break();
  }
  run.Break();
}

// Runs of the text read with \uXXXX (any ASCII character) and \/ escapes
// decoded, NUL bytes passed over, also inside an escape; an escaped NUL is
// passed over like a raw one. A backslash reads ahead at most five bytes
// that are not NUL, so any NUL byte is read by a handful of backslashes at
// most, however long its run.
void MaskDecodedRuns(std::string_view t, Ranges& masks) {
  RunCollector run(masks);
  // Index of the first byte at or after `i` that is not NUL.
  auto skipNul = [&](size_t i) {
    while (i < t.size() && t[i] == '\0') ++i;
    return i;
  };
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '\0') {
      ++i;
      continue;
    }
    if (t[i] == '\\') {
      size_t k = skipNul(i + 1);
      if (k < t.size() && t[k] == '/') {
        run.Add('/', i, k + 1);
        i = k + 1;
        continue;
      }
      if (k < t.size() && t[k] == 'u') {
        int v = 0;
        bool hex = true;
        for (int n = 0; n < 4 && hex; ++n) {
          k = skipNul(k + 1);
          hex = k < t.size() && IsHexDigit(t[k]);
          if (hex) v = v * 16 + HexDigit(t[k]);
        }
        if (hex) {
          if (v != 0) {
            if (v < 0x80 && IsTokenShapeChar(static_cast<char>(v)))
              run.Add(static_cast<char>(v), i, k + 1);
            else
              run.Break();
          }
          i = k + 1;
          continue;
        }
      }
    }
    if (IsTokenShapeChar(t[i]))
      run.Add(t[i], i, i + 1);
    else
      run.Break();
    ++i;
  }
  run.Break();
}

}  // namespace

bool IsTokenShapeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '+' || c == '/' || c == '=' || c == '~' || c == '%';
}

bool IsSaveFileMemberName(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "app_system",        "plugin_saves",
      "access_token",      "appearance_mode",
      "app_window_size",   "current_access_token",
      "servicehost",       "upload_interval",
      "upload_retry_time", "upload_target_instance_id",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

namespace {

// The protected form's payload: what follows its fixed head up to the next
// character that is no token character, whatever it looks like.
void MaskProtectedPayloads(std::string_view t, MaskSet& masks) {
  for (size_t at = t.find(kMark); at != std::string_view::npos; at = t.find(kMark, at + 1)) {
    const size_t b = at + kMark.size();
    size_t e = b;
    while (e < t.size() && IsTokenShapeChar(t[e])) ++e;
    if (e > b) masks.push_back({b, e});
  }
}

// Where `text` has a run that looks like a secret (both readings) or a
// protected payload.
void ShapeMasks(std::string_view text, MaskSet& masks) {
  MaskProtectedPayloads(text, masks);
  MaskPlainRuns(text, masks);
  MaskDecodedRuns(text, masks);
}

// `text` with every long run masked by its shape (both readings).
std::string MaskShapes(std::string text) {
  MaskSet masks(text.size());
  ShapeMasks(text, masks);
  if (masks.empty()) return text;
  return masks.Apply(text);
}

}  // namespace

namespace {

// What stands after a name (a token shorter than a long run still goes
// with the name before it), the long runs and the secret parts of web
// addresses, all read on the text as it stands, so masking after a name
// never lets a run through by cutting it short; then the runs once more
// over the result, so nothing the masks left can form a run either. One set
// of masks, a bit a byte.
std::string Redact(std::string_view text, bool wholeAddress) {
  MaskSet masks(text.size());
  NearNameMasks(text, masks);
  ShapeMasks(text, masks);
  addressparts::ForEachSecret(text, wholeAddress,
                              [&](size_t b, size_t e) { masks.push_back({b, e}); });
  return MaskShapes(masks.Apply(text));
}

}  // namespace

std::string RedactTokens(std::string_view text) { return Redact(text, false); }

std::string RedactAddressForLog(std::string_view address) {
  return MaskShapes(logline::LogFileText(Redact(address, true)));
}

std::string RedactTokensForLog(std::string_view text) {
  // Writing a control byte as an escape can cut a member name that NUL
  // bytes ran through ("curr\0ent_access_token") into a piece that is no
  // longer a name but still a long run: the runs are looked at once more
  // as the log file will hold them.
  return MaskShapes(logline::LogFileText(RedactTokens(text)));
}

namespace {

// Bytes of `text`'s beginning whose log form (logline::LogFileText) is at
// most `limit` long, ending at a whole UTF-8 character.
size_t PrefixWithLogFormWithin(std::string_view text, size_t limit) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t bytes = 1, written = 1;
    if (c < 0x20 ? !(c == '\t' || c == '\n' || c == '\r') : c == 0x7F) {
      written = 6;  // \x{hh}
    } else if (c >= 0x80) {
      bytes = std::max<size_t>(util::Utf8SequenceLength(text, i), 1);
      written = bytes == 1 || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
                    ? 6  // \x{hh} for a broken byte, \u{hh} for a C1 control
                    : bytes;
    }
    if (used + written > limit) break;
    used += written;
    i += bytes;
  }
  return i;
}

// `end` moved back out of a run of token characters and of the backslashes
// and NUL bytes that can spell one (escapes, UTF-16); NUL bytes alone are
// no run.
size_t BeforeTheRun(std::string_view text, size_t end) {
  if (end >= text.size()) return text.size();
  size_t begin = end;
  bool run = false;
  while (begin > 0 && (IsTokenShapeChar(text[begin - 1]) || text[begin - 1] == '\\' ||
                       text[begin - 1] == '\0')) {
    run = run || text[begin - 1] != '\0';
    --begin;
  }
  return run ? begin : end;
}

}  // namespace

std::vector<std::string> DumpForLog(std::string_view text) {
  const size_t limit = std::min(kDumpBytes, text.size() + kDumpSlack);
  size_t shown = BeforeTheRun(text, PrefixWithLogFormWithin(text, limit));
  std::string dump = RedactTokensForLog(text.substr(0, shown));
  // Masks can make a text longer too ("1" becomes "***"): then a shorter
  // beginning, in proportion, until it fits (a mask at most triples a byte
  // and an escape makes it six, so this ends within a few rounds).
  while (dump.size() > limit) {
    size_t fewer = std::min(shown - 1, static_cast<size_t>(static_cast<double>(shown) * 0.9 *
                                                           static_cast<double>(limit) /
                                                           static_cast<double>(dump.size())));
    while (fewer > 0 && (static_cast<unsigned char>(text[fewer]) & 0xC0) == 0x80) --fewer;
    shown = BeforeTheRun(text, fewer);
    dump = RedactTokensForLog(text.substr(0, shown));
  }
  std::vector<std::string> lines;
  lines.push_back(std::move(dump));
  if (shown < text.size())
    lines.push_back("========== dump cut: the last " + std::to_string(text.size() - shown) +
                    " of " + std::to_string(text.size()) +
                    " bytes are left out; the whole file is in its .damaged-* copy ==========");
  return lines;
}

}  // namespace quenby::tokenprotect
