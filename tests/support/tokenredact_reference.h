#pragma once
// The dump's masking as it was first: after each token name it parsed its
// way to the value and read it to its end again, so a word or text holding
// the name many times took time with the square of its length, and each
// shape of damage the parse did not foresee let a value through. Kept as
// the yardstick: a test compares the masking by nearness with it on seeded
// random texts (it must hide at least the letters and digits this one hid,
// save what it keeps on purpose), and bench/dump_mask.cpp measures it as
// the "before" figure. The characters a run is made of and the member
// names are the product's own.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file/tokenprotect.h"

namespace quenby::testing::redact_reference {

using tokenprotect::IsSaveFileMemberName;
using tokenprotect::IsTokenShapeChar;
using tokenprotect::kTokenShapeRun;

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, so it looks for the token names wherever they are written and
// masks more than it needs to rather than less.

inline constexpr std::string_view kTokenName = "access_token";  // also ends "current_access_token"
inline constexpr size_t kShortKey = 8;  // longer keys inside a token value may be tokens themselves

inline bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

inline bool IsB64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

inline bool IsDelimiter(char c) {
  return IsWs(c) || IsQuote(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' ||
         c == ']';
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every \u escape of an ASCII character decoded, and where
// each of its bytes begins in the raw text (one more entry: the raw end), so
// a name or a web token found here is masked in the raw text however it
// was spelled.
struct Decoded {
  std::string text;
  std::vector<size_t> from;
};

inline Decoded DecodeAsciiEscapes(std::string_view t) {
  Decoded d;
  d.text.reserve(t.size());
  d.from.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size();) {
    d.from.push_back(i);
    if (t[i] == '\\' && i + 6 <= t.size() && t[i + 1] == 'u') {
      int v = 0;
      bool hex = true;
      for (size_t k = i + 2; k < i + 6 && hex; ++k) {
        int h = HexDigit(t[k]);
        hex = h >= 0;
        v = v * 16 + h;
      }
      if (hex && v < 0x80) {
        d.text += static_cast<char>(v);
        i += 6;
        continue;
      }
    }
    d.text += t[i++];
  }
  d.from.push_back(t.size());
  return d;
}

// Index just past the string that opens at `q` (a quotation mark or an
// apostrophe, closed by the same), or the text's end when it is not closed.
inline size_t StringEnd(std::string_view t, size_t q) {
  const char quote = t[q];
  size_t i = q + 1;
  while (i < t.size()) {
    if (t[i] == '\\')
      i += 2;
    else if (t[i] == quote)
      return i + 1;
    else
      ++i;
  }
  return t.size();
}

inline size_t SkipWs(std::string_view t, size_t i) {
  while (i < t.size() && IsWs(t[i])) ++i;
  return i;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Marks for masking every text and number of the value that starts at `j`
// (a text, a bare word, or a whole object or list, possibly cut off by the
// end of a damaged file), and every key in it longer than kShortKey; short
// keys and null / true / false stay. Returns the index just past the value.
inline size_t MaskValue(std::string_view t, size_t j, Ranges& masks) {
  auto maskString = [&](size_t q) {
    size_t e = StringEnd(t, q);
    size_t contentEnd = (e > q + 1 && t[e - 1] == t[q]) ? e - 1 : e;
    masks.push_back({q + 1, contentEnd});
    return e;
  };
  auto maskWord = [&](size_t b) {
    size_t e = b;
    while (e < t.size() && !IsDelimiter(t[e])) ++e;
    if (e == b) return b + 1;  // a stray delimiter: step over it
    std::string_view w = t.substr(b, e - b);
    if (w != "null" && w != "true" && w != "false") masks.push_back({b, e});
    return e;
  };
  if (j >= t.size()) return j;
  if (IsQuote(t[j])) return maskString(j);
  if (t[j] != '{' && t[j] != '[') return maskWord(j);
  std::vector<char> open;  // the containers we are in
  size_t k = j;
  while (k < t.size()) {
    char c = t[k];
    if (c == '{' || c == '[') {
      open.push_back(c);
      ++k;
    } else if (c == '}' || c == ']') {
      if (!open.empty()) open.pop_back();
      ++k;
      if (open.empty()) break;
    } else if (IsWs(c) || c == ',' || c == ':') {
      ++k;
    } else if (IsQuote(c)) {
      size_t e = StringEnd(t, k);
      size_t after = SkipWs(t, e);
      bool isKey = !open.empty() && open.back() == '{' && after < t.size() && t[after] == ':';
      k = isKey && e - k <= kShortKey + 2 ? e : maskString(k);
    } else {
      k = maskWord(k);
    }
  }
  return k;
}

// Where the value of a token name that ends at raw index `i` begins, or
// nullopt when the name is not followed by a value (it is a value itself,
// or part of a longer word).
inline std::optional<size_t> ValueAfterName(std::string_view t, size_t i) {
  if (i < t.size() && !(IsQuote(t[i]) || IsWs(t[i]) || t[i] == '\\' || t[i] == ':' || t[i] == '='))
    return std::nullopt;
  while (i < t.size() && (IsQuote(t[i]) || IsWs(t[i]) || t[i] == '\\')) ++i;
  if (i < t.size() && (t[i] == ':' || t[i] == '=')) return SkipWs(t, i + 1);
  // A colon lost with the damage: a value that plainly starts here counts.
  if (i < t.size() && (t[i] == '{' || t[i] == '[')) return i;
  return std::nullopt;
}

inline bool NameAt(const std::string& d, size_t k) {
  if (k + kTokenName.size() > d.size()) return false;
  for (size_t n = 0; n < kTokenName.size(); ++n)
    if (std::tolower(static_cast<unsigned char>(d[k + n])) != kTokenName[n]) return false;
  return true;
}

// `t` with each range replaced by "***"; overlapping ranges count as one.
inline std::string ApplyMasks(std::string_view t, Ranges masks) {
  std::sort(masks.begin(), masks.end());
  std::string out;
  out.reserve(t.size());
  size_t pos = 0;
  for (auto [b, e] : masks) {
    if (b >= pos) {
      out.append(t.substr(pos, b - pos));
      out += "***";
      pos = e;
    } else {
      pos = std::max(pos, e);  // overlaps the last mask: widen that one
    }
  }
  out.append(t.substr(std::min(pos, t.size())));
  return out;
}

// Where to mask in `t`: the value after every token name, however it is
// quoted or spelled, and anything shaped like a JSON web token.
inline Ranges NameMasks(std::string_view t) {
  const Decoded d = DecodeAsciiEscapes(t);
  Ranges masks;  // [begin, end) of the raw text

  // The value after every token name, however it is quoted or spelled. A
  // name inside a text that was masked is looked at too (a lost quote may
  // have put the real member there); one inside an object or list that was
  // masked is not: everything there long enough to be a token is masked
  // already, and looking again would make the work grow with the square.
  size_t scannedTo = 0;  // end of the last object or list masked
  for (size_t k = 0; k < d.text.size(); ++k) {
    if (!NameAt(d.text, k) || d.from[k] < scannedTo) continue;
    const size_t nameEnd = d.from[k + kTokenName.size()];
    if (auto value = ValueAfterName(t, nameEnd)) {
      const size_t end = MaskValue(t, *value, masks);
      if (*value < t.size() && (t[*value] == '{' || t[*value] == '[')) scannedTo = end;
      k += kTokenName.size() - 1;
    }
  }

  // Anything shaped like a JSON web token (header.payload.signature).
  const std::string& x = d.text;
  for (size_t i = 0; i + 3 <= x.size();) {
    if (x.compare(i, 3, "eyJ") == 0 && (i == 0 || !IsB64Url(x[i - 1]))) {
      size_t k = i;
      int dots = 0;
      while (k < x.size() && (IsB64Url(x[k]) || x[k] == '.')) {
        if (x[k] == '.') ++dots;
        ++k;
      }
      if (dots >= 2) {
        masks.push_back({d.from[i], d.from[k]});
        i = k;
        continue;
      }
    }
    ++i;
  }
  return masks;
}

// NameMasks applied to `t`. A text saved as UTF-16 has NUL bytes between its
// characters: the names and values are looked for with those left out, and
// each mask then covers the NUL bytes inside it too.
inline std::string MaskAfterNames(std::string_view t) {
  if (t.find('\0') == std::string_view::npos) return ApplyMasks(t, NameMasks(t));
  std::string text;
  std::vector<size_t> at;  // where each byte of `text` stands in `t`
  text.reserve(t.size());
  at.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\0') continue;
    text += t[i];
    at.push_back(i);
  }
  at.push_back(t.size());
  Ranges masks = NameMasks(text);
  for (auto& [b, e] : masks) {
    b = at[std::min(b, text.size())];
    e = at[std::min(e, text.size())];
  }
  return ApplyMasks(t, std::move(masks));
}

// ---- the token's own shape ------------------------------------------------
//
// Whatever the damage did around a token, the token itself still looks like
// one: a long run of token characters (IsTokenShapeChar). Such a run is masked
// wherever it stands, also when its characters are written as \u escapes or
// with NUL bytes between them (a file saved as UTF-16, either byte order).

inline bool IsHexDigit(char c) { return HexDigit(c) >= 0; }

// Closes runs and collects the ones to mask. A run is told apart from a
// member name of the save file by its characters as read; longer runs
// cannot be one and are not kept.
class RunCollector {
 public:
  explicit RunCollector(Ranges& masks) : masks_(masks) {}
  void Add(char c, size_t begin, size_t end) {
    if (length_++ == 0) begin_ = begin;
    end_ = end;
    if (text_.size() <= kLongestMemberName) text_ += c;
  }
  void Break() {
    if (length_ >= kTokenShapeRun && !(length_ == text_.size() && IsSaveFileMemberName(text_)))
      masks_.push_back({begin_, end_});
    length_ = 0;
    text_.clear();
  }

 private:
  static constexpr size_t kLongestMemberName = 32;
  Ranges& masks_;
  size_t begin_ = 0, end_ = 0, length_ = 0;
  std::string text_;
};

// Runs of the text as its bytes stand (NUL bytes passed over): this also
// finds a token whose neighbour is an escape of another character, as in
// "\u0022<token>".
inline void MaskPlainRuns(std::string_view t, Ranges& masks) {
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
// passed over like a raw one.
inline void MaskDecodedRuns(std::string_view t, Ranges& masks) {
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

inline std::string ReferenceRedactTokens(std::string_view text) {
  // The names first: a token shorter than a long run still goes with the
  // name before it. Then the shapes, over what the names left, so nothing
  // that pass wrote can form a run again.
  const std::string named = MaskAfterNames(text);
  Ranges masks;
  MaskPlainRuns(named, masks);
  MaskDecodedRuns(named, masks);
  if (masks.empty()) return named;
  return ApplyMasks(named, std::move(masks));
}

}  // namespace quenby::testing::redact_reference
