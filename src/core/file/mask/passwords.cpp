#include "core/file/mask/passwords.h"

#include <string>

#include "core/file/mask/secretshape.h"
#include "core/file/mask/tokens.h"

namespace quenby::passwords {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A symbol that cuts a run of token characters.
bool CutsARun(char c) {
  return !IsLetter(c) && !IsDigit(c) &&
         std::string_view("-_.+/=~%").find(c) == std::string_view::npos;
}

// t[b, e) as read into `value`; false when it holds what no generated
// password does (a character beyond ASCII, an escaped control character).
bool Read(std::string_view t, size_t b, size_t e, std::string& value) {
  value.clear();
  auto skipNul = [&](size_t i) {
    while (i < e && t[i] == '\0') ++i;
    return i;
  };
  for (size_t i = b; i < e; ++i) {
    const char c = t[i];
    if (c == '\0') continue;
    if (static_cast<unsigned char>(c) >= 0x7F) return false;
    if (c != '\\') {
      value += c;
      continue;
    }
    size_t k = skipNul(i + 1);
    if (k >= e) return false;
    if (t[k] == 'u') {
      int v = 0;
      size_t at = k;
      bool hex = true;
      for (int n = 0; n < 4 && hex; ++n) {
        at = skipNul(at + 1);
        hex = at < e && mask::HexDigit(t[at]) >= 0;
        if (hex) v = v * 16 + mask::HexDigit(t[at]);
      }
      if (hex) {
        if (v <= ' ' || v >= 0x7F) return false;
        value += static_cast<char>(v);
        i = at;
        continue;
      }
    }
    if (std::string_view("nrtbf").find(t[k]) != std::string_view::npos ||
        static_cast<unsigned char>(t[k]) >= 0x7F)
      return false;
    value += t[k];  // \" \\ \/ and a lone backslash's next character
    i = k;
  }
  return true;
}

bool LooksGenerated(std::string_view value) {
  if (value.size() < kShortestPassword) return false;
  bool letter = false, digit = false, cut = false;
  for (char c : value) {
    letter = letter || IsLetter(c);
    digit = digit || IsDigit(c);
    cut = cut || CutsARun(c);
  }
  // The letters' evidence first: most values with words stop there.
  return letter && digit && cut && secretshape::WordsOverRandom(value) < 0 &&
         secretshape::LooksRandom(value);
}

}  // namespace

void ForEachPassword(std::string_view text, const std::function<void(size_t, size_t)>& hide) {
  // The damage can pair quotes wrongly (a text with blanks, a quote lost),
  // so every stretch between two quotes of a kind is judged, not only the
  // ones a parser would pair: each byte is read at most once for each kind.
  constexpr size_t kNone = std::string_view::npos;
  size_t last[2] = {kNone, kNone};  // the last quote of each kind since a blank
  std::string value;                // its memory is kept for the next
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) continue;
    if (c <= ' ' || c == 0x7F) {
      last[0] = last[1] = kNone;
      continue;
    }
    if (c != '"' && c != '\'') continue;
    size_t backslashes = 0;  // an escaped quote bounds nothing
    for (size_t k = i; k > 0 && (text[k - 1] == '\\' || text[k - 1] == '\0'); --k)
      backslashes += text[k - 1] == '\\';
    if (backslashes % 2 == 1) continue;
    size_t& open = last[c == '\''];
    if (open != kNone && i - open > kShortestPassword && Read(text, open + 1, i, value) &&
        LooksGenerated(value))
      hide(open + 1, i);
    open = i;
  }
}

}  // namespace quenby::passwords
