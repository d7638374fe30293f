#include "core/file/secretshape.h"

#include <cstddef>
#include <cstdint>

namespace quenby::secretshape {
namespace {

constexpr int8_t kTrigrams[] = {
#include "core/file/lettertrigrams.inc"
};
constexpr int kEdge = 26;
// Scores in eighths of a nat (see lettertrigrams.inc).
constexpr int kGibberishPiece = 6;    // letters: a piece this long is judged on its own
constexpr int kGibberishScore = -8;   // per letter: below it such a piece is no word
constexpr int kRareFloor = -24;       // a trigram words hardly use...
constexpr int kRareMost = 1;          // ...stands at most once in such a piece
constexpr int kSingleCost = 24;       // a lone letter
constexpr int kChangeCost = 16;       // a change between letters and digits
constexpr int kSeparatorBonus = 24;   // a word of 3+ letters that a separator ends
constexpr int kRunScore = 4;          // per letter: the run's words need this much

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(char c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }

int Letter(char c) { return IsUpper(c) ? c - 'A' : c - 'a'; }

int Weight(int a, int b, int c) { return kTrigrams[(a * 27 + b) * 27 + c]; }

// Whether a segment of 16 or more is a hex string (rule 1).
bool IsHexSegment(std::string_view s) {
  bool lower = true, upper = true, letter = false;
  size_t same = 0, longestSame = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    lower = lower && (IsDigit(c) || (c >= 'a' && c <= 'f'));
    upper = upper && (IsDigit(c) || (c >= 'A' && c <= 'F'));
    letter = letter || IsLetter(c);
    same = i > 0 && s[i - 1] == c ? same + 1 : 1;
    if (same > longestSame) longestSame = same;
  }
  if (!lower && !upper) return false;
  return letter || longestSame < 6;
}

int WordScore(std::string_view piece, int* rare = nullptr) {
  int a = kEdge, b = kEdge, score = 0;
  auto add = [&](int w) {
    score += w;
    if (rare && w < kRareFloor) ++*rare;
  };
  for (char ch : piece) {
    const int c = Letter(ch);
    add(Weight(a, b, c));
    a = b;
    b = c;
  }
  // How a word ends is left out: a piece ends where a separator or a
  // capital says so, and short words would pay for it most.
  if (rare && Weight(a, b, kEdge) < kRareFloor) ++*rare;
  return score;
}

// What the pieces of one segment tell (rules 2 to 4).
struct Tally {
  long score = 0;  // eighths of a nat
  size_t letters = 0;
  bool random = false;
};

void TallySegment(std::string_view s, Tally& tally) {
  if (s.size() >= 16 && IsHexSegment(s)) {
    tally.random = true;
    return;
  }
  size_t changes = 0;
  for (size_t i = 1; i < s.size(); ++i) changes += IsDigit(s[i]) != IsDigit(s[i - 1]);
  if (changes >= 4) {
    tally.random = true;
    return;
  }
  tally.score -= static_cast<long>(changes) * kChangeCost;
  for (size_t b = 0; b < s.size();) {
    if (IsDigit(s[b])) {
      ++b;
      continue;
    }
    // A piece of letters: lower-case letters after at most one capital, or
    // capitals up to the one that begins a capitalised word.
    size_t e = b + 1;
    if (IsUpper(s[b]) && e < s.size() && IsUpper(s[e])) {
      while (e < s.size() && IsUpper(s[e])) ++e;
      if (e < s.size() && IsLower(s[e])) --e;
    } else {
      while (e < s.size() && IsLower(s[e])) ++e;
    }
    const std::string_view piece = s.substr(b, e - b);
    int rare = 0;
    const int score = piece.size() == 1 ? -kSingleCost : WordScore(piece, &rare);
    if (piece.size() >= static_cast<size_t>(kGibberishPiece) && rare > kRareMost) {
      tally.random = true;
      return;
    }
    if (piece.size() >= static_cast<size_t>(kGibberishPiece) && score < kGibberishScore * static_cast<int>(piece.size())) {
      tally.random = true;
      return;
    }
    tally.letters += piece.size();
    tally.score += score;
    b = e;
  }
}

}  // namespace

bool IsWord(std::string_view piece) { return piece.size() >= 2 && WordScore(piece) >= 0; }

bool LooksRandom(std::string_view run) {
  Tally tally;
  for (size_t b = 0; b < run.size();) {
    if (!IsAlnum(run[b])) {
      ++b;
      continue;
    }
    size_t e = b;
    while (e < run.size() && IsAlnum(run[e])) ++e;
    const size_t before = tally.letters;
    TallySegment(run.substr(b, e - b), tally);
    // A word that a separator ends is as likely in words as the separator is
    // in random text.
    if (e < run.size() && tally.letters - before >= 3) tally.score += kSeparatorBonus;
    if (tally.random) return true;
    b = e;
  }
  return tally.score < kRunScore * static_cast<long>(tally.letters);
}

}  // namespace quenby::secretshape
