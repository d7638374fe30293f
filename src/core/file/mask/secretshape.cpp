#include "core/file/mask/secretshape.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace quenby::secretshape {
namespace {

constexpr int8_t kTrigrams[] = {
#include "core/file/mask/lettertrigrams.inc"
};
constexpr int kEdge = 26;

// The common words of English and those of names, paths and addresses that
// English spelling does not explain (abbreviations, file endings, names of
// this app's world). Sorted, lower case.
constexpr std::string_view kCommonWords[] = {
#include "core/file/mask/commonwords.inc"
};
constexpr size_t kLongestCommonWord = 32;
// The share of pieces that are common words, in the words' model.
constexpr double kCommonShare = 0.5;

// The words' model, in nats: ln P(c | a b) for the letter or the word's end
// after the two symbols before it, normalised, and the same for a letter
// given that the word goes on.
struct Model {
  std::array<std::array<float, 27>, 27 * 27> next;
  std::array<std::array<float, 26>, 27 * 27> goOn;
  std::array<double, kLongestCommonWord + 1> commonOfLength{};  // ln(share / count)
};

Model Build() {
  static_assert(std::size(kTrigrams) == 27 * 27 * 27);
  Model m{};
  const double ln26 = std::log(26.0);
  for (int ab = 0; ab < 27 * 27; ++ab) {
    double p[27], z = 0;
    for (int c = 0; c < 27; ++c) {
      p[c] = std::exp(kTrigrams[ab * 27 + c] / 8.0 - (c < kEdge ? ln26 : 0.0));
      z += p[c];
    }
    const double on = z - p[kEdge];
    for (int c = 0; c < 27; ++c) m.next[ab][c] = static_cast<float>(std::log(p[c] / z));
    for (int c = 0; c < 26; ++c) m.goOn[ab][c] = static_cast<float>(std::log(p[c] / on));
  }
  size_t count[kLongestCommonWord + 1] = {};
  for (std::string_view w : kCommonWords)
    if (w.size() <= kLongestCommonWord) ++count[w.size()];
  for (size_t n = 0; n <= kLongestCommonWord; ++n)
    m.commonOfLength[n] = count[n] ? std::log(kCommonShare / static_cast<double>(count[n])) : 0;
  return m;
}

const Model& M() {
  static const Model m = Build();
  return m;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsLetter(char c) { return IsUpper(c) || IsLower(c); }
bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }
int Letter(char c) { return IsUpper(c) ? c - 'A' : c - 'a'; }

// Rules 1 and 2 for one segment.
bool RandomSegment(std::string_view s) {
  if (s.size() >= 16) {
    bool lower = true, upper = true, letter = false;
    size_t same = 0, longestSame = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      lower = lower && (IsDigit(c) || (c >= 'a' && c <= 'f'));
      upper = upper && (IsDigit(c) || (c >= 'A' && c <= 'F'));
      letter = letter || IsLetter(c);
      same = i > 0 && s[i - 1] == c ? same + 1 : 1;
      longestSame = std::max(longestSame, same);
    }
    // A float's tail (30000000000000004) is a number, not hex.
    if ((lower || upper) && (letter || longestSame < 6)) return true;
  }
  size_t changes = 0;
  for (size_t i = 1; i < s.size(); ++i) changes += IsDigit(s[i]) != IsDigit(s[i - 1]);
  return changes >= 4;
}

// The words' model over the letters of a run, given where letters stand:
// reads a letter at a time and sums ln P(letter | what came before).
class Words {
 public:
  // `oneCase`: every letter of the run is in one case, so a word's letter
  // case tells nothing and a piece ends only where a letter does not
  // follow.
  explicit Words(bool oneCase) : oneCase_(oneCase) {}

