#pragma once
// What the damaged-file dump must never show, read independently of the
// masking itself: runs of token-shaped characters long enough to be a token
// that plainly look random, in the text's bytes as they stand and with its
// \uXXXX and \/ escapes decoded. NUL bytes (raw or escaped) break no run, so
// text saved as UTF-16 counts too. "Plainly random" is this check's own,
// narrower rule: a stretch of 16 or more letters and digits (no separator)
// that is hex in one letter case holding a letter (with or without
// digits), or whose letters and digits take turns five or more times. Words joined by
// separators or camelCase are no such stretch (secretshape_test.cpp shows
// they stay).
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/tokenprotect.h"

namespace quenby::testing {

inline std::vector<std::string> LongTokenRuns(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != '\0') plain += c;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\\' && i + 1 < plain.size() && plain[i + 1] == '/') {
      decoded += '/';
      ++i;
      continue;
    }
    if (plain[i] == '\\' && i + 5 < plain.size() && plain[i + 1] == 'u') {
      int v = 0;
      bool ok = true;
      for (size_t k = i + 2; k < i + 6; ++k) {
        ok = ok && hex(plain[k]) >= 0;
        if (ok) v = v * 16 + hex(plain[k]);
      }
      if (ok) {
        if (v != 0) decoded += v < 0x80 ? static_cast<char>(v) : '\x01';
        i += 5;
        continue;
      }
    }
    decoded += plain[i];
  }
  auto plainlyRandom = [](const std::string& run) {
    for (size_t b = 0; b < run.size();) {
      auto alnum = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      };
      size_t e = b;
      while (e < run.size() && alnum(run[e])) ++e;
      const std::string stretch = run.substr(b, e - b);
      b = e + 1;
      if (stretch.size() < tokenprotect::kTokenShapeRun) continue;
      bool digit = false, letter = false, lowerHex = true, upperHex = true;
      int turns = 0;
      for (size_t i = 0; i < stretch.size(); ++i) {
        const char c = stretch[i];
        const bool d = c >= '0' && c <= '9';
        digit = digit || d;
        letter = letter || !d;
        lowerHex = lowerHex && (d || (c >= 'a' && c <= 'f'));
        upperHex = upperHex && (d || (c >= 'A' && c <= 'F'));
        if (i > 0 && d != (stretch[i - 1] >= '0' && stretch[i - 1] <= '9')) ++turns;
      }
      if ((letter && (lowerHex || upperHex)) || turns >= 5) return true;
    }
    return false;
  };
  std::vector<std::string> runs;
  for (const std::string* view : {&plain, &decoded}) {
    std::string run;
    for (size_t i = 0; i <= view->size(); ++i) {
      if (i < view->size() && tokenprotect::IsTokenShapeChar((*view)[i])) {
        run += (*view)[i];
        continue;
      }
      if (run.size() >= tokenprotect::kTokenShapeRun && plainlyRandom(run)) runs.push_back(run);
      run.clear();
    }
  }
  return runs;
}

