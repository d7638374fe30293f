// The dump of a damaged save file, masked for the log (RedactTokens).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/file/mask/addressparts.h"
#include "core/file/logline.h"
#include "core/file/mask/secretshape.h"
#include "util/utf8.h"
#include "core/file/mask/passwords.h"
#include "core/file/mask/membernames.h"
#include "core/file/mask/nearnames.h"
#include "core/file/mask/tokens.h"
#include "core/file/tokenprotect.h"

namespace quenby::tokenprotect {
namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, not its structure, its quotes or its spelling. So nothing is
// parsed: what stands near a token name is masked, and a token far from
// any name is masked by its own shape.

// The places of one text to mask, one bit a byte: however many masks the
// passes give (a damaged text can give one every two bytes), the set holds
// an eighth of the text, and masks that touch or overlap are one. The
// passes hand ranges over with push_back, in any order.
class MaskSet {
 public:
  explicit MaskSet(size_t size) : size_(size), bits_((size + 63) / 64) {}

  void push_back(std::pair<size_t, size_t> range) {
    const size_t b = range.first, e = std::min(range.second, size_);
    if (b >= e) return;
    any_ = true;
    for (size_t i = b; i < e;) {
      const size_t word = i / 64, bit = i % 64, n = std::min<size_t>(64 - bit, e - i);
      bits_[word] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
      i += n;
    }
  }
  bool empty() const { return !any_; }

  // `t` with each row of masked bytes replaced by "***".
  std::string Apply(std::string_view t) const {
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
      const size_t b = Next(i, true);
      out.append(t.substr(i, b - i));
      if (b >= t.size()) break;
      out += "***";
      i = Next(b, false);
    }
    return out;
  }

 private:
  // The first byte at or after `i` that is masked (`set`) or not.
  size_t Next(size_t i, bool set) const {
    while (i < size_) {
      const uint64_t word = (set ? bits_[i / 64] : ~bits_[i / 64]) >> (i % 64);
      if (word != 0) return std::min(size_, i + static_cast<size_t>(std::countr_zero(word)));
      i = (i / 64 + 1) * 64;
    }
    return size_;
  }

  size_t size_;
  std::vector<uint64_t> bits_;
  bool any_ = false;
};

using Ranges = MaskSet;

// ---- what stands after a secret's name: mask/nearnames.h -------------------

class SinkToSet final : public mask::MaskSink {
 public:
  explicit SinkToSet(MaskSet& masks) : masks_(masks) {}
  void Mask(size_t begin, size_t end) override { masks_.push_back({begin, end}); }

 private:
  MaskSet& masks_;
};

void NearNameMasks(std::string_view t, MaskSet& masks) {
  SinkToSet sink(masks);
  mask::NearNameMasks(t, sink);
}

// ---- the token's own shape ------------------------------------------------
//
// Whatever the damage did around a token, the token itself still looks like
// one: a long run of letters, digits and -_.+/=~% (the percent sign for a
// token percent-encoded in a URL, which would otherwise fall apart into
// short pieces). Such a run is masked
// wherever it stands, also when its characters are written as \u escapes or
// with NUL bytes between them (a file saved as UTF-16, either byte order).

bool IsHexDigit(char c) { return mask::HexDigit(c) >= 0; }

