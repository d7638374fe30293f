#include "core/file/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>

namespace quenby::textfileio {
namespace {

iconv_t Cd(void* cd) { return static_cast<iconv_t>(cd); }
constexpr size_t kPiece = 64u << 10;

}  // namespace

CodePageDecoder::CodePageDecoder(const char* from)
    : cd_(::iconv_open("UTF-8", from)), ok_(cd_ != reinterpret_cast<void*>(-1)) {}

CodePageDecoder::~CodePageDecoder() {
  if (cd_ != reinterpret_cast<void*>(-1)) ::iconv_close(Cd(cd_));
}

// Decodes `piece` as far as it goes; `left` gets the end of it that starts
// a character the piece cuts off.
void CodePageDecoder::Run(std::string_view piece, std::string* out, std::string_view* left) {
  char buf[16384];
  char* src = const_cast<char*>(piece.data());
  size_t srcLeft = piece.size();
  while (ok_) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    const size_t rc = ::iconv(Cd(cd_), &src, &srcLeft, &dst, &dstLeft);
    const int err = errno;
    const size_t made = sizeof buf - dstLeft;
    size_ += made;
    if (out) out->append(buf, made);
    if (rc != static_cast<size_t>(-1)) break;
    if (err == E2BIG) continue;
    if (err != EINVAL) ok_ = false;  // EILSEQ: not text of this code page
    break;
  }
  *left = std::string_view(src, srcLeft);
}

bool CodePageDecoder::Feed(std::string_view in, std::string* out) {
  std::string_view left;
  // A character the last piece cut off is completed byte by byte.
  while (ok_ && !cut_.empty() && !in.empty()) {
    cut_ += in.front();
    in.remove_prefix(1);
    Run(cut_, out, &left);
    cut_ = std::string(left);
    if (cut_.size() > 8) ok_ = false;  // longer than any character
  }
  for (size_t at = 0; ok_ && at < in.size();) {
    const std::string_view piece = in.substr(at, kPiece);
    Run(piece, out, &left);
    const size_t used = piece.size() - left.size();
    if (at + piece.size() == in.size()) {
      cut_ = std::string(left);  // the caller's next piece completes it
      break;
    }
    if (used == 0) ok_ = false;
    at += used;  // a character cut between two pieces of ours: go on from it
  }
  return ok_;
}

bool CodePageDecoder::Finish(std::string* out) {
  if (!ok_ || !cut_.empty()) return false;
  char buf[64];
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  if (::iconv(Cd(cd_), nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return false;
  size_ += sizeof buf - dstLeft;
  if (out) out->append(buf, sizeof buf - dstLeft);
  return true;
}

std::optional<size_t> DecodedSize(std::string_view in, const char* from) {
  CodePageDecoder decoder(from);
  if (!decoder.Feed(in, nullptr) || !decoder.Finish(nullptr)) return std::nullopt;
  return decoder.Size();
}

}  // namespace quenby::textfileio
