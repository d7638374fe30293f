#include "core/file/utf8repair.h"

#include <algorithm>

#include "util/utf8.h"

namespace quenby::textfileio {
namespace {

enum class Kind { kWhole, kBad, kCut };

struct Step {
  Kind kind;
  size_t len;
};

// What the bytes at s[i] are: a whole character, a bad sequence, or the
// start of a character that `s` ends in the middle of (kCut when more bytes
// may follow, else a bad sequence).
Step At(std::string_view s, size_t i, bool more) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {Kind::kWhole, 1};
  const util::Utf8Lead lead = util::Utf8LeadOf(c);
  if (lead.len == 0) return {Kind::kBad, 1};
  const size_t len = lead.len;
  const unsigned char lo = lead.lo, hi = lead.hi;
  for (size_t k = 1; k < len; ++k) {
    if (i + k == s.size()) return {more ? Kind::kCut : Kind::kBad, k};
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return {Kind::kBad, k};
  }
  return {Kind::kWhole, len};
}

}  // namespace

void Utf8Repairer::Put(std::string_view bytes, bool bad, std::string* out) {
  if (bad) {
    ++replaced_;
    size_ += 3;
    if (out) out->append("\xEF\xBF\xBD");
    return;
  }
  if (static_cast<unsigned char>(bytes.front()) >= 0x80) {  // one character, else a run of ASCII
    ++whole_;
    if (bytes.size() >= 3) ++wholeLong_;
  }
  size_ += bytes.size();
  if (out) out->append(bytes);
}

void Utf8Repairer::Feed(std::string_view in, std::string* out) {
  if (!cut_.empty()) {
    // The character the last piece cut off, with the few bytes it can
    // still take: a character has four at most.
    const size_t had = cut_.size();
    std::string head = std::move(cut_);
    cut_.clear();
    head.append(in.substr(0, 3));
    size_t i = 0;
    while (i < had) {
      const Step step = At(head, i, true);
      if (step.kind == Kind::kCut) {
        // Cut again: `in` was shorter than what the character still needs,
        // so all of it is in `head`.
        cut_ = head.substr(i);
        return;
      }
      Put(std::string_view(head).substr(i, step.len), step.kind == Kind::kBad, out);
      i += step.len;
    }
    in.remove_prefix(i - had);
  }
  size_t i = 0;
  while (i < in.size()) {
    size_t ascii = i;
    while (ascii < in.size() && static_cast<unsigned char>(in[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      Put(in.substr(i, ascii - i), false, out);
      i = ascii;
      continue;
    }
    const Step step = At(in, i, true);
    if (step.kind == Kind::kCut) {
      cut_ = std::string(in.substr(i));  // the caller's next piece completes it
      return;
    }
    Put(in.substr(i, step.len), step.kind == Kind::kBad, out);
    i += step.len;
  }
}

void Utf8Repairer::Finish(std::string* out) {
  const std::string left = std::move(cut_);
  cut_.clear();
  for (size_t i = 0; i < left.size();) {
    const Step step = At(left, i, false);
    Put(std::string_view(left).substr(i, step.len), step.kind == Kind::kBad, out);
    i += step.len;
  }
}

}  // namespace quenby::textfileio