// `ascii` as UTF-16 text: a NUL byte after (little-endian) or before
// (big-endian) every character.
inline std::string Utf16(std::string_view ascii, bool bigEndian) {
  std::string out;
  for (char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

}  // namespace quenby::testing

namespace quenby::testing {

// What the dump's masking must hide after a secret's name, read
// independently of the masking itself (tokenprotect::RedactTokens states the
// rule): each name's value, found by a forward scan from the name.
namespace near_names {

// A character as a person reads the text: UTF-8 decoded (a byte that is no
// UTF-8 is a character of its own); an escape \uXXXX is the character it
// stands for (NUL bytes inside it passed over), \n \t \r \b \f the control
// character (after an even number of backslashes); NUL bytes, zero-width
// characters, soft hyphens and a backslash that starts no escape show
// nothing and are left out. `c` is the character when ASCII, else 0;
// `escaped` when written as an escape or after an odd number of lone
// backslashes.
struct Read {
  size_t begin, end;
  char c;
  char32_t cp = 0;
  bool escaped = false;
};

inline std::vector<Read> ReadText(std::string_view t) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto invisible = [](char32_t v) {
    return v == 0 || v == 0xAD || v == 0x200B || v == 0x200C || v == 0x200D || v == 0x2060 ||
           v == 0xFEFF;
  };
  std::vector<Read> out;
  out.reserve(t.size());
  size_t i = 0, backslashes = 0;
  auto give = [&](size_t b, size_t e, char32_t v, bool escaped) {
    if (!invisible(v)) out.push_back({b, e, v < 0x80 ? static_cast<char>(v) : '\0', v, escaped});
    backslashes = 0;
  };
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == 0) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      bool ok = n > 1 && i + n <= t.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
      char32_t v = 0;
      if (ok) {
        v = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < n; ++k) v = v << 6 | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        ok = v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) &&
             v >= (n == 2 ? 0x80u : n == 3 ? 0x800u : 0x10000u);
      }
      if (!ok) {
        n = 1;
        v = 0xDC00 + c;
      }
      give(i, i + n, v, false);
      i += n;
      continue;
    }
    if (c == '\\') {
      // The escape's bytes with NUL bytes left out.
      std::vector<size_t> at;
      for (size_t k = i + 1; k < t.size() && at.size() < 5; ++k)
        if (t[k] != '\0') at.push_back(k);
      if (at.size() == 5 && t[at[0]] == 'u' && hex(t[at[1]]) >= 0 && hex(t[at[2]]) >= 0 &&
          hex(t[at[3]]) >= 0 && hex(t[at[4]]) >= 0) {
        char32_t v = 0;
        for (size_t n = 1; n < 5; ++n) v = v * 16 + static_cast<char32_t>(hex(t[at[n]]));
        give(i, at[4] + 1, v, true);
        i = at[4] + 1;
        continue;
      }
      const std::string_view letters = "ntrbf", controls = "\n\t\r\b\f";
      if (!at.empty() && backslashes % 2 == 0 && letters.find(t[at[0]]) != std::string::npos) {
        give(i, at[0] + 1, static_cast<unsigned char>(controls[letters.find(t[at[0]])]), true);
        i = at[0] + 1;
        continue;
      }
      ++backslashes;
      ++i;
      continue;
    }
    give(i, i + 1, c, backslashes % 2 == 1);
    ++i;
  }
  return out;
}

inline std::string Chars(const std::vector<Read>& read) {
  std::string s;
  for (const Read& r : read) s += r.c;
  return s;
}

inline bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline size_t Count(std::string_view hay, std::string_view needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1))
    ++n;
  return n;
}

inline bool IsBlank(char32_t v) {
  return v == ' ' || (v >= '\t' && v <= '\r') || v == 0x85 || v == 0xA0 || v == 0x1680 ||
         (v >= 0x2000 && v <= 0x200A) || v == 0x2028 || v == 0x2029 || v == 0x202F ||
         v == 0x205F || v == 0x3000;
}

// A letter as a name is spelled: ASCII or full-width, folded to lower case
// (0 for none), and whether it was upper case.
inline char32_t Letter(char32_t v, bool* upper = nullptr) {
  if (upper) *upper = (v >= 'A' && v <= 'Z') || (v >= 0xFF21 && v <= 0xFF3A);
  if (v >= 'A' && v <= 'Z') return v + 32;
  if (v >= 'a' && v <= 'z') return v;
  if (v >= 0xFF21 && v <= 0xFF3A) return v - 0xFF21 + 'a';
  if (v >= 0xFF41 && v <= 0xFF5A) return v - 0xFF41 + 'a';
  if ((v >= 0x30A1 && v <= 0x30FF && v != 0x30FB) || (v >= 0xFF66 && v <= 0xFF9F)) return v;
  return 0;
}

// What may stand between a name's words.
inline bool Between(char32_t v) {
  return v == '_' || v == '-' || v == '.' || v == 0xFF3F || v == 0xFF0D || v == 0xFF0E ||
         v == 0x30FB || v == 0xB7 || v == 0xFF65 || IsBlank(v);
}

// `cps` as a name is spelled: half-width katakana as the full-width ones, a
// katakana and the voiced or semi-voiced mark after it (U+3099, U+309A, or
// half-width U+FF9E, U+FF9F) as the one voiced katakana. `last` gets, for
// each character of the result, the index in `cps` of its last character.
inline std::vector<char32_t> KanaSpelled(const std::vector<char32_t>& cps,
                                         std::vector<size_t>& last) {
  static const std::u32string_view kHalf =
      U"ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ";
  static const std::u32string_view kFull =
      U"ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
  static const std::u32string_view kVoicing = U"カガキギクグケゲコゴサザシジスズセゼソゾタダチヂツヅテデトドハバヒビフブヘベホボウヴ";
  static const std::u32string_view kSemiVoicing = U"ハパヒピフプヘペホポ";
  std::vector<char32_t> out;
  last.clear();
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t v = cps[i];
    if (v >= kHalf.front() && v <= kHalf.back()) v = kFull[v - kHalf.front()];  // one block
    if (i + 1 < cps.size() && v >= 0x30A1 && v <= 0x30FE) {
      const char32_t mark = cps[i + 1];
      const std::u32string_view pairs = mark == 0x3099 || mark == 0xFF9E   ? kVoicing
                                        : mark == 0x309A || mark == 0xFF9F ? kSemiVoicing
                                                                           : std::u32string_view();
      for (size_t k = 0; k < pairs.size(); k += 2)
        if (pairs[k] == v) {
          v = pairs[k + 1];
          ++i;
          break;
        }
    }
    out.push_back(v);
    last.push_back(i);
  }
  return out;
}

