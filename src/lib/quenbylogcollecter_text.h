#pragma once
// Byte-level work of the VRChat log collector on raw file bytes, fast enough
// for logs of hundreds of megabytes: every function scans its range once,
// word by word where the bytes allow it, and changes bytes in place.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenby::quenbylogcollecter::text {

// Length of `s` without a multi-byte UTF-8 sequence cut off at its end (a
// character the writer has not finished). Looks back at most three bytes, so
// a range that starts right after a line end gives the same answer as the
// whole file.
size_t WithoutIncompleteTail(const char* s, size_t n);

// Offset of the first byte that does not start a valid UTF-8 sequence, or -1.
// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
long long FirstInvalid(const char* s, size_t n);

// Turns CRLF and a lone CR into one LF, in place, the way a text-mode read
// does. `afterCR`: the byte before `s` was a CR already read as a line end,
// so a leading LF is its second half and is dropped. Returns the converted
// length; the text then starts at `s + skip` where skip is 1 when that
// leading LF was dropped, else 0.
struct Converted {
  size_t skip;
  size_t end;  // the converted text is [s + skip, s + end)
};
Converted ConvertLineEnds(char* s, size_t n, bool afterCR);

// Number of LF bytes in [s, s + n).
size_t CountLineFeeds(const char* s, size_t n);

// Offset just after the `count`-th LF of [s, s + n) (0 when count is 0).
// The range must hold at least `count` LFs.
size_t SkipLineFeeds(const char* s, size_t n, size_t count);

// One keyword found in one piece (a stretch between LFs) of a text.
struct Hit {
  size_t pieceEnd;  // offset of the LF that ends the piece (or the text's end)
  size_t keyword;   // index into the keyword list
  size_t rest;      // offset just after the keyword's first occurrence
};

// Every (piece, keyword) pair of `text` where the keyword occurs in the
// piece, ordered by piece, then by keyword index: the order in which a
// piece-by-piece, keyword-by-keyword scan finds them. Keywords must not be
// empty. The text is read once for all keywords, so the cost follows its
// length, not its number of lines.
std::vector<Hit> FindKeywords(std::string_view text, const std::vector<std::string>& keywords);

}  // namespace quenby::quenbylogcollecter::text