  // `c` is the next letter; `afterLetter` whether a letter stands right
  // before it.
  void Letter(char c, bool afterLetter) {
    const Model& m = M();
    const int x = quenby::secretshape::Letter(c);
    const bool up = IsUpper(c);
    // What the letter's case and the word's bounds cost, and what the
    // letter itself costs given them.
    double form = 0, letter;
    if (oneCase_) {
      if (!afterLetter) StartPiece();
      letter = m.goOn[Ctx()][x];
    } else if (!afterLetter) {
      StartPiece();
      form = std::log(up ? 0.35 : 0.65);
      letter = m.goOn[Ctx()][x];
      state_ = up ? kCap : kLower;
    } else if (state_ == kLower) {
      if (!up) {
        form = std::log1p(-std::exp(m.next[Ctx()][kEdge]));
        letter = m.goOn[Ctx()][x];
      } else {  // camelCase: the word ended, a capitalised one begins
        const double ended = m.next[Ctx()][kEdge];
        StartPiece();
        form = ended;
        letter = m.goOn[Ctx()][x];
        state_ = kCap;
      }
    } else if (state_ == kCap) {
      form = std::log(up ? 0.2 : 0.8);
      letter = m.goOn[Ctx()][x];
      state_ = up ? kCaps : kLower;
    } else {  // in capitals: goes on, or a new word begins with its capital
      if (!up) {
        form = std::log(0.1);
        letter = m.goOn[Ctx()][x];
        state_ = kLower;
      } else {
        const double end = std::exp(m.next[Ctx()][kEdge]);
        form = std::log(0.9);
        letter = std::log((1 - end) * std::exp(m.goOn[Ctx()][x]) +
                          end * std::exp(m.goOn[kEdge * 27 + kEdge][x]));
      }
    }
    form_ += form;
    spelled_ += letter;
    if (pieceLength_ < kLongestCommonWord) pieceText_[pieceLength_] = static_cast<char>('a' + x);
    ++pieceLength_;
    a_ = b_;
    b_ = x;
  }
  // A character that is no letter stands next.
  void Other() { ClosePiece(); }
  double Total() {
    ClosePiece();
    return total_;
  }

 private:
  enum State { kLower, kCap, kCaps };
  int Ctx() const { return a_ * 27 + b_; }
  void StartPiece() {
    ClosePiece();
    a_ = b_ = kEdge;
  }
  // A piece's letters are a common word or spelled as words are; its form
  // (letter case, bounds) costs the same either way.
  void ClosePiece() {
    if (pieceLength_ == 0) return;
    const std::string_view text(pieceText_, std::min(pieceLength_, kLongestCommonWord));
    const bool common = pieceLength_ <= kLongestCommonWord &&
                        std::binary_search(std::begin(kCommonWords), std::end(kCommonWords), text);
    total_ += form_;
    if (common)
      total_ += std::log(std::exp(M().commonOfLength[pieceLength_]) +
                         (1 - kCommonShare) * std::exp(spelled_));
    else
      total_ += std::log(1 - kCommonShare) + spelled_;
    form_ = spelled_ = 0;
    pieceLength_ = 0;
  }

  const bool oneCase_;
  State state_ = kLower;
  int a_ = kEdge, b_ = kEdge;
  double form_ = 0, spelled_ = 0, total_ = 0;
  size_t pieceLength_ = 0;
  char pieceText_[kLongestCommonWord] = {};
};

}  // namespace

double WordsOverRandom(std::string_view run) {
  bool lower = false, upper = false, afterLetter = false;
  for (char c : run) {
    lower = lower || IsLower(c);
    upper = upper || IsUpper(c);
  }
  Words words(!(lower && upper));
  size_t letters = 0;
  for (char c : run) {
    if (IsLetter(c)) {
      words.Letter(c, afterLetter);
      ++letters;
      afterLetter = true;
    } else {
      words.Other();
      afterLetter = false;
    }
  }
  if (letters == 0) return 0;
  return words.Total() + static_cast<double>(letters) * std::log(lower && upper ? 52.0 : 26.0);
}

bool LooksRandom(std::string_view run) {
  size_t letters = 0, digits = 0, longestNumber = 0;
  for (size_t b = 0; b < run.size();) {
    if (!IsAlnum(run[b])) {
      ++b;
      continue;
    }
    size_t e = b;
    for (; e < run.size() && IsAlnum(run[e]); ++e) {
      letters += IsLetter(run[e]);
      digits = IsDigit(run[e]) ? digits + 1 : 0;
      longestNumber = std::max(longestNumber, digits);
    }
    digits = 0;
    if (RandomSegment(run.substr(b, e - b))) return true;
    b = e;
  }
  if (letters == 0 || (letters < 3 && longestNumber <= 4)) return false;
  return WordsOverRandom(run) < kWordsOverRandom;
}

}  // namespace quenby::secretshape