// Where a secret's name ends in `cps` (characters): the index of each
// name's last letter, or of the plural 's' after it. The names and the word
// rule are tokenprotect.h's; written here as a scan from each place, over
// the text as KanaSpelled reads it.
inline std::vector<size_t> NameEnds(const std::vector<char32_t>& text) {
  std::vector<size_t> lastOf;
  const std::vector<char32_t> cps = KanaSpelled(text, lastOf);
  struct Name {
    std::vector<std::u32string> words;
    bool begins, ends;
  };
  static const std::vector<Name> names = {
      {{U"access", U"token"}, false, false}, {{U"refresh", U"token"}, false, true},
      {{U"password"}, false, false},         {{U"passwd"}, false, false},
      {{U"secret"}, false, true},            {{U"api", U"key"}, true, true},
      {{U"stream", U"key"}, true, true},     {{U"private", U"key"}, false, true},
      {{U"token"}, false, true},             {{U"authorization"}, false, false},
      {{U"bearer"}, true, true},             {{U"アクセス", U"トークン"}, false, false},
      {{U"パスワード"}, false, false},
  };
  std::vector<size_t> ends;
  for (size_t start = 0; start < cps.size(); ++start) {
    const char32_t first = Letter(cps[start]);
    if (first == 0) continue;  // every name begins with a letter
    for (const Name& name : names) {
      if (name.words[0][0] != first) continue;
      size_t i = start;
      bool ok = true, upper = false;
      for (size_t w = 0; w < name.words.size() && ok; ++w) {
        if (w > 0)
          while (i < cps.size() && Between(cps[i])) ++i;
        for (char32_t l : name.words[w]) {
          ok = ok && i < cps.size() && Letter(cps[i], &upper) == l;
          ++i;
        }
      }
      if (!ok) continue;
      if (name.begins && start > 0) {
        bool firstUpper = false, beforeUpper = false;
        Letter(cps[start], &firstUpper);
        const bool letterBefore = Letter(cps[start - 1], &beforeUpper) != 0;
        if (letterBefore && !(firstUpper && !beforeUpper)) continue;
      }
      size_t last = i - 1;
      if (name.ends && i < cps.size()) {
        bool nextUpper = false;
        const char32_t next = Letter(cps[i], &nextUpper);
        const bool ascii = next != 0 && next < 0x80;
        if (ascii && !(nextUpper && !upper)) {
          // Only a plural 's' ending the word (or before another word).
          if (next != 's' || nextUpper != upper) continue;
          bool afterUpper = false;
          const char32_t after = i + 1 < cps.size() ? Letter(cps[i + 1], &afterUpper) : 0;
          if (after != 0 && after < 0x80 && !(afterUpper && !upper)) continue;
          last = i;
        }
      }
      ends.push_back(lastOf[last]);
    }
  }
  return ends;
}

}  // namespace near_names

