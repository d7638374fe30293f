#include "core/file/mask/secretnames.h"

#include <string_view>

namespace quenby::secretnames {
namespace {

struct Pattern {
  // Up to three words; empty ones are unused.
  std::u32string_view words[3];
  bool beginsAWord;  // the word rule at its start
  bool endsAWord;    // the word rule at its end
};

// Folded letters only: lower-case ASCII, katakana as they stand.
constexpr Pattern kPatterns[] = {
    {{U"access", U"token"}, false, false},
    {{U"refresh", U"token"}, false, true},
    {{U"password"}, false, false},
    {{U"passwd"}, false, false},
    {{U"secret"}, false, true},
    {{U"api", U"key"}, true, true},
    {{U"stream", U"key"}, true, true},
    {{U"private", U"key"}, false, true},
    {{U"token"}, false, true},
    {{U"authorization"}, false, false},
    {{U"bearer"}, true, true},
    {{U"アクセス", U"トークン"}, false, false},
    {{U"パスワード"}, false, false},
    // The same in half-width katakana (code page 932 files).
    {{U"ｱｸｾｽ", U"ﾄｰｸﾝ"}, false, false},
    {{U"ﾊﾟｽﾜｰﾄﾞ"}, false, false},
};

enum class Kind { kLetter, kSep, kOther };

struct Folded {
  Kind kind;
  char32_t c = 0;
  bool upper = false;
};

Folded Fold(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return {Kind::kLetter, cp};
  if (cp >= 'A' && cp <= 'Z') return {Kind::kLetter, cp - 'A' + 'a', true};
  if (cp >= 0xFF41 && cp <= 0xFF5A) return {Kind::kLetter, cp - 0xFF41 + 'a'};
  if (cp >= 0xFF21 && cp <= 0xFF3A) return {Kind::kLetter, cp - 0xFF21 + 'a', true};
  if (cp == '_' || cp == '-' || cp == '.' || cp == 0xFF3F || cp == 0xFF0D || cp == 0xFF0E ||
      cp == 0x30FB || cp == 0x00B7 || cp == 0xFF65 || IsBlank(cp))
    return {Kind::kSep};
  if ((cp >= 0x30A1 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9F))
    return {Kind::kLetter, cp};
  return {Kind::kOther};
}

}  // namespace

bool IsBlank(char32_t cp) {
  return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

Matcher::Found Matcher::Feed(char32_t cp) {
  Found found;
  const Folded f = Fold(cp);
  const bool letter = f.kind == Kind::kLetter;
  // The word rule for a name found before: what follows it decides.
  if (waiting_ != 0) {
    const bool ascii = letter && f.c < 0x80;
    if (!ascii) {
      found.before = true;
      waiting_ = 0;
    } else if (f.upper && !waitingUpper_) {
      found.before = true;  // another word begins (camelCase)
      waiting_ = 0;
    } else if (waiting_ == 1 && f.c == 's' && f.upper == waitingUpper_) {
      waiting_ = 2;  // a plural, if the word ends here
    } else {
      waiting_ = 0;  // the name is the beginning of a longer word
    }
  }
  if (!letter) {
    gap_ = true;
    gapIsSep_ = gapIsSep_ && f.kind == Kind::kSep;
    return found;
  }
  last_[count_ % kKeep] = {f.c, f.upper, gap_, gapIsSep_};
  ++count_;
  gap_ = false;
  gapIsSep_ = true;
  for (const Pattern& p : kPatterns) {
    size_t length = 0;
    for (auto w : p.words) length += w.size();
    if (length > count_) continue;
    const size_t first = count_ - length;  // index of the name's first letter
    bool match = true;
    size_t i = 0;
    for (size_t w = 0; w < 3 && match && !p.words[w].empty(); ++w)
      for (size_t k = 0; k < p.words[w].size() && match; ++k, ++i) {
        const Letter& l = last_[(first + i) % kKeep];
        match = l.c == p.words[w][k] && (i == 0 || !l.gap || (k == 0 && l.gapIsSep));
      }
    if (!match) continue;
    if (p.beginsAWord) {
      const Letter& l = last_[first % kKeep];
      const bool begins = first == 0 || l.gap || (l.upper && !last_[(first - 1) % kKeep].upper);
      if (!begins) continue;
    }
    if (p.endsAWord) {
      if (!found.here) {
        waiting_ = 1;
        waitingUpper_ = f.upper;
      }
    } else {
      found.here = true;
      waiting_ = 0;
    }
  }
  return found;
}

bool Matcher::Finish() {
  const bool found = waiting_ != 0;
  waiting_ = 0;
  return found;
}

}  // namespace quenby::secretnames
