#pragma once
// What the damaged-file dump must never show, read independently of the
// masking itself: runs of token-shaped characters long enough to be a token
// that plainly look random, in the text's bytes as they stand and with its
// \uXXXX and \/ escapes decoded. NUL bytes (raw or escaped) break no run, so
// text saved as UTF-16 counts too. "Plainly random" is this check's own,
// narrower rule: a stretch of 16 or more letters and digits (no separator)
// that is hex in one letter case holding both letters and digits, or whose
// letters and digits take turns five or more times. Words joined by
// separators or camelCase are no such stretch (secretshape_test.cpp shows
// they stay).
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
      if ((digit && letter && (lowerHex || upperHex)) || turns >= 5) return true;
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

// What the dump's masking must hide near a token name, read independently
// of the masking itself (tokenprotect::RedactTokens states the rule).
namespace near_names {

// A character as a person reads the text: an escape \uXXXX is the character
// it stands for (NUL bytes inside it passed over); NUL bytes, zero-width
// characters, soft hyphens and a backslash that starts no escape show
// nothing and are left out. `c` is 0 for a character beyond ASCII.
struct Read {
  size_t begin, end;
  char c;
};

inline std::vector<Read> ReadText(std::string_view t) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto invisible = [](unsigned v) {
    return v == 0 || v == 0xAD || v == 0x200B || v == 0x200C || v == 0x200D || v == 0x2060 ||
           v == 0xFEFF;
  };
  std::vector<Read> out;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '\0') {
      ++i;
      continue;
    }
    bool skipped = false;
    for (std::string_view mark :
         {std::string_view("\xC2\xAD"), std::string_view("\xE2\x80\x8B"),
          std::string_view("\xE2\x80\x8C"), std::string_view("\xE2\x80\x8D"),
          std::string_view("\xE2\x81\xA0"), std::string_view("\xEF\xBB\xBF")})
      if (!skipped && t.substr(i, mark.size()) == mark) {
        i += mark.size();
        skipped = true;
      }
    if (skipped) continue;
    if (t[i] == '\\') {
      // The escape's bytes with NUL bytes left out.
      std::vector<size_t> at;
      for (size_t k = i + 1; k < t.size() && at.size() < 5; ++k)
        if (t[k] != '\0') at.push_back(k);
      if (at.size() == 5 && t[at[0]] == 'u' && hex(t[at[1]]) >= 0 && hex(t[at[2]]) >= 0 &&
          hex(t[at[3]]) >= 0 && hex(t[at[4]]) >= 0) {
        unsigned v = 0;
        for (size_t n = 1; n < 5; ++n) v = v * 16 + static_cast<unsigned>(hex(t[at[n]]));
        if (!invisible(v)) out.push_back({i, at[4] + 1, v < 0x80 ? static_cast<char>(v) : '\0'});
        i = at[4] + 1;
        continue;
      }
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(t[i]);
    out.push_back({i, i + 1, c < 0x80 ? static_cast<char>(c) : '\0'});
    ++i;
  }
  return out;
}

inline std::string Chars(const std::vector<Read>& read) {
  std::string s;
  for (const Read& r : read) s += r.c;
  return s;
}

// Where a token name ends in `lower` ("access", then '_', '-', '.', blanks
// or nothing, then "token"): the index of each name's last letter.
inline std::vector<size_t> NameEnds(const std::string& lower) {
  std::vector<size_t> ends;
  for (size_t i = lower.find("access"); i != std::string::npos; i = lower.find("access", i + 1)) {
    size_t j = i + 6;
    while (j < lower.size() && std::string_view("_-. \t").find(lower[j]) != std::string_view::npos)
      ++j;
    if (lower.compare(j, 5, "token") == 0) ends.push_back(j + 4);
  }
  return ends;
}

inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

}  // namespace near_names

// The runs of 4 or more letters and digits that stand within the reach
// after a token name in `input` (tokenprotect::kNameReach characters as
// read, up to a member name the app writes followed by ':') and that
// `output` still shows, as read; words kept on purpose (null, true, false,
// the save file's member names) and runs that stand more than once in the
// input (they could be shown for another place) are not counted.
inline std::vector<std::string> RunsLeftNearNames(std::string_view input, std::string_view output) {
  using namespace near_names;
  const std::vector<Read> read = ReadText(input);
  const std::string chars = Chars(read);
  // Names in the text as read and in its bytes as they stand (NUL bytes
  // left out), each as the index in `read` of its last letter.
  std::vector<size_t> ends = NameEnds(Lower(chars));
  std::string bytes;
  std::vector<size_t> at;
  for (size_t i = 0; i < input.size(); ++i)
    if (input[i] != '\0') {
      bytes += input[i];
      at.push_back(i);
    }
  for (size_t e : NameEnds(Lower(bytes)))
    for (size_t r = 0; r < read.size(); ++r)
      if (read[r].begin == at[e] && read[r].end == at[e] + 1) ends.push_back(r);
  // Runs of token characters as read: [begin, end) in `read`.
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t r = 0; r < read.size();) {
    if (!tokenprotect::IsTokenShapeChar(read[r].c)) {
      ++r;
      continue;
    }
    size_t e = r;
    while (e < read.size() && tokenprotect::IsTokenShapeChar(read[e].c)) ++e;
    runs.push_back({r, e});
    r = e;
  }
  auto text = [&](std::pair<size_t, size_t> run) {
    return chars.substr(run.first, run.second - run.first);
  };
  // Where each reach is cut: a member name the app writes, no token name,
  // followed by quotes and blanks, then ':'.
  std::vector<size_t> stops;
  for (const auto& run : runs) {
    const std::string word = text(run);
    if (!tokenprotect::IsSaveFileMemberName(word) || word == "access_token" ||
        word == "current_access_token")
      continue;
    size_t k = run.second;
    while (k < chars.size() && std::string_view("\"' \t\r\n").find(chars[k]) != std::string::npos)
      ++k;
    if (k < chars.size() && chars[k] == ':') stops.push_back(run.first);
  }
  std::vector<bool> near(read.size() + 1, false);  // in a reach
  for (size_t e : ends) {
    size_t to = std::min(read.size(), e + 1 + tokenprotect::kNameReach);
    for (size_t s : stops)
      if (s > e) to = std::min(to, s);
    for (size_t r = e + 1; r < to; ++r) near[r] = true;
  }
  const std::string shown = Chars(ReadText(output));
  std::vector<std::string> left;
  auto check = [&](size_t b, size_t e) {  // the letters and digits of read[b, e)
    for (size_t r = b; r < e;) {
      if (!IsAlnum(chars[r])) {
        ++r;
        continue;
      }
      size_t k = r;
      while (k < e && IsAlnum(chars[k])) ++k;
      const std::string piece = chars.substr(r, k - r);
      if (piece.size() >= 4 && Count(chars, piece) == 1 && shown.find(piece) != std::string::npos)
        left.push_back(piece);
      r = k;
    }
  };
  for (const auto& run : runs) {
    const std::string word = text(run);
    const bool kept = word == "null" || word == "true" || word == "false" ||
                      tokenprotect::IsSaveFileMemberName(word);
    if (near[run.first] && !kept) check(run.first, run.second);
    // The rest of the word a name stands in.
    for (size_t e : ends)
      if (e >= run.first && e + 1 < run.second) check(e + 1, run.second);
  }
  return left;
}

}  // namespace quenby::testing