// Pieces of the value after a secret's name in `input` that `output` still
// shows, as read: runs of 4 or more ASCII letters and digits, and of 2 or
// more characters beyond ASCII, that stand only once in the input. Names are
// looked for in the text as read and in its bytes as they stand (NUL bytes
// left out). The value, found by a scan forward from each name:
// - past the rest of the name's word (letters, digits, _ - .), a closing
//   quote and blanks: when a ':' follows, the value is what comes after it,
//   past blanks, commas, colons, control characters and comments: a text
//   up to its closing quote on the same line, a list or object up to the
//   bracket that closes it, or a word;
// - otherwise (the name stands in free text) the rest of the name's word
//   and of the text, up to the next quote, ',', '}', ']', "*/" or the line's end;
// - where that is unclear (no closing quote on the line, an escaped
//   quote's text meeting a plain one, no closing
//   bracket, a bracket of the other kind, no value before a bracket
//   closes), the kNameReach characters after the name, up to a member name
//   the app writes (no token name) followed by ':'; the rest of the name's
//   own word, a member name, is a name and may stay there too.
// Each is cut at a member name the app writes (no token name) followed by
// ':', where the masking may end a reach whose structure the damage left
// unclear, as today's reach did. The words null, true, false and the save
// file's member names are kept.
inline std::vector<std::string> RunsLeftNearNames(std::string_view input, std::string_view output) {
  using namespace near_names;
  const std::vector<Read> read = ReadText(input);
  std::vector<char32_t> cps;
  for (const Read& r : read) cps.push_back(r.cp);
  std::vector<size_t> ends = NameEnds(cps);
  {
    std::vector<char32_t> bytes;
    std::vector<size_t> at;
    for (size_t i = 0; i < input.size(); ++i)
      if (input[i] != '\0') {
        bytes.push_back(static_cast<unsigned char>(input[i]) < 0x80
                            ? static_cast<char32_t>(input[i])
                            : 0xFFFD);
        at.push_back(i);
      }
    for (size_t e : NameEnds(bytes))
      for (size_t r = 0; r < read.size(); ++r)
        if (read[r].begin == at[e] && read[r].end == at[e] + 1) ends.push_back(r);
  }
  const std::string chars = Chars(read);
  auto isValue = [&](size_t r) {
    const char32_t v = cps[r];
    if (v <= ' ' || v == 0x7F || (v >= 0x80 && v < 0xA0) || IsBlank(v)) return false;
    return v >= 0x80 || std::string_view("\"'{}[],:").find(static_cast<char>(v)) ==
                            std::string_view::npos;
  };
  auto lineBreak = [&](size_t r) { return (chars[r] == '\n' || chars[r] == '\r') && !read[r].escaped; };
  // The end (exclusive) of the text opened by the quote at `q`, or npos.
  auto textEnd = [&](size_t q) {
    for (size_t r = q + 1; r < read.size(); ++r) {
      if (lineBreak(r)) return std::string::npos;
      if (chars[r] == chars[q] && read[r].escaped == read[q].escaped) return r;
      if (chars[r] == chars[q] && read[q].escaped) return std::string::npos;  // escaping lost
    }
    return std::string::npos;
  };
  // What counts as output: its pieces as read.
  const std::vector<Read> shownRead = ReadText(output);
  std::string shown;
  for (const Read& r : shownRead) {
    if (r.c) {
      shown += r.c;
    } else {
      shown += std::string(reinterpret_cast<const char*>(&r.cp), sizeof r.cp);
    }
  }
  auto encode = [&](size_t b, size_t e) {
    std::string s;
    for (size_t r = b; r < e; ++r)
      s += read[r].c ? std::string(1, read[r].c)
                     : std::string(reinterpret_cast<const char*>(&read[r].cp), sizeof read[r].cp);
    return s;
  };
  const std::string all = encode(0, read.size());
  std::vector<std::string> left;
  // The value characters of read[b, e), in runs, checked.
  auto check = [&](size_t b, size_t e) {
    for (size_t r = b; r < e;) {
      if (!isValue(r)) {
        ++r;
        continue;
      }
      size_t k = r;
      while (k < e && isValue(k)) ++k;
      const std::string word = chars.substr(r, k - r);
      const bool whole = word.find('\0') == std::string::npos;
      if (!(whole && (word == "null" || word == "true" || word == "false" ||
                      tokenprotect::IsSaveFileMemberName(word)))) {
        for (size_t p = r; p < k;) {  // pieces: ASCII letters and digits, or beyond ASCII
          const bool ascii = chars[p] != '\0';
          if (ascii && !IsAlnum(chars[p])) {
            ++p;
            continue;
          }
          size_t q = p;
          while (q < k && (ascii ? IsAlnum(chars[q]) : chars[q] == '\0')) ++q;
          const std::string piece = encode(p, q);
          // A secret's name in another's reach is a name, not a value: the
          // dump shows a name's words.
          std::string lower = ascii ? piece : std::string();
          for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          static const std::set<std::string> kNameWords = {
              "accesstoken", "refreshtoken", "password", "passwd",        "secret",
              "apikey",      "streamkey",    "privatekey", "token",       "tokens",
              "authorization", "bearer"};
          if (kNameWords.count(lower)) {
            p = q;
            continue;
          }
          if (q - p >= (ascii ? 4u : 2u) && Count(all, piece) == 1 &&
              shown.find(piece) != std::string::npos)
            left.push_back(ascii ? piece : std::string(input.substr(read[p].begin, read[q - 1].end - read[p].begin)));
          p = q;
        }
      }
      r = k;
    }
  };
  // The first member name the app writes (no token name) followed by ':'
  // after read[e], or read.size(): what the masking cannot tell from
  // structure, it may end there (today's reach did too).
  auto stopAfter = [&](size_t e, size_t to) {
    for (size_t r = e + 1; r < to; ++r) {
      if (!isValue(r) || (r > 0 && isValue(r - 1))) continue;
      size_t k = r;
      while (k < read.size() && isValue(k)) ++k;
      const std::string word = chars.substr(r, k - r);
      size_t c = k;
      while (c < read.size() && (chars[c] == '"' || chars[c] == '\'' || IsBlank(cps[c]))) ++c;
      if (c < read.size() && chars[c] == ':' && tokenprotect::IsSaveFileMemberName(word) &&
          word != "access_token" && word != "current_access_token")
        return r;
    }
    return to;
  };
  // Today's reach, for what is unclear, from read[from] on (the rest of a
  // member name's word is a name, not the value, and may stay).
  auto fallback = [&](size_t e, size_t from) {
    const size_t to = stopAfter(e, std::min(read.size(), e + 1 + tokenprotect::kNameReach));
    // Runs that begin within it.
    size_t e2 = to;
    while (e2 < read.size() && e2 > e + 1 && isValue(e2) && isValue(e2 - 1)) ++e2;
    check(std::min(from, e2), e2);
  };
  for (size_t e : ends) {
    size_t r = e + 1;
    while (r < read.size() && (IsAlnum(chars[r]) || chars[r] == '_' || chars[r] == '-' ||
                               chars[r] == '.'))
      ++r;
    size_t k = r;
    if (k < read.size() && (chars[k] == '"' || chars[k] == '\'')) ++k;
    while (k < read.size() && IsBlank(cps[k])) ++k;
    if (k >= read.size() || chars[k] != ':') {
      // Free text: the rest of the word and of the text.
      size_t f = e + 1;
      while (f < read.size() && !lineBreak(f) &&
             std::string_view("\"',}]").find(chars[f]) == std::string_view::npos &&
             !(chars[f] == '*' && f + 1 < read.size() && chars[f + 1] == '/'))
        ++f;
      check(e + 1, std::min(f, stopAfter(e, f)));
      continue;
    }
    // A member name: the rest of its word stays. Past the ':' to the value.
    ++k;
    bool unclear = false;
    for (;;) {
      while (k < read.size() && (IsBlank(cps[k]) || cps[k] < ' ' || chars[k] == ',' || chars[k] == ':')) {
        unclear = unclear || chars[k] == ',' || chars[k] == ':';
        ++k;
      }
      if (k + 1 < read.size() && chars[k] == '/' && chars[k + 1] == '*') {
        size_t c = k + 2;
        while (c + 1 < read.size() && !(chars[c] == '*' && chars[c + 1] == '/')) ++c;
        k = c + 2;
        continue;
      }
      if (k + 1 < read.size() && chars[k] == '/' && chars[k + 1] == '/') {
        while (k < read.size() && !lineBreak(k)) ++k;
        continue;
      }
      break;
    }
    if (k >= read.size()) continue;
    size_t valueEnd = std::string::npos;
    if (chars[k] == '"' || chars[k] == '\'') {
      valueEnd = textEnd(k);
    } else if (chars[k] == '{' || chars[k] == '[') {
      std::vector<char> open;
      for (size_t c = k; c < read.size(); ++c) {
        if ((chars[c] == '"' || chars[c] == '\'') && !read[c].escaped) {
          const size_t q = textEnd(c);
          if (q == std::string::npos) break;
          c = q;
        } else if (chars[c] == '{' || chars[c] == '[') {
          open.push_back(chars[c]);
        } else if (chars[c] == '}' || chars[c] == ']') {
          if (open.back() != (chars[c] == '}' ? '{' : '[')) break;
          open.pop_back();
          if (open.empty()) {
            valueEnd = c;
            break;
          }
        }
      }
    } else if (chars[k] != '}' && chars[k] != ']') {
      valueEnd = k;
      while (valueEnd < read.size() && isValue(valueEnd)) ++valueEnd;
    }
    if (valueEnd == std::string::npos || unclear)
      fallback(e, r);
    else
      check(k, std::min(valueEnd, stopAfter(e, valueEnd)));
  }
  return left;
}

}  // namespace quenby::testing