// IsTokenShapeChar, a byte at a time.
constexpr auto kTokenChar = [] {
  std::array<bool, 256> is{};
  for (int c = 0; c < 256; ++c)
    is[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '+' || c == '/' || c == '=' || c == '~' ||
            c == '%';
  return is;
}();

// The characters of t[from, to) in one of the two readings, in order:
// calls `read(c, begin, end)` with each character and the bytes it takes
// (c is 0 for an escape of a character beyond ASCII). The plain reading
// takes the bytes as they stand, NUL bytes passed over: this also finds a
// token whose neighbour is an escape of another character, as in
// "\u0022<token>". The decoded one reads \uXXXX (any ASCII character) and
// \/ escapes decoded, NUL bytes passed over, also inside an escape; an
// escaped NUL is passed over like a raw one. A backslash reads ahead at most
// five bytes that are not NUL, so any NUL byte is read by a handful of
// backslashes at most, however long its run. Reading from where a character
// of a run begins gives that run's characters again.
template <typename Read>
void ReadCharacters(std::string_view t, size_t from, size_t to, bool decoded, Read read) {
  // Index of the first byte at or after `i` that is not NUL.
  auto skipNul = [&](size_t i) {
    while (i < t.size() && t[i] == '\0') ++i;
    return i;
  };
  for (size_t i = from; i < to;) {
    if (t[i] == '\0') {
      ++i;
      continue;
    }
    if (decoded && t[i] == '\\') {
      size_t k = skipNul(i + 1);
      if (k < t.size() && t[k] == '/') {
        read('/', i, k + 1);
        i = k + 1;
        continue;
      }
      if (k < t.size() && t[k] == 'u') {
        int v = 0;
        bool hex = true;
        for (int n = 0; n < 4 && hex; ++n) {
          k = skipNul(k + 1);
          hex = k < t.size() && IsHexDigit(t[k]);
          if (hex) v = v * 16 + mask::HexDigit(t[k]);
        }
        if (hex) {
          if (v != 0) read(v < 0x80 ? static_cast<char>(v) : '\0', i, k + 1);
          i = k + 1;
          continue;
        }
      }
    }
    read(t[i], i, i + 1);
    ++i;
  }
}

// Long runs judged to show whole, remembered by a 128-bit digest of their
// text: the masking reads the runs again over its result and over its log
// form, where a run nothing touched stands as it stood, and a run of words
// as long as the text would be judged three times.
class ShownLongRuns {
 public:
  static constexpr size_t kLong = 1024;
  bool Has(std::string_view run) const {
    if (run.size() < kLong) return false;
    const Digest d = Of(run);
    return std::find(std::begin(seen_), std::end(seen_), d) != std::end(seen_);
  }
  void Add(std::string_view run) {
    if (run.size() >= kLong) seen_[next_++ % std::size(seen_)] = Of(run);
  }

 private:
  struct Digest {
    uint64_t a = 0, b = 0, size = 0;
    bool operator==(const Digest&) const = default;
  };
  static Digest Of(std::string_view run) {
    Digest d{0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, run.size()};
    size_t i = 0;
    for (; i + 8 <= run.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, run.data() + i, 8);
      d.a = std::rotl((d.a ^ w) * 0xFF51AFD7ED558CCDull, 29);
      d.b = std::rotl((d.b + w) * 0xC4CEB9FE1A85EC53ull, 31) ^ d.a;
    }
    for (; i < run.size(); ++i) {
      d.a = (d.a ^ static_cast<unsigned char>(run[i])) * 0x100000001B3ull;
      d.b = std::rotl(d.b + static_cast<unsigned char>(run[i]), 7) * 0x9E3779B97F4A7C15ull;
    }
    return d;
  }
  Digest seen_[4];
  size_t next_ = 0;
};
thread_local ShownLongRuns shownLongRuns;

// Closes runs and masks what of them looks like a secret: of a run of
// kTokenShapeRun or more read as its characters stand, what
// secretshape::RandomPieces gives (its ids, or the whole run); a member
// name of the save file and the protected form's fixed head stay whatever
// they look like. A run of the decoded reading that the plain one read the
// same, byte for byte, is not judged twice.
class RunCollector {
 public:
  RunCollector(std::string_view t, bool decoded, MaskSet& masks)
      : t_(t), decoded_(decoded), masks_(masks) {}
  void Read(char c, size_t begin, size_t end) {
    if (c == '\0' || !kTokenChar[static_cast<unsigned char>(c)]) return Break();
    if (length_ == 0) {
      begin_ = begin;
      // A run that begins with an escape is no slice of the text either.
      slice_ = end == begin + 1;
      if (!slice_) text_.clear();
    } else if (slice_ && (begin != end_ || end != begin + 1)) {
      // The run is no longer its bytes as they stand: copied from here on.
      text_.assign(t_.substr(begin_, end_ - begin_));
      slice_ = false;
    }
    if (!slice_) text_ += c;
    end_ = end;
    ++length_;
  }
  void Break() {
    if (length_ >= kTokenShapeRun) {
      const std::string_view run = slice_ ? t_.substr(begin_, end_ - begin_) : text_;
      if (!IsSaveFileMemberName(run) && run != kMark.substr(0, kMark.find(':')) &&
          !(decoded_ && slice_ && StandsAlone()) && !shownLongRuns.Has(run)) {
        secretshape::RandomPieces(run, pieces_);
        if (pieces_.size() == 1 && pieces_[0].begin == 0 && pieces_[0].end == run.size())
          masks_.push_back({begin_, end_});
        else if (!pieces_.empty())
          MaskPieces();
        else
          shownLongRuns.Add(run);
      }
    }
    length_ = 0;
  }

