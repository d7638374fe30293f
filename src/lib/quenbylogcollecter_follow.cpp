#include "lib/quenbylogcollecter_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/quenbylogcollecter_text.h"

namespace quenby::quenbylogcollecter::follow {
namespace {

// Bytes before the open piece that are read again and compared, so that a
// file truncated and rewritten to a larger size between two calls is noticed.
constexpr long long kCheckBefore = 64;
// Bytes at the file's head compared at every call.
constexpr long long kHead = 4096;

size_t Fingerprint(const char* p, size_t n) { return std::hash<std::string_view>{}({p, n}); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void ThrowReadFailure(const std::string& path, int err) {
  throw ReadError(ReadError::Kind::kOs, "cannot read " + path, path, err ? err : EIO);
}

// Bytes of a file from some offset to its end, in one uninitialised block:
// a log of hundreds of megabytes is neither zero-filled first nor copied.
struct Bytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Reads [from, end of file). `expected` is the size the file had a moment
// ago; the file may grow while it is read, and what it holds then is read too.
Bytes ReadToEnd(int fd, long long from, long long expected, const std::string& path) {
  size_t cap = static_cast<size_t>(std::max(0LL, expected - from)) + 64 * 1024;
  Bytes b{std::unique_ptr<char[]>(new char[cap]), 0};
  while (true) {
    if (b.size == cap) {
      size_t bigger = cap * 2;
      std::unique_ptr<char[]> grown(new char[bigger]);
      std::memcpy(grown.get(), b.data.get(), b.size);
      b.data = std::move(grown);
      cap = bigger;
    }
    ssize_t got =
        ::pread(fd, b.data.get() + b.size, cap - b.size, from + static_cast<long long>(b.size));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowReadFailure(path, errno);
    }
    if (got == 0) return b;
    b.size += static_cast<size_t>(got);
  }
}

// Raw bytes of the file from `offset` on, of which [pieceStart, end) are not
// yet known to be free of errors; piece `pieceIndex` starts at `pieceStart`.
struct Region {
  char* data;
  size_t size;
  long long offset;
  long long pieceStart;
  long long pieceIndex;
  bool afterCR;
};

struct Invalid {
  size_t checkedSize;  // bytes of the region that a whole read checks
  long long at;        // offset of the first invalid byte in the file
};

// Checks, converts and scans the region; on success stores the new count and
// position into `record`. Returns the first invalid byte instead when the
// text is not UTF-8 (the record is then unchanged).
std::optional<Invalid> Scan(const Region& r, FileRecord& record, const ReadPosition& identity,
                            const std::vector<std::string>& keywords, std::vector<Match>& result) {
  const size_t open = static_cast<size_t>(r.pieceStart - r.offset);
  char* piece = r.data + open;
  const size_t rawSize = r.size - open;

  // Where the piece left open by this read starts, seen in the raw bytes
  // (line ends are ASCII, so an unfinished character at the end cannot hide one).
  ReadPosition next = identity;
  next.size = r.offset + static_cast<long long>(r.size);
  next.pieceStart = r.pieceStart;
  next.afterCR = r.afterCR;
  const char* lastLf = static_cast<const char*>(::memrchr(piece, '\n', rawSize));
  const char* lastCr = static_cast<const char*>(::memrchr(piece, '\r', rawSize));
  const char* lastEnd = !lastLf ? lastCr : !lastCr ? lastLf : std::max(lastLf, lastCr);
  if (lastEnd) {
    next.pieceStart = r.offset + (lastEnd - r.data) + 1;
    next.afterCR = *lastEnd == '\r';
  }
  next.checkFrom = std::max(0LL, next.pieceStart - kCheckBefore);
  next.checkHash = Fingerprint(r.data + (next.checkFrom - r.offset),
                               static_cast<size_t>(next.size - next.checkFrom));

  const size_t checked = text::WithoutIncompleteTail(piece, rawSize);
  if (long long bad = text::FirstInvalid(piece, checked); bad >= 0) {
    return Invalid{open + checked, r.pieceStart + bad};
  }
  const text::Converted conv = text::ConvertLineEnds(piece, checked, r.afterCR);
  const std::string_view text(piece + conv.skip, conv.end - conv.skip);

  const long long count = record.info.readedlinecount;
  const long long pieces =
      r.pieceIndex + 1 + static_cast<long long>(text::CountLineFeeds(text.data(), text.size()));
  next.pieceIndex = pieces - 1;
  if (pieces > count) {
    // Every examined piece tries every keyword, and an empty one cannot cut a piece.
    for (const std::string& kw : keywords) {
      if (kw.empty()) throw ReadError(ReadError::Kind::kEmptyKeyword, "empty separator");
    }
    const long long first = std::max(count - 1, 0LL);
    const size_t from =
        text::SkipLineFeeds(text.data(), text.size(), static_cast<size_t>(first - r.pieceIndex));
    const std::string_view examined = text.substr(from);
    for (const text::Hit& hit : text::FindKeywords(examined, keywords)) {
      result.emplace_back(keywords[hit.keyword],
                          std::string(examined.substr(hit.rest, hit.pieceEnd - hit.rest)));
    }
  }
  if (pieces != count) record.info.readedlinecount = pieces;
  record.pos = next;
  return std::nullopt;
}

// The answer from the remembered position on, or nothing when the file is
// not the one that was read up to there and must be read whole.
std::optional<std::vector<Match>> ReadOnFrom(int fd, const struct stat& st, const std::string& path,
                                             FileRecord& record,
                                             const std::vector<std::string>& keywords,
                                             ReadStats& stats) {
  const ReadPosition p = record.pos;
  const long long count = record.info.readedlinecount;
  if (!p.known || p.dev != st.st_dev || p.ino != st.st_ino || st.st_size < p.size ||
      std::max(count - 1, 0LL) < p.pieceIndex) {
    return std::nullopt;
  }
  if (p.headSize > 0) {
    std::unique_ptr<char[]> head(new char[p.headSize]);
    ssize_t got;
    do got = ::pread(fd, head.get(), p.headSize, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) ThrowReadFailure(path, errno);
    stats.bytesRead += got;
    if (got != p.headSize || Fingerprint(head.get(), p.headSize) != p.headHash) return std::nullopt;
  }
  Bytes tail = ReadToEnd(fd, p.checkFrom, st.st_size, path);
  stats.bytesRead += static_cast<long long>(tail.size);
  const size_t seen = static_cast<size_t>(p.size - p.checkFrom);
  if (tail.size < seen || Fingerprint(tail.data.get(), seen) != p.checkHash) return std::nullopt;

  std::vector<Match> result;
  Region r{tail.data.get(), tail.size, p.checkFrom, p.pieceStart, p.pieceIndex, p.afterCR};
  if (Scan(r, record, p, keywords, result)) return std::nullopt;  // the whole read reports it
  stats.incremental = true;
  return result;
}

}  // namespace

std::vector<Match> ReadNewPieces(const std::string& path, FileRecord& record,
                                 const std::vector<std::string>& keywords, ReadStats& stats) {
  stats = {};
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    throw ReadError(ReadError::Kind::kOs, "cannot open " + path, path, errno ? errno : ENOENT);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowReadFailure(path, errno);

  if (auto result = ReadOnFrom(fd.get(), st, path, record, keywords, stats))
    return std::move(*result);

  Bytes all = ReadToEnd(fd.get(), 0, st.st_size, path);
  stats.bytesRead += static_cast<long long>(all.size);
  ReadPosition identity;
  identity.known = true;
  identity.dev = st.st_dev;
  identity.ino = st.st_ino;
  identity.headSize = std::min<long long>(kHead, static_cast<long long>(all.size));
  identity.headHash = Fingerprint(all.data.get(), static_cast<size_t>(identity.headSize));

  std::vector<Match> result;
  Region r{all.data.get(), all.size, 0, 0, 0, false};
  if (std::optional<Invalid> bad = Scan(r, record, identity, keywords, result)) {
    throw ReadError(ReadError::Kind::kDecode, "invalid UTF-8 in " + path, path, 0,
                    std::string(all.data.get(), bad->checkedSize), bad->at);
  }
  return result;
}

}  // namespace quenby::quenbylogcollecter::follow
