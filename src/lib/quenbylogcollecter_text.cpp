#include "lib/quenbylogcollecter_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quenby::quenbylogcollecter::text {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// High bit set in exactly the bytes of `w` that are zero.
uint64_t ZeroBytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }

// Length of a UTF-8 sequence from its lead byte; 0 for a byte that cannot lead.
int SeqLen(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

size_t WithoutIncompleteTail(const char* s, size_t n) {
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    return SeqLen(c) > static_cast<int>(back) ? n - back : n;
  }
  return n;
}

long long FirstInvalid(const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // Log text is nearly all ASCII: skip it eight bytes at a time.
    while (i + 8 <= n && (Load8(s + i) & kHigh) == 0) i += 8;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = SeqLen(c);
    if (len == 0 || i + len > n) return static_cast<long long>(i);
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return static_cast<long long>(i);
    }
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (len == 3) {
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return static_cast<long long>(i);
    } else if (len == 4) {
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return static_cast<long long>(i);
    }
    i += len;
  }
  return -1;
}

Converted ConvertLineEnds(char* s, size_t n, bool afterCR) {
  size_t skip = afterCR && n > 0 && s[0] == '\n' ? 1 : 0;
  const void* cr = std::memchr(s + skip, '\r', n - skip);
  if (!cr) return {skip, n};
  size_t w = static_cast<const char*>(cr) - s;
  size_t r = w;
  while (r < n) {  // s[r] is a CR
    s[w++] = '\n';
    ++r;
    if (r < n && s[r] == '\n') ++r;
    const void* next = std::memchr(s + r, '\r', n - r);
    size_t stop = next ? static_cast<const char*>(next) - s : n;
    std::memmove(s + w, s + r, stop - r);
    w += stop - r;
    r = stop;
  }
  return {skip, w};
}

size_t CountLineFeeds(const char* s, size_t n) {
  const uint64_t lf = kOnes * '\n';
  size_t count = 0, i = 0;
  for (; i + 8 <= n; i += 8) count += std::popcount(ZeroBytes(Load8(s + i) ^ lf));
  for (; i < n; ++i) count += s[i] == '\n';
  return count;
}

size_t SkipLineFeeds(const char* s, size_t n, size_t count) {
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    const void* lf = std::memchr(s + at, '\n', n - at);
    at = static_cast<const char*>(lf) - s + 1;
  }
  return at;
}

std::vector<Hit> FindKeywords(std::string_view text, const std::vector<std::string>& keywords) {
  // Per keyword, its hits in piece order; a keyword holding an LF can never
  // lie inside one piece and finds nothing.
  std::vector<std::vector<Hit>> lists(keywords.size());
  const char* base = text.data();
  size_t n = text.size();
  size_t total = 0;
  for (size_t k = 0; k < keywords.size(); ++k) {
    const std::string& kw = keywords[k];
    if (kw.find('\n') != std::string::npos) continue;
    size_t from = 0;
    while (from < n) {
      const void* at = ::memmem(base + from, n - from, kw.data(), kw.size());
      if (!at) break;
      size_t rest = static_cast<const char*>(at) - base + kw.size();
      const void* lf = std::memchr(base + rest, '\n', n - rest);
      size_t pieceEnd = lf ? static_cast<const char*>(lf) - base : n;
      lists[k].push_back({pieceEnd, k, rest});
      if (!lf) break;
      from = pieceEnd + 1;
    }
    total += lists[k].size();
  }
  if (keywords.size() == 1) return std::move(lists[0]);

  // Merge: the next hit is the one of the earliest piece, the earliest keyword
  // among equals. Keyword lists are few, so a linear pick is enough.
  std::vector<Hit> merged;
  merged.reserve(total);
  std::vector<size_t> pos(lists.size(), 0);
  while (merged.size() < total) {
    size_t best = lists.size();
    for (size_t k = 0; k < lists.size(); ++k) {
      if (pos[k] == lists[k].size()) continue;
      if (best == lists.size() || lists[k][pos[k]].pieceEnd < lists[best][pos[best]].pieceEnd) best = k;
    }
    merged.push_back(lists[best][pos[best]++]);
  }
  return merged;
}

}  // namespace quenby::quenbylogcollecter::text