 private:
  // The run, its bytes as they stand, lies between bytes that end a run in
  // both readings: the plain reading judged it already.
  bool StandsAlone() const {
    auto ends = [&](size_t i) { return t_[i] != '\0' && !kTokenChar[static_cast<unsigned char>(t_[i])]; };
    return (begin_ == 0 || ends(begin_ - 1)) && (end_ == t_.size() || ends(end_));
  }
  // The pieces, from characters of the run to the bytes they take.
  void MaskPieces() {
    if (slice_) {
      for (const secretshape::Span& p : pieces_) masks_.push_back({begin_ + p.begin, begin_ + p.end});
      return;
    }
    size_t k = 0, piece = 0, begin = 0;
    ReadCharacters(t_, begin_, end_, decoded_, [&](char, size_t b, size_t e) {
      if (piece < pieces_.size() && k == pieces_[piece].begin) begin = b;
      ++k;
      if (piece < pieces_.size() && k == pieces_[piece].end) masks_.push_back({begin, e}), ++piece;
    });
  }

  std::string_view t_;
  bool decoded_;
  MaskSet& masks_;
  size_t begin_ = 0, end_ = 0, length_ = 0;
  bool slice_ = true;  // the run is t_[begin_, end_), else text_
  std::string text_;   // the run as read; its memory is kept for the next
  std::vector<secretshape::Span> pieces_;
};

// Runs of the text in one reading.
void MaskRuns(std::string_view t, bool decoded, Ranges& masks) {
  RunCollector run(t, decoded, masks);
  ReadCharacters(t, 0, t.size(), decoded,
                 [&](char c, size_t b, size_t e) { run.Read(c, b, e); });
  run.Break();
}

}  // namespace

bool IsTokenShapeChar(char c) { return kTokenChar[static_cast<unsigned char>(c)]; }

bool IsSaveFileMemberName(std::string_view name) { return mask::IsSaveFileMemberName(name); }

namespace {

// The protected form's payload: what follows its fixed head up to the next
// character that is no token character, whatever it looks like.
void MaskProtectedPayloads(std::string_view t, MaskSet& masks) {
  for (size_t at = t.find(kMark); at != std::string_view::npos; at = t.find(kMark, at + 1)) {
    const size_t b = at + kMark.size();
    size_t e = b;
    while (e < t.size() && IsTokenShapeChar(t[e])) ++e;
    if (e > b) masks.push_back({b, e});
  }
}

// Where `text` has a run that looks like a secret (both readings) or a
// protected payload.
void ShapeMasks(std::string_view text, MaskSet& masks) {
  MaskProtectedPayloads(text, masks);
  MaskRuns(text, false, masks);
  // Without a backslash both readings read the same runs.
  if (text.find('\\') != std::string_view::npos) MaskRuns(text, true, masks);
}

// `text` with every long run masked by its shape (both readings).
std::string MaskShapes(std::string text) {
  MaskSet masks(text.size());
  ShapeMasks(text, masks);
  if (masks.empty()) return text;
  return masks.Apply(text);
}

}  // namespace

namespace {

// What stands after a name (a token shorter than a long run still goes
// with the name before it), the long runs and the secret parts of web
// addresses, all read on the text as it stands, so masking after a name
// never lets a run through by cutting it short; then the runs once more
// over the result, so nothing the masks left can form a run either. One set
// of masks, a bit a byte.
std::string Redact(std::string_view text, bool wholeAddress) {
  MaskSet masks(text.size());
  NearNameMasks(text, masks);
  ShapeMasks(text, masks);
  addressparts::ForEachSecret(text, wholeAddress,
                              [&](size_t b, size_t e) { masks.push_back({b, e}); });
  passwords::ForEachPassword(text, [&](size_t b, size_t e) {
    if (text.substr(b, e - b).rfind(kMark, 0) != 0) masks.push_back({b, e});  // its head stays
  });
  return MaskShapes(masks.Apply(text));
}

}  // namespace

std::string RedactTokens(std::string_view text) { return Redact(text, false); }

std::string RedactAddressForLog(std::string_view address) {
  return MaskShapes(logline::LogFileText(Redact(address, true)));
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

std::vector<std::string> DumpForLog(std::string_view text) { return DumpForLog(text, kDumpBytes); }

std::vector<std::string> DumpForLog(std::string_view text, size_t dumpBytes) {
  const size_t limit = std::min(dumpBytes, text.size() + kDumpSlack);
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
