#include "lib/quenbylogcollecter_text.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/utf8.h"

namespace quenby::quenbylogcollecter::text {
namespace {

constexpr uint64_t kHigh = 0x8080808080808080ULL;

uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

__m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Whether any of the 64 bytes at `p` has its high bit set (is not ASCII).
bool AnyHigh64(const char* p) {
  __m128i v = _mm_or_si128(_mm_or_si128(Load16(p), Load16(p + 16)),
                           _mm_or_si128(Load16(p + 32), Load16(p + 48)));
  return _mm_movemask_epi8(v) != 0;
}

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
    // Log text is nearly all ASCII: skip it 64, then eight bytes at a time.
    while (i + 64 <= n && !AnyHigh64(s + i)) i += 64;
    while (i + 8 <= n && (Load8(s + i) & kHigh) == 0) i += 8;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = util::Utf8SequenceLength(std::string_view(s, n), i);
    if (len == 0) return static_cast<long long>(i);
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
  const __m128i lf = _mm_set1_epi8('\n');
  size_t count = 0, i = 0;
  while (n - i >= 16) {
    // Per-byte tallies of LFs, summed before any of them can pass 255.
    __m128i tally = _mm_setzero_si128();
    size_t blocks = std::min<size_t>((n - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      tally = _mm_sub_epi8(tally, _mm_cmpeq_epi8(Load16(s + i), lf));
    }
    __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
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
  const char* base = text.data();
  const size_t n = text.size();
  const size_t count = keywords.size();

  // Per keyword, its hits in piece order, and where its next piece starts
  // (a keyword counts once per piece). A keyword holding an LF can never lie
  // inside one piece, and one longer than the text is nowhere.
  std::vector<std::vector<Hit>> lists(count);
  std::vector<size_t> from(count, 0);
  std::vector<bool> live(count);
  size_t longest = 0;
  for (size_t k = 0; k < count; ++k) {
    const std::string& kw = keywords[k];
    live[k] = kw.size() <= n && kw.find('\n') == std::string::npos;
    if (live[k]) longest = std::max(longest, kw.size());
  }
  auto found = [&](size_t k, size_t at) {
    size_t rest = at + keywords[k].size();
    const void* lf = std::memchr(base + rest, '\n', n - rest);
    size_t pieceEnd = lf ? static_cast<const char*>(lf) - base : n;
    lists[k].push_back({pieceEnd, k, rest});
    from[k] = pieceEnd + 1;
  };

  // One pass for all keywords: per 16 positions, those where a keyword's
  // first and last bytes both match are checked in full. The text is read
  // once from memory, however many keywords there are.
  size_t i = 0;
  if (longest > 0) {
    struct Probe {
      __m128i first, last;
      const char* kw;
      size_t m, k;
    };
    std::vector<Probe> probes;
    for (size_t k = 0; k < count; ++k) {
      const std::string& kw = keywords[k];
      if (live[k])
        probes.push_back(
            {_mm_set1_epi8(kw.front()), _mm_set1_epi8(kw.back()), kw.data(), kw.size(), k});
    }
    for (; i + longest - 1 + 16 <= n; i += 16) {
      const __m128i block = Load16(base + i);
      for (const Probe& p : probes) {
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(block, p.first), _mm_cmpeq_epi8(Load16(base + i + p.m - 1), p.last))));
        while (mask) {
          size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
          mask &= mask - 1;
          if (at < from[p.k]) continue;
          if (p.m <= 2 || std::memcmp(base + at + 1, p.kw + 1, p.m - 2) == 0) found(p.k, at);
        }
      }
    }
  }
  // The last few positions, where a block would reach past the end.
  for (size_t k = 0; k < count; ++k) {
    if (!live[k]) continue;
    const std::string& kw = keywords[k];
    for (size_t at = std::max(i, from[k]); at < n;) {
      const void* hit = ::memmem(base + at, n - at, kw.data(), kw.size());
      if (!hit) break;
      found(k, static_cast<const char*>(hit) - base);
      at = from[k];
    }
  }

  size_t total = 0;
  for (const auto& l : lists) total += l.size();
  if (count == 1) return std::move(lists[0]);

  // Merge: the next hit is the one of the earliest piece, the earliest keyword
  // among equals. Keyword lists are few, so a linear pick is enough.
  std::vector<Hit> merged;
  merged.reserve(total);
  std::vector<size_t> pos(count, 0);
  while (merged.size() < total) {
    size_t best = count;
    for (size_t k = 0; k < count; ++k) {
      if (pos[k] == lists[k].size()) continue;
      if (best == count || lists[k][pos[k]].pieceEnd < lists[best][pos[best]].pieceEnd) best = k;
    }
    merged.push_back(lists[best][pos[best]++]);
  }
  return merged;
}

}  // namespace quenby::quenbylogcollecter::text
