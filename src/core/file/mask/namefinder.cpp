#include "core/file/mask/namefinder.h"

namespace quenby::mask {

secretnames::Matcher::Found NameFinder::Feed(const Char& ch) {
  // While every character read was one byte of its own, both matchers are
  // fed the same and one does for both.
  if (same_) {
    if (fedTo_ == ch.begin && ch.end == ch.begin + 1 && ch.cp < 0x80) {
      fedTo_ = ch.end;
      return asRead_.Feed(ch.cp);
    }
    same_ = false;
    asBytes_ = asRead_;
  }
  secretnames::Matcher::Found found = asRead_.Feed(ch.cp);
  while (fedTo_ < ch.end) {
    const unsigned char c = static_cast<unsigned char>(t_[fedTo_++]);
    if (c == 0) continue;
    const secretnames::Matcher::Found f = asBytes_.Feed(c < 0x80 ? c : 0xFFFD);
    found.before = found.before || f.before;
    found.here = found.here || f.here;
  }
  return found;
}

bool NameFinder::Finish() {
  if (same_) return asRead_.Finish();
  const bool read = asRead_.Finish();
  const bool bytes = asBytes_.Finish();
  return read || bytes;
}

}  // namespace quenby::mask
