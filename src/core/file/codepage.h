#pragma once
// Decoding text written in a legacy code page (inside of textfileio).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenby::textfileio {

// Decodes text of an iconv code page to UTF-8 piece by piece: the pieces
// may be of any size and may cut a character in two, so a file can be
// decoded as it is read, without holding its bytes and its text at once.
// Without `out` it only counts the UTF-8 bytes, so the caller can give the
// text its size first.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(const char* from);
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  // Decodes `in`, after what an earlier call left of a cut character,
  // appending to `out` when given. False once the code page is unknown or
  // the text is not valid in it.
  bool Feed(std::string_view in, std::string* out);
  // True when everything fed was valid and ended on a whole character.
  bool Finish(std::string* out);
  // UTF-8 bytes decoded so far.
  size_t Size() const { return size_; }

 private:
  void Run(std::string_view piece, std::string* out, std::string_view* left);

  void* cd_;  // iconv_t
  bool ok_;
  std::string cut_;  // the start of a character the last piece cut off
  size_t size_ = 0;
};

// The UTF-8 size of `in` decoded from `from`, or nullopt when the code page
// is unknown or `in` is not valid text in it. Holds no copy of the text.
std::optional<size_t> DecodedSize(std::string_view in, const char* from);

}  // namespace quenby::textfileio
