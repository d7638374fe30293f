// The dump of a damaged save file, masked for the log (RedactTokens).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/file/mask/addressparts.h"
#include "core/file/logline.h"
#include "core/file/mask/secretshape.h"
#include "util/utf8.h"
#include "core/file/mask/membernames.h"
#include "core/file/mask/nearnames.h"
#include "core/file/tokenprotect.h"

namespace quenby::tokenprotect {
namespace {

// The dump's masking reads a text that failed to parse: nothing in it can
// be trusted, not its structure, its quotes or its spelling. So nothing is
// parsed: what stands near a token name is masked, and a token far from
// any name is masked by its own shape.

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

bool IsHexDigit(char c) { return HexDigit(c) >= 0; }

// Closes runs and collects the ones to mask: a run of kTokenShapeRun or
// more that looks like a secret (secretshape::LooksRandom), read as its
// characters stand; a member name of the save file and the protected
// form's fixed head stay whatever they look like.
class RunCollector {
 public:
  explicit RunCollector(MaskSet& masks) : masks_(masks) {}
  void Add(char c, size_t begin, size_t end) {
    if (text_.empty()) begin_ = begin;
    end_ = end;
    text_ += c;
  }
  void Break() {
    if (text_.size() >= kTokenShapeRun && !IsSaveFileMemberName(text_) &&
        text_ != kMark.substr(0, kMark.find(':')) && secretshape::LooksRandom(text_))
      masks_.push_back({begin_, end_});
    text_.clear();
  }

 private:
  MaskSet& masks_;
  size_t begin_ = 0, end_ = 0;
  std::string text_;  // the run as read; its memory is kept for the next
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
  MaskPlainRuns(text, masks);
  MaskDecodedRuns(text, masks);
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
