// The dump of a damaged save file, masked for the log (RedactTokens).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file/logline.h"
#include "util/utf8.h"
#include "core/file/tokenprotect.h"

namespace quenby::tokenprotect {
namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, so it looks for the token names wherever they are written and
// masks more than it needs to rather than less.

constexpr std::string_view kTokenName = "access_token";  // also ends "current_access_token"
constexpr size_t kShortKey = 8;  // longer keys inside a token value may be tokens themselves

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

bool IsB64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsDelimiter(char c) {
  return IsWs(c) || IsQuote(c) || c == ',' || c == ':' || c == '{' || c == '}' || c == '[' ||
         c == ']';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// ---- between a token name and its value ------------------------------------
//
// Damage can put anything between a name and its value: escaped quotes and
// colons (a JSON text inside a text, "\u003a"), control bytes, NUL bytes,
// odd blanks. The stretch is read unit by unit, each a byte or an escape.
enum class Unit {
  kJunk,   // a blank, control byte, non-ASCII byte, or an escape of one, a quote or a backslash
  kColon,  // ':' or '=' (also as an escape)
  kQuote,  // a quotation mark or apostrophe as it stands
  kOpen,   // '{' or '['
  kBreak,  // ',', '}' or ']': whatever stood here had no value
  kWord,   // a token character (also as an escape) or other printable ASCII
};

// The code point of the \uXXXX escape at t[i], or -1.
int EscapeAt(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = HexDigit(t[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

Unit UnitOf(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return Unit::kJunk;
  switch (c) {
    case ' ': return Unit::kJunk;
    case ':':
    case '=': return Unit::kColon;
    case '"':
    case '\'': return Unit::kQuote;
    case '{':
    case '[': return Unit::kOpen;
    case ',':
    case '}':
    case ']': return Unit::kBreak;
    default: return Unit::kWord;
  }
}

// The unit at t[i] and its length in bytes.
std::pair<Unit, size_t> UnitAt(std::string_view t, size_t i) {
  if (t[i] != '\\') return {UnitOf(t[i]), 1};
  if (const int v = EscapeAt(t, i); v >= 0) {
    if (v >= 0x80) return {Unit::kJunk, 6};
    const Unit u = UnitOf(static_cast<char>(v));
    // An escaped quote or bracket opens nothing that is read as such.
    return {u == Unit::kQuote || u == Unit::kOpen || v == '\\' ? Unit::kJunk : u, 6};
  }
  if (i + 1 < t.size()) {
    const char n = t[i + 1];
    if (n == '/') return {Unit::kWord, 2};
    if (n == '\\' || n == 'n' || n == 'r' || n == 't' || n == 'b' || n == 'f')
      return {Unit::kJunk, 2};
  }
  return {Unit::kJunk, 1};  // a backslash on its own: "\"" leaves the quote to open a text
}

// A place in the text. Four bytes, not eight: the tables of places hold one
// for every byte, and they are most of the masking's memory. RedactTokens
// masks a text of 4 GiB or more whole.
using Pos = uint32_t;
constexpr size_t kMostPlaces = UINT32_MAX - 1;

// The text with every \u escape of an ASCII character decoded, and where
// each of its bytes begins in the raw text (one more entry: the raw end), so
// a name or a web token found here is masked in the raw text however it
// was spelled.
struct Decoded {
  std::string text;
  std::vector<Pos> from;
};

Decoded DecodeAsciiEscapes(std::string_view t) {
  Decoded d;
  d.text.reserve(t.size());
  d.from.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size();) {
    d.from.push_back(static_cast<Pos>(i));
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
  d.from.push_back(static_cast<Pos>(t.size()));
  return d;
}

// Index just past the string that opens at `q` (a quotation mark or an
// apostrophe, closed by the same), or the text's end when it is not closed.
size_t StringEnd(std::string_view t, size_t q) {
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

size_t SkipWs(std::string_view t, size_t i) {
  while (i < t.size() && IsWs(t[i])) ++i;
  return i;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Reads the values after the token names of one text, in the order they
// start, and collects what to mask in them.
//
// Each pass over the text stays linear in its length whatever the text
// holds: the dump is made at start-up, and a text made of the token name
// over and over must not hold the start-up for minutes. Value starts only
// grow (each lies after its own name), and each byte is read by a bounded
// number of values:
// - a bare word ends at the first delimiter, so a word that starts inside
//   the last word read ends where that one ended and is not read again
//   (lastWord_);
// - a text's value starts just after ':', '=' or a blank, never a
//   backslash, so a text read from an earlier start reaches that quote and
//   would have closed there had it been the same quote: texts of one quote
//   overlap in one byte at most, and a byte is read by at most one text of
//   each quote;
// - an object or list is read to its end at once, and the names inside it
//   are passed over by the caller (scannedTo), so no later value starts in
//   it.
bool NameAt(std::string_view d, size_t k);

class ValueMasker {
 public:
  // The masks MaskRest makes go to `rest`, in order: they lie past the
  // value, among masks that later names make.
  ValueMasker(std::string_view t, Ranges& masks, Ranges& rest)
      : t_(t), masks_(masks), rest_(rest) {}

  // For a value that begins with junk at `p` (BeginsWithJunk): the junk
  // is passed over, and the first text, word, object or list after it
  // that holds a letter or digit is masked like a value. A text here ends
  // at the next byte of its quote (an escaped quote, as in a JSON text
  // inside a text, ends it too), so two such texts of one quote never
  // overlap; a word's mask also covers the token characters of an escape
  // just before it ("\n" in "\nabc"), so it never leaves a piece of a run
  // behind. Nothing is read past ',', '}' or ']' before the value: the
  // stretch read holds no token name up to there, so no two names read
  // the same bytes twice. Returns the end of an object or list masked
  // (or 0 when none was).
  size_t MaskAfterJunk(size_t p) {
    for (size_t k = p; k < t_.size();) {
      const auto [unit, length] = UnitAt(t_, k);
      switch (unit) {
        case Unit::kJunk:
        case Unit::kColon: k += length; break;
        case Unit::kBreak: return 0;
        case Unit::kOpen: return Mask(k);
        case Unit::kQuote: {
          const size_t close = std::min(t_.find(t_[k], k + 1), t_.size());
          masks_.push_back({k + 1, close});
          if (HasAlnum(k + 1, close)) return 0;
          k = close + 1;
          break;
        }
        case Unit::kWord: {
          size_t from = k;
          while (from > p && IsTokenShapeChar(t_[from - 1])) --from;
          const size_t e = MaskWord(k, from);
          if (HasAlnum(k, e)) return 0;
          k = std::max(e, k + 1);
          break;
        }
      }
    }
    return 0;
  }

  // What stands after a name's value up to the next ',', '}' or ']' is
  // masked too, text by text and word by word: damage can leave more
  // between a name and its value than the readings above pass over (a
  // doubled colon, a comment, words, line ends), and what they took for the
  // value may be only that. Each byte is read here once at most (restTo_),
  // however many names stand before it.
  void MaskRest(size_t p) {
    const size_t start = std::max(p, restTo_);
    size_t k = start;
    while (k < t_.size()) {
      const auto [unit, length] = UnitAt(t_, k);
      if (unit == Unit::kBreak) break;
      if (unit == Unit::kQuote) {
        const size_t close = std::min(t_.find(t_[k], k + 1), t_.size());
        if (HasAlnum(k + 1, close)) rest_.push_back({k + 1, close});
        k = close + 1;
      } else if (unit == Unit::kWord) {
        // From the token characters of an escape just before it too, so no
        // piece of a run stays ("\u00ac" of "\u00access_token").
        size_t from = k;
        while (from > start && IsTokenShapeChar(t_[from - 1])) --from;
        k = std::max(MaskWord(k, from, rest_), k + 1);
      } else {
        k += length;
      }
    }
    restTo_ = std::max(restTo_, std::min(k, t_.size()));
  }

  // A bare word's mask begins at `from` (at most `j`).
  size_t Mask(size_t j, size_t from) {
    if (j >= t_.size()) return j;
    if (IsQuote(t_[j])) return MaskString(j);
    if (t_[j] != '{' && t_[j] != '[') return MaskWord(j, from);
    return Mask(j);
  }

  // Marks for masking every text and number of the value that starts at
  // `j` (a text, a bare word, or a whole object or list, possibly cut off by
  // the end of a damaged file), and every key in it longer than kShortKey;
  // short keys and null / true / false stay. Returns the index just past
  // the value.
  size_t Mask(size_t j) {
    if (j >= t_.size()) return j;
    if (IsQuote(t_[j])) return MaskString(j);
    if (t_[j] != '{' && t_[j] != '[') return MaskWord(j);
    std::vector<char> open;  // the containers we are in
    // The text or word read last holds a token name: what follows it is
    // that name's value, also when damage makes it look like a short key
    // (the names in here are not read again on their own).
    bool afterName = false;
    size_t k = j;
    while (k < t_.size()) {
      char c = t_[k];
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
        size_t e = StringEnd(t_, k);
        size_t after = SkipWs(t_, e);
        bool isKey = !open.empty() && open.back() == '{' && after < t_.size() && t_[after] == ':';
        const bool name = HoldsName(k, e);
        const bool keep = isKey && e - k <= kShortKey + 2 && !afterName;
        afterName = name || (afterName && !HasAlnum(k + 1, e));
        k = keep ? e : MaskString(k);
      } else {
        const size_t b = k;
        k = MaskWord(k);
        afterName = HoldsName(b, k) || (afterName && OnlySeparators(b, k));
      }
    }
    return k;
  }

 private:
  size_t MaskString(size_t q) {
    size_t e = StringEnd(t_, q);
    size_t contentEnd = (e > q + 1 && t_[e - 1] == t_[q]) ? e - 1 : e;
    masks_.push_back({q + 1, contentEnd});
    return e;
  }

  // The word's mask begins at `from` (at most `b`); it goes to `into`.
  size_t MaskWord(size_t b, size_t from, Ranges& into) {
    size_t e;
    if (b > lastWord_.first && b < lastWord_.second) {
      e = lastWord_.second;
    } else {
      e = b;
      while (e < t_.size() && !IsDelimiter(t_[e])) ++e;
      lastWord_ = {b, e};
    }
    if (e == b) return b + 1;  // a stray delimiter: step over it
    std::string_view w = t_.substr(b, e - b);
    if (w != "null" && w != "true" && w != "false") into.push_back({from, e});
    return e;
  }
  size_t MaskWord(size_t b, size_t from) { return MaskWord(b, from, masks_); }
  size_t MaskWord(size_t b) { return MaskWord(b, b); }

  // Whether t_[b, e) is junk and colons only, escapes of them included.
  bool OnlySeparators(size_t b, size_t e) const {
    for (size_t i = b; i < e;) {
      const auto [unit, length] = UnitAt(t_, i);
      if (unit != Unit::kJunk && unit != Unit::kColon) return false;
      i += length;
    }
    return true;
  }

  // Whether t_[b, e) holds the token name, in any letter case.
  bool HoldsName(size_t b, size_t e) const {
    for (size_t i = b; i + kTokenName.size() <= e; ++i)
      if (NameAt(t_, i)) return true;
    return false;
  }

  // Stops at the first letter or digit: up to there the bytes hold no
  // token name, so no other name's value reads them again.
  bool HasAlnum(size_t b, size_t e) const {
    for (size_t i = b; i < e; ++i)
      if (IsAlnum(t_[i])) return true;
    return false;
  }

  std::string_view t_;
  Ranges& masks_;
  Ranges& rest_;
  std::pair<size_t, size_t> lastWord_{0, 0};  // [begin, end) of the last bare word read
  size_t restTo_ = 0;                         // MaskRest has read up to here
};

// Where the value of a token name that ends at raw index `i` begins, or
// nullopt when the name is not followed by a value (it is a value itself,
// or part of a longer word). Between the name and its ':' or '=' may stand
// any junk (quotes, blanks, control bytes, escapes of those); the value
// begins after the blanks that follow it. `plain` tells whether only
// quotes, blanks and backslashes stood there, before a ':' or '=' as it
// stands, as the masking always read.
struct ValueStart {
  size_t at;
  bool plain;
};
std::optional<ValueStart> ValueAfterName(std::string_view t, size_t i) {
  for (size_t k = i; k < t.size();) {
    const auto [unit, length] = UnitAt(t, k);
    if (unit == Unit::kJunk || unit == Unit::kQuote) {
      k += length;
      continue;
    }
    const bool plain =
        length == 1 && std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i),
                                   t.begin() + static_cast<std::ptrdiff_t>(k),
                                   [](char c) { return IsQuote(c) || IsWs(c) || c == '\\'; });
    if (unit == Unit::kColon) return ValueStart{SkipWs(t, k + length), plain};
    // A colon lost with the damage: a value that plainly starts here counts,
    // and so does a word after anything but the name itself.
    if (unit == Unit::kOpen && k > i) return ValueStart{k, plain};
    if (unit == Unit::kWord && k > i && !NameAt(t, k)) return ValueStart{k, false};
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether the value that ValueAfterName found begins with junk (or an
// escaped colon): then what a reading of the value from there masks may be
// no more than that junk.
bool BeginsWithJunk(std::string_view t, size_t p) {
  if (p >= t.size()) return false;
  const auto [unit, length] = UnitAt(t, p);
  return unit == Unit::kJunk || (unit == Unit::kColon && length > 1);
}

// In any letter case. Every byte of the text is looked at here, once for
// each reading: ASCII case folding, and most places fail at the first byte.
bool NameAt(std::string_view d, size_t k) {
  if (k + kTokenName.size() > d.size()) return false;
  for (size_t n = 0; n < kTokenName.size(); ++n) {
    const char c = d[k + n];
    if (kTokenName[n] == '_' ? c != '_' : (c | 0x20) != kTokenName[n]) return false;
  }
  return true;
}

// `t` with each range replaced by "***"; overlapping ranges count as one.
// The passes hand their ranges over in order (each pass's own are, and they
// are merged), so this stays linear; a sort is the fallback.
std::string ApplyMasks(std::string_view t, Ranges masks) {
  if (!std::is_sorted(masks.begin(), masks.end())) std::sort(masks.begin(), masks.end());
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
Ranges NameMasks(std::string_view t) {
  const Decoded d = DecodeAsciiEscapes(t);
  Ranges masks;  // [begin, end) of the raw text

  // The value after every token name, however it is quoted or spelled. A
  // name inside a text that was masked is looked at too (a lost quote may
  // have put the real member there); one inside an object or list that was
  // masked is not: everything there long enough to be a token is masked
  // already, and looking again would make the work grow with the square.
  // What follows a name up to its value (quotes, blanks, backslashes, one
  // colon) holds no other name, so those reads never overlap either.
  // One reading of the text: `at(k)` is where its byte k stands in `t`;
  // names for which `readBefore(k)` holds are passed over. Each reading has
  // values of its own, so each stays linear on its own.
  //
  // Damage can put junk between a name and its value (ValueAfterName,
  // ValueMasker::MaskAfterJunk). The names inside an object or list found
  // past junk are still read as the masking always read them, which masks
  // what it always did, but not past junk again: that read is what would
  // grow with the square.
  auto maskAfterNamesIn = [&](std::string_view reading, auto at, auto readBefore) {
    const size_t first = masks.size();  // this reading's own begin here
    Ranges rest;
    ValueMasker values(t, masks, rest);
    size_t scannedTo = 0;   // end of the last object or list masked
    size_t pastJunkTo = 0;  // end of the last one found past junk
    // The masks of that one, and after them those of the names inside it,
    // which lie among them: merged once it is read, so the masks stay in
    // order at linear cost.
    std::optional<std::pair<size_t, size_t>> region;
    auto mergeRegion = [&] {
      if (!region) return;
      std::inplace_merge(masks.begin() + static_cast<std::ptrdiff_t>(region->first),
                         masks.begin() + static_cast<std::ptrdiff_t>(region->second), masks.end());
      region.reset();
    };
    for (size_t k = 0; k < reading.size(); ++k) {
      if (!NameAt(reading, k) || at(k) < scannedTo || readBefore(k)) continue;
      const size_t nameEnd = at(k + kTokenName.size());
      const auto value = ValueAfterName(t, nameEnd);
      const bool inPastJunk = at(k) < pastJunkTo;
      if (!inPastJunk) mergeRegion();
      if (!value || (inPastJunk && !value->plain)) continue;
      // A word that the junk before it lets begin inside a run of token
      // characters ("\u0022=abc") is masked from the run's start, so the
      // run leaves no piece behind.
      size_t from = value->at;
      if (!value->plain)
        while (from > nameEnd && IsTokenShapeChar(t[from - 1])) --from;
      size_t before = masks.size();
      const size_t end = values.Mask(value->at, from);
      // Nothing but a ',', '}' or ']' after the name: it has no value.
      if (value->at < t.size() && UnitAt(t, value->at).first != Unit::kBreak) values.MaskRest(end);
      if (value->at < t.size() && (t[value->at] == '{' || t[value->at] == '[')) {
        if (value->plain) {
          scannedTo = end;
        } else {
          pastJunkTo = end;
          region.emplace(before, masks.size());
        }
      } else if (!inPastJunk && BeginsWithJunk(t, value->at)) {
        before = masks.size();
        if (const size_t junkEnd = values.MaskAfterJunk(value->at); junkEnd > 0) {
          pastJunkTo = junkEnd;
          region.emplace(before, masks.size());
        }
      }
      k += kTokenName.size() - 1;
    }
    mergeRegion();
    const size_t named = masks.size();
    masks.insert(masks.end(), rest.begin(), rest.end());
    std::inplace_merge(masks.begin() + static_cast<std::ptrdiff_t>(first),
                       masks.begin() + static_cast<std::ptrdiff_t>(named), masks.end());
  };
  maskAfterNamesIn(
      d.text, [&d](size_t k) { return d.from[k]; }, [](size_t) { return false; });
  // The names as the bytes stand, too: an escape just before a name can
  // take its first letter when read ("\u000access_token" reads as a line
  // feed and "ccess_token"). A name the reading above met as it stands is
  // not read again; the places are walked in step, so this costs no memory.
  const size_t decodedNames = masks.size();
  size_t dk = 0;  // the first byte of the reading that stands at or after the raw name
  auto readBefore = [&](size_t p) {
    while (dk < d.text.size() && d.from[dk] < p) ++dk;
    return dk < d.text.size() && d.from[dk] == p && NameAt(d.text, dk) &&
           d.from[dk + kTokenName.size()] == p + kTokenName.size();
  };
  maskAfterNamesIn(
      t, [](size_t k) { return k; }, readBefore);
  if (masks.size() > decodedNames)
    std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(decodedNames),
                       masks.end());

  // Anything shaped like a JSON web token (header.payload.signature). A
  // candidate that fails has fewer than two dots up to the end of its run,
  // and so does every later start in that run: the search goes on after it.
  const size_t named = masks.size();
  const std::string& x = d.text;
  for (size_t i = 0; i + 3 <= x.size();) {
    if (x.compare(i, 3, "eyJ") == 0 && (i == 0 || !IsB64Url(x[i - 1]))) {
      size_t k = i;
      int dots = 0;
      while (k < x.size() && (IsB64Url(x[k]) || x[k] == '.')) {
        if (x[k] == '.') ++dots;
        ++k;
      }
      if (dots >= 2) masks.push_back({d.from[i], d.from[k]});
      i = k;
      continue;
    }
    ++i;
  }
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(named),
                     masks.end());
  return masks;
}

// NameMasks of `t`. A text saved as UTF-16 has NUL bytes between its
// characters: the names and values are looked for with those left out, and
// each mask then covers the NUL bytes inside it too.
Ranges MasksAfterNames(std::string_view t) {
  if (t.find('\0') == std::string_view::npos) return NameMasks(t);
  std::string text;
  std::vector<Pos> at;  // where each byte of `text` stands in `t`
  text.reserve(t.size());
  at.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\0') continue;
    text += t[i];
    at.push_back(static_cast<Pos>(i));
  }
  at.push_back(static_cast<Pos>(t.size()));
  Ranges masks = NameMasks(text);
  for (auto& [b, e] : masks) {
    b = at[std::min(b, text.size())];
    e = at[std::min(e, text.size())];
  }
  return masks;
}

// ---- the token's own shape ------------------------------------------------
//
// Whatever the damage did around a token, the token itself still looks like
// one: a long run of letters, digits and -_.+/=~% (the percent sign for a
// token percent-encoded in a URL, which would otherwise fall apart into
// short pieces). Such a run is masked
// wherever it stands, also when its characters are written as \u escapes or
// with NUL bytes between them (a file saved as UTF-16, either byte order).

bool IsHexDigit(char c) { return HexDigit(c) >= 0; }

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

// Where `text` has a long run (both readings), in order.
Ranges ShapeMasks(std::string_view text) {
  Ranges masks;
  MaskPlainRuns(text, masks);
  const size_t plain = masks.size();
  MaskDecodedRuns(text, masks);
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(plain),
                     masks.end());
  return masks;
}

// `text` with every long run masked by its shape (both readings).
std::string MaskShapes(std::string text) {
  Ranges masks = ShapeMasks(text);
  if (masks.empty()) return text;
  return ApplyMasks(text, std::move(masks));
}

}  // namespace

std::string RedactTokens(std::string_view text) {
  if (text.size() > kMostPlaces) return "***";
  // The values after the names (a token shorter than a long run still goes
  // with the name before it) and the long runs, both read on the text as it
  // stands, so masking more after a name never lets a run through by
  // cutting it short; then the runs once more over the result, so nothing
  // the masks left can form a run either.
  Ranges masks = MasksAfterNames(text);
  const size_t named = masks.size();
  Ranges shapes = ShapeMasks(text);
  masks.insert(masks.end(), shapes.begin(), shapes.end());
  std::inplace_merge(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(named),
                     masks.end());
  return MaskShapes(ApplyMasks(text, std::move(masks)));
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
