#include "core/file/mask/secretshape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace quenby::secretshape {
namespace {

// How much more often English words (lettertrigrams.inc) and Japanese in
// Latin letters (romajitrigrams.inc) take each letter after two others
// than random letters do, in eighths of a nat; symbol 26 is a word's edge.
constexpr int8_t kEnglish[] = {
#include "core/file/mask/lettertrigrams.inc"
};
constexpr int8_t kRomaji[] = {
#include "core/file/mask/romajitrigrams.inc"
};
static_assert(std::size(kEnglish) == 27 * 27 * 27 && std::size(kRomaji) == 27 * 27 * 27);
constexpr int kEdge = 26;

// The common words of English and those of names, paths and addresses that
// English spelling does not explain (abbreviations, file endings, names of
// this app's world): kLongestCommonWord, kCommonWordsAt, kCommonWordsText.
#include "core/file/mask/commonwords.inc"

// The lookup bisects the words of a length: they must stand sorted, each
// once, in lower-case letters.
constexpr bool CommonWordsSorted() {
  if (std::size(kCommonWordsAt) != kLongestCommonWord + 2 ||
      kCommonWordsAt[kLongestCommonWord + 1] != std::size(kCommonWordsText) - 1)
    return false;
  for (size_t n = 1; n <= kLongestCommonWord; ++n) {
    const size_t b = kCommonWordsAt[n], e = kCommonWordsAt[n + 1];
    if (e < b || (e - b) % n != 0) return false;
    for (size_t w = b; w < e; w += n) {
      for (size_t i = 0; i < n; ++i)
        if (kCommonWordsText[w + i] < 'a' || kCommonWordsText[w + i] > 'z') return false;
      if (w == b) continue;
      bool less = false;
      for (size_t i = 0; i < n && !less; ++i) {
        if (kCommonWordsText[w - n + i] > kCommonWordsText[w + i]) return false;
        less = kCommonWordsText[w - n + i] < kCommonWordsText[w + i];
      }
      if (!less) return false;  // the same word twice
    }
  }
  return true;
}
static_assert(CommonWordsSorted(), "commonwords.inc: each length's words sorted, once, a-z");

constexpr double kLn2 = 0.69314718055994531, kLn10 = 2.3025850929940457,
                 kLn26 = 3.2580965380214821, kLn6 = 1.7917594692280550;

// The words' model: the run's pieces of letters are English or Japanese in
// Latin letters, each piece in the language of the one before with the
// share kSameLanguage; an English piece is a common word or spelled as
// English is, a Japanese one a common word (no, to, de, ...) or spelled as
// romaji is, with these shares.
constexpr double kFirstEnglish = 0.6, kSameLanguage = 0.85;
constexpr double kEnglishCommon = 0.6, kRomajiCommon = 0.25;
// A segment is words and numbers, or an id (its letters hex).
constexpr double kIdShare = 1.0 / 16;
// A group of digits of a length dates and times are written in is one of
// them, with this share, or any number.
constexpr double kDateShare = 0.5;

// Letter case in a run of both cases, a letter at a time: the chance of a
// capital after the letter run's start, a small letter, one capital, two or
// more capitals (camelCase, Capitalised words, acronyms as in BGMPlayer).
enum CaseState { kStart, kAfterLower, kAfterCapital, kInCapitals };
constexpr double kCapitalAfter[] = {0.4, 0.1, 0.2, 0.5};

constexpr float kNone = -std::numeric_limits<float>::infinity();

struct Tables {
  // ln P(letter | two before, the word goes on) + ln 26, for both spellings.
  struct Gain {
    float english, romaji;
  };
  std::array<std::array<Gain, 26>, 27 * 27> goOn;
  // ln(1 / words of length n) + n ln 26, kNone for no word.
  std::array<float, kLongestCommonWord + 1> common;
  // Of the common words of each length, the first whose first letter is
  // the letter or after it (26: their count).
  std::array<std::array<uint16_t, 27>, kLongestCommonWord + 1> firstOf;
  // ln P(case | state) + ln 2: each letter's case against a random one.
  std::array<std::array<float, 2>, 4> letterCase;
  // ln(1 + e^-d) at d = (i + 1) / 16: the smaller end of each step, so a sum
  // of chances is never taken larger than it is.
  std::array<float, 256> log1pExp;
  // The shares above, as ln.
  float firstEnglish, firstRomaji, stay, change, englishCommon, englishSpelled, romajiCommon,
      romajiSpelled, words, id;
};

void BuildSpelling(const int8_t* table, float Tables::Gain::*field, Tables& t) {
  for (int ab = 0; ab < 27 * 27; ++ab) {
    double p[27], z = 0;
    for (int c = 0; c < 27; ++c) {
      p[c] = std::exp(table[ab * 27 + c] / 8.0 - (c < kEdge ? kLn26 : 0.0));
      z += p[c];
    }
    const double on = z - p[kEdge];
    for (int c = 0; c < 26; ++c) t.goOn[ab][c].*field = static_cast<float>(std::log(p[c] / on) + kLn26);
  }
}

Tables Build() {
  Tables t{};
  BuildSpelling(kEnglish, &Tables::Gain::english, t);
  BuildSpelling(kRomaji, &Tables::Gain::romaji, t);
  for (size_t n = 0; n <= kLongestCommonWord; ++n) {
    const size_t count = n ? (kCommonWordsAt[n + 1] - kCommonWordsAt[n]) / n : 0;
    t.common[n] = count ? static_cast<float>(std::log(1 / static_cast<double>(count)) +
                                             static_cast<double>(n) * kLn26)
                        : kNone;
  }
  for (size_t n = 1; n <= kLongestCommonWord; ++n) {
    const size_t count = (kCommonWordsAt[n + 1] - kCommonWordsAt[n]) / n;
    size_t w = 0;
    for (int letter = 0; letter <= 26; ++letter) {
      while (w < count && kCommonWordsText[kCommonWordsAt[n] + w * n] - 'a' < letter) ++w;
      t.firstOf[n][letter] = static_cast<uint16_t>(w);
    }
  }
  for (int s = 0; s < 4; ++s) {
    t.letterCase[s][0] = static_cast<float>(std::log(1 - kCapitalAfter[s]) + kLn2);
    t.letterCase[s][1] = static_cast<float>(std::log(kCapitalAfter[s]) + kLn2);
  }
  auto ln = [](double share) { return static_cast<float>(std::log(share)); };
  t.firstEnglish = ln(kFirstEnglish);
  t.firstRomaji = ln(1 - kFirstEnglish);
  t.stay = ln(kSameLanguage);
  t.change = ln(1 - kSameLanguage);
  t.englishCommon = ln(kEnglishCommon);
  t.englishSpelled = ln(1 - kEnglishCommon);
  t.romajiCommon = ln(kRomajiCommon);
  t.romajiSpelled = ln(1 - kRomajiCommon);
  t.words = ln(1 - kIdShare);
  t.id = ln(kIdShare);
  for (size_t i = 0; i < t.log1pExp.size(); ++i)
    t.log1pExp[i] = static_cast<float>(std::log1p(std::exp(-(static_cast<double>(i) + 1) / 16)));
  return t;
}

const Tables& T() {
  static const Tables t = Build();
  return t;
}

// ln(e^a + e^b), never more than it is.
float LogAdd(const Tables& t, float a, float b) {
  if (a < b) std::swap(a, b);
  if (b == kNone) return a;
  const float d = (a - b) * 16;
  return d >= 256 ? a : a + t.log1pExp[static_cast<size_t>(d)];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(char c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsCommonWord(const Tables& t, const char* word, size_t n) {
  if (n == 0 || n > kLongestCommonWord) return false;
  const char* block = kCommonWordsText + kCommonWordsAt[n];
  const int first = word[0] - 'a';
  size_t lo = t.firstOf[n][first], hi = t.firstOf[n][first + 1];
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const char* w = block + mid * n;
    size_t i = 1;
    while (i < n && w[i] == word[i]) ++i;
    if (i == n) return true;
    if (w[i] < word[i])
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

// ln of how much better words explain what was read, in each language the
// last piece was in, than random characters do: the forward sums of the
// words' model over the pieces read so far.
struct Forward {
  explicit Forward(const Tables& t) : english(t.firstEnglish), romaji(t.firstRomaji) {}
  float english, romaji;
  void Add(float gain) {
    english += gain;
    romaji += gain;
  }
};


// A piece of letters read, given its length and their case.
void Piece(const Tables& t, Forward& f, const char* p, size_t n) {
  char lower[kLongestCommonWord];
  float english = 0, romaji = 0;
  int a = kEdge, b = kEdge;
  for (size_t i = 0; i < n; ++i) {
    const int x = (p[i] | 0x20) - 'a';
    const Tables::Gain& g = t.goOn[a * 27 + b][x];
    english += g.english;
    romaji += g.romaji;
    if (i < kLongestCommonWord) lower[i] = static_cast<char>('a' + x);
    a = b;
    b = x;
  }
  english += t.englishSpelled;
  romaji += t.romajiSpelled;
  if (n <= kLongestCommonWord && t.common[n] != kNone && IsCommonWord(t, lower, n)) {
    english = LogAdd(t, english, t.englishCommon + t.common[n]);
    romaji = LogAdd(t, romaji, t.romajiCommon + t.common[n]);
  }
  const float e = LogAdd(t, f.english + t.stay, f.romaji + t.change) + english;
  const float r = LogAdd(t, f.romaji + t.stay, f.english + t.change) + romaji;
  f.english = e;
  f.romaji = r;
}

// Letters [p, p + n), all of one letter run: its pieces and, in a run of
// both cases, their case.
void LetterRun(const Tables& t, Forward& f, const char* p, size_t n, bool bothCases) {
  if (!bothCases) return Piece(t, f, p, n);
  float form = 0;
  CaseState state = kStart;
  size_t piece = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool up = IsUpper(p[i]);
    form += t.letterCase[state][up];
    if (up && state == kAfterLower) {  // camelCase: a word begins at its capital
      Piece(t, f, p + piece, i - piece);
      piece = i;
    } else if (!up && state == kInCapitals) {  // BGMPlayer: the last capital begins a word
      Piece(t, f, p + piece, i - 1 - piece);
      piece = i - 1;
    }
    state = up ? (state == kAfterCapital || state == kInCapitals ? kInCapitals : kAfterCapital)
               : kAfterLower;
  }
  Piece(t, f, p + piece, n - piece);
  f.Add(form);
}

// Dates and times as file names and logs write them, by length: whether
// `d` is one, and how many there are of its kind.
struct DateKind {
  const char* fields;  // Y year 1900-2099 (YY any), M month, D day, h hour, m minute, s second
  double count;
};
constexpr DateKind kDates[] = {
    {"YYYY", 200},           {"MMDD", 12 * 31},          {"hhmm", 24 * 60},
    {"YYMMDD", 100 * 12 * 31}, {"hhmmss", 24 * 60 * 60}, {"YYYYMM", 200 * 12},
    {"YYYYMMDD", 200 * 12 * 31}, {"YYYYMMDDhh", 200 * 12 * 31 * 24.0},
    {"YYYYMMDDhhmm", 200 * 12 * 31 * 24 * 60.0}, {"YYYYMMDDhhmmss", 200 * 12 * 31 * 24 * 3600.0},
};

bool IsDate(const char* d, size_t n, const char* fields) {
  if (std::strlen(fields) != n) return false;
  for (size_t i = 0; i < n; i += 2) {
    const int v = (d[i] - '0') * 10 + (d[i + 1] - '0');
    switch (fields[i]) {
      case 'Y':
        if (n >= 4 && fields[i + 2] == 'Y') {  // a year of four digits
          if (v != 19 && v != 20) return false;
          i += 2;
        }
        break;
      case 'M': if (v < 1 || v > 12) return false; break;
      case 'D': if (v < 1 || v > 31) return false; break;
      case 'h': if (v > 23) return false; break;
      default: if (v > 59) return false; break;
    }
  }
  return true;
}

// ln of how much better a group of digits is explained as a date, a time
// or any number than by random digits.
float Digits(const char* d, size_t n) {
  size_t kinds = 0;
  double chance = 0;
  for (const DateKind& k : kDates) {
    if (std::strlen(k.fields) != n) continue;
    ++kinds;
    if (IsDate(d, n, k.fields)) chance += 1 / k.count;
  }
  if (kinds == 0) return 0;
  return static_cast<float>(std::log(kDateShare * chance / static_cast<double>(kinds) *
                                         std::pow(10.0, static_cast<double>(n)) +
                                     (1 - kDateShare)));
}

// An id whose shape says so (where letters, digits and separators stand)
// is hex (its letters drawn from six, `hex` ln hex over random) or any
// characters of the run's classes, half the time each: so such a segment
// that words do not explain costs at most ln 32 of what the rest of the
// run shows.
float AnyId(const Tables& t, float hex) {
  return LogAdd(t, static_cast<float>(-kLn2) + hex, static_cast<float>(-kLn2));
}

// One segment (letters and digits between separators), read once: the
// words' model goes on over it in `f`.
struct Segment {
  float hex = 0;    // ln hex over random for its letters; kNone if not hex in one case
  bool id = false;  // rules 1 and 2
  bool idShape = false;  // 16 or more, or letters and digits by turns
  bool allHex = true, digit = false;
  size_t letters = 0, longestNumber = 0;
};

Segment Judge(const Tables& t, Forward& f, const char* s, size_t n, bool bothCases) {
  Segment g;
  bool lowerHex = true, upperHex = true;
  size_t same = 0, longestSame = 0, changes = 0;
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    size_t e = i + 1;
    if (IsDigit(c)) {
      while (e < n && IsDigit(s[e])) ++e;
      f.Add(Digits(s + i, e - i));
      g.longestNumber = std::max(g.longestNumber, e - i);
      g.digit = true;
    } else {
      while (e < n && IsLetter(s[e])) ++e;
      LetterRun(t, f, s + i, e - i, bothCases);
      g.letters += e - i;
    }
    if (i > 0) ++changes;
    for (size_t k = i; k < e; ++k) {
      lowerHex = lowerHex && (IsDigit(s[k]) || (s[k] >= 'a' && s[k] <= 'f'));
      upperHex = upperHex && (IsDigit(s[k]) || (s[k] >= 'A' && s[k] <= 'F'));
      g.allHex = g.allHex && IsHex(s[k]);
      same = k > 0 && s[k - 1] == s[k] ? same + 1 : 1;
      longestSame = std::max(longestSame, same);
    }
    i = e;
  }
  // Rule 1: long hex (a float's tail, 30000000000000004, is a number);
  // rule 2: letters and digits by turns.
  g.id = (n >= 16 && (lowerHex || upperHex) && (g.letters > 0 || longestSame < 6)) || changes >= 4;
  g.idShape = n >= 16 || changes >= 4;
  if (lowerHex || upperHex) {
    const double letters = static_cast<double>(g.letters);
    g.hex = static_cast<float>(letters * (kLn26 - kLn6) +
                               (bothCases && g.letters ? letters * kLn2 - kLn2 : 0));
  } else {
    g.hex = kNone;
  }
  return g;
}

float Total(const Tables& t, const Forward& f) { return LogAdd(t, f.english, f.romaji); }

// A UUID's shape at run[b]: 8-4-4-4-12 letters and digits joined by '-',
// nothing of them before or after.
bool UuidAt(std::string_view run, size_t b) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t i = b;
  for (size_t k = 0; k < 5; ++k) {
    if (k > 0) {
      if (i >= run.size() || run[i] != '-') return false;
      ++i;
    }
    for (size_t n = 0; n < kGroups[k]; ++n, ++i)
      if (i >= run.size() || !IsAlnum(run[i])) return false;
  }
  return i == run.size() || !IsAlnum(run[i]);
}

// Everything of `run` judged: what to hide into `out` (when given), and
// whether anything is.
bool RandomPiecesOf(std::string_view run, std::vector<Span>* out, double* score) {
  const Tables& t = T();
  bool lower = false, upper = false;
  for (char c : run) {
    lower = lower || IsLower(c);
    upper = upper || IsUpper(c);
  }
  const bool bothCases = lower && upper;
  Forward f(t);
  size_t letters = 0, longestNumber = 0;
  bool anyId = false;
  auto hide = [&](size_t b, size_t e) {
    anyId = true;
    if (!out) return;
    while (!out->empty() && out->back().begin >= b) out->pop_back();
    if (!out->empty() && out->back().end >= b)
      out->back().end = std::max(out->back().end, e);
    else
      out->push_back({b, e});
  };
  for (size_t b = 0; b < run.size();) {
    if (!IsAlnum(run[b])) {
      ++b;
      continue;
    }
    // A unit: a segment, or the five of a UUID's shape, each words or an id.
    const bool uuid = UuidAt(run, b);
    const Forward before = f;
    float hex = 0;
    bool allHex = true, idShape = uuid, id = false;
    size_t e = b;
    for (size_t k = 0; k < (uuid ? 5u : 1u); ++k) {
      if (k > 0) ++e;  // the '-'
      const size_t sb = e;
      while (e < run.size() && IsAlnum(run[e])) ++e;
      const Segment g = Judge(t, f, run.data() + sb, e - sb, bothCases);
      letters += g.letters;
      longestNumber = std::max(longestNumber, g.longestNumber);
      hex += g.hex;
      allHex = allHex && g.allHex;
      idShape = idShape || g.idShape;
      if (g.id) hide(sb, e);
      // Rule 4: digits and hex letters that hex explains better than words.
      id = id || (!uuid && g.digit && g.letters && g.hex != kNone &&
                  t.id + g.hex > t.words + Total(t, f) - Total(t, before));
    }
    if (uuid && allHex) hide(b, e);
    if (id) hide(b, e);
    if (uuid && hex != kNone) {
      // A UUID is of version 4 half the time: a '4' begins its third
      // group, one of 89ab its fourth.
      const char version = run[b + 14], variant = run[b + 19];
      float v4 = kNone;
      if (version == '4' && (variant == '8' || variant == '9'))
        v4 = hex + static_cast<float>(kLn10 + std::log(5.0));
      else if (version == '4' && std::string_view("abAB").find(variant) != std::string_view::npos)
        v4 = hex + static_cast<float>(kLn10 + std::log(3.0));  // a or b, not one of six
      hex = LogAdd(t, static_cast<float>(-kLn2) + hex, static_cast<float>(-kLn2) + v4);
    }
    const float idGain = t.id + (idShape ? AnyId(t, hex) : hex);
    f.english = LogAdd(t, t.words + f.english, idGain + before.english);
    f.romaji = LogAdd(t, t.words + f.romaji, idGain + before.romaji);
    if (anyId && !out && !score) return true;
    b = e;
  }
  const float total = Total(t, f);
  if (score) *score = total;
  // Dates, times, versions and numbers: only their ids.
  if (letters == 0 || (letters < 3 && longestNumber <= 4)) return anyId;
  if (total >= kWordsOverRandom) return anyId;
  if (out) out->assign(1, {0, run.size()});
  return true;
}

}  // namespace

void RandomPieces(std::string_view run, std::vector<Span>& out) {
  out.clear();
  RandomPiecesOf(run, &out, nullptr);
}

bool LooksRandom(std::string_view run) { return RandomPiecesOf(run, nullptr, nullptr); }

double WordsOverRandom(std::string_view run) {
  double score = 0;
  RandomPiecesOf(run, nullptr, &score);
  return score;
}

}  // namespace quenby::secretshape
