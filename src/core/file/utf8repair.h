#pragma once
// Reading text that is UTF-8 but for a few bad bytes (inside of textfileio).
#include <cstddef>
#include <string>
#include <string_view>

namespace quenby::textfileio {

// Makes UTF-8 text with some bad bytes in it (a byte changed on a disk, a
// character cut short, a letter typed by an editor set to another encoding)
// valid, piece by piece like CodePageDecoder: each bad sequence becomes
// U+FFFD and every other byte stays as it was. A bad sequence is a byte
// that starts no character, or the longest start of a character that the
// next byte does not go on with (the reading of the Unicode standard and of
// browsers), so one damaged character costs one to three U+FFFD and never
// the character after it. Without `out` it only counts.
class Utf8Repairer {
 public:
  // Reads `in`, after what an earlier call left of a cut character.
  void Feed(std::string_view in, std::string* out);
  // Reads what the last piece left of a cut character: it is bad.
  void Finish(std::string* out);

  // UTF-8 bytes made so far.
  size_t Size() const { return size_; }
  // Bad sequences read as U+FFFD so far.
  size_t Replaced() const { return replaced_; }
  // Whole characters beyond ASCII so far, and those of them that take three
  // or four bytes.
  size_t Whole() const { return whole_; }
  size_t WholeLong() const { return wholeLong_; }

 private:
  // `bytes`: a bad sequence, one character beyond ASCII or a run of ASCII.
  void Put(std::string_view bytes, bool bad, std::string* out);

  std::string cut_;  // the start of a character the last piece cut off
  size_t size_ = 0;
  size_t replaced_ = 0;
  size_t whole_ = 0;
  size_t wholeLong_ = 0;
};

}  // namespace quenby::textfileio
