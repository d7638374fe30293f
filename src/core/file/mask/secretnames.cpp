#include "core/file/mask/secretnames.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace quenby::secretnames {
namespace {

struct NameFold {
  char32_t cp;
  uint16_t first;
  uint8_t count;
};
struct KanaVoicing {
  char32_t base, mark, composed;
};
#include "core/file/mask/namefolds.inc"

// Kana and ideographs, most of a Japanese text, and U+FFFD (what the
// bytes' reading feeds for each byte beyond ASCII) have no entry: they are
// read as they stand without a search.
constexpr bool NoFoldIn(char32_t from, char32_t to) {
  for (const NameFold& f : kNameFolds)
    if (f.cp >= from && f.cp < to) return false;
  return true;
}
constexpr bool AsItStands(char32_t cp) {
  return (cp >= 0x3041 && cp < 0x309B) || (cp >= 0x30A1 && cp < 0x30FF) ||
         (cp >= 0x3400 && cp < 0xA000) || cp == 0xFFFD;
}
static_assert(NoFoldIn(0x3041, 0x309B) && NoFoldIn(0x30A1, 0x30FF) && NoFoldIn(0x3400, 0xA000) &&
              NoFoldIn(0xFFFD, 0xFFFE));

// `cp` in its compatibility form (NFKC), as far as a name's spelling goes.
std::u32string_view CompatibilityForm(const char32_t& cp) {
  if (cp < 0x80 || AsItStands(cp)) return {&cp, 1};
  const auto* at = std::lower_bound(std::begin(kNameFolds), std::end(kNameFolds), cp,
                                    [](const NameFold& f, char32_t c) { return f.cp < c; });
  if (at == std::end(kNameFolds) || at->cp != cp) return {&cp, 1};
  return {kFoldPool + at->first, at->count};
}

// The katakana `base` with a voiced or semi-voiced `mark` as one letter, or 0.
char32_t Voiced(char32_t base, char32_t mark) {
  for (const KanaVoicing& v : kKanaVoicings)
    if (v.base == base && v.mark == mark) return v.composed;
  return 0;
}

struct Pattern {
  // Up to three words; empty ones are unused.
  std::u32string_view words[3];
  bool beginsAWord;  // the word rule at its start
  bool endsAWord;    // the word rule at its end
};

// Folded letters only: lower-case ASCII, katakana composed (NFKC).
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
};

// Each name's length in letters and its last letter: a name is looked at
// only when the letter just fed ends it.
struct PatternEnd {
  size_t length = 0;
  char32_t last = 0;
};
constexpr PatternEnd EndOf(const Pattern& p) {
  PatternEnd end;
  for (size_t k = 0; k < 3; ++k)
    if (!p.words[k].empty()) {
      end.length += p.words[k].size();
      end.last = p.words[k][p.words[k].size() - 1];
    }
  return end;
}
constexpr PatternEnd kPatternEnds[] = {
    EndOf(kPatterns[0]),  EndOf(kPatterns[1]), EndOf(kPatterns[2]),  EndOf(kPatterns[3]),
    EndOf(kPatterns[4]),  EndOf(kPatterns[5]), EndOf(kPatterns[6]),  EndOf(kPatterns[7]),
    EndOf(kPatterns[8]),  EndOf(kPatterns[9]), EndOf(kPatterns[10]), EndOf(kPatterns[11]),
    EndOf(kPatterns[12]),
};
static_assert(std::size(kPatternEnds) == std::size(kPatterns));

// Most letters end no name: they are turned away with one look.
constexpr std::array<bool, 128> kEndsAName = [] {
  std::array<bool, 128> ends{};
  for (const PatternEnd& e : kPatternEnds)
    if (e.last < 128) ends[e.last] = true;
  return ends;
}();

enum class Kind { kLetter, kSep, kOther };

struct Folded {
  Kind kind;
  char32_t c = 0;
  bool upper = false;
};

Folded Fold(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return {Kind::kLetter, cp};
  if (cp >= 'A' && cp <= 'Z') return {Kind::kLetter, cp - 'A' + 'a', true};
  if (cp == '_' || cp == '-' || cp == '.' || cp == 0x30FB || cp == 0x00B7 || IsBlank(cp))
    return {Kind::kSep};
  if (cp >= 0x30A1 && cp <= 0x30FF) return {Kind::kLetter, cp};
  return {Kind::kOther};
}

}  // namespace

bool IsBlank(char32_t cp) {
  return cp == ' ' || (cp >= '\t' && cp <= '\r') || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

Matcher::Found Matcher::Feed(char32_t cp) {
  if (cp < 0x80) return FeedFolded(cp);  // its own form
  // A character whose compatibility form is several (a ligature, a squared
  // word) is read as those; a name that ends within them ends with it.
  Found found;
  bool first = true;
  for (char32_t c : CompatibilityForm(cp)) {
    const Found f = FeedFolded(c);
    found.here = found.here || f.here || (f.before && !first);
    found.before = found.before || (f.before && first);
    first = false;
  }
  return found;
}

Matcher::Found Matcher::FeedFolded(char32_t cp) {
  Found found;
  // A voiced or semi-voiced mark right after a katakana (decomposed or
  // half-width spellings) makes one letter with it. No name ends with a
  // katakana that takes a mark, so nothing found before it is undone.
  if ((cp == 0x3099 || cp == 0x309A) && count_ > 0 && !gap_) {
    Letter& l = last_[(count_ - 1) % kKeep];
    if (const char32_t v = Voiced(l.c, cp)) {
      l.c = v;
      MatchLast(found, false);
      return found;
    }
  }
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
  MatchLast(found, f.upper);
  return found;
}

// The names that end with the last letter.
void Matcher::MatchLast(Found& found, bool upper) {
  const char32_t lastLetter = last_[(count_ - 1) % kKeep].c;
  if (lastLetter < 128 && !kEndsAName[lastLetter]) return;
  for (size_t n = 0; n < std::size(kPatterns); ++n) {
    const Pattern& p = kPatterns[n];
    const size_t length = kPatternEnds[n].length;
    if (kPatternEnds[n].last != lastLetter || length > count_) continue;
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
        waitingUpper_ = upper;
      }
    } else {
      found.here = true;
      waiting_ = 0;
    }
  }
}

bool Matcher::Finish() {
  const bool found = waiting_ != 0;
  waiting_ = 0;
  return found;
}

}  // namespace quenby::secretnames
