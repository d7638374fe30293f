#pragma once
// POSIX file I/O of the text-file layer (inside of textfileio; not for use
// elsewhere): a descriptor that closes itself, opening that never waits on a
// FIFO or device, whole-file reads, streamed copies and the atomic replace
// of a file. Every failure throws textfileio::FileError naming the path.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/fileerror.h"

namespace quenby::textfileio {

// One open file descriptor, closed when it goes out of scope. Move-only.
// A close whose result matters (the one that ends a write) is made with
// Close(), which reports it; the destructor's close is for failure paths.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() noexcept;
  // Closes now; returns ::close's result (0 when nothing was open). The
  // descriptor is given up either way, as POSIX leaves it undefined after
  // a failed close.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

// "<what> <path>: <strerror(err)>".
[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& p, int err);
[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& p);

// Writes all of `data`, resuming after interrupted or short writes.
void WriteAll(int fd, std::string_view data, const std::filesystem::path& p);
// The pieces one after the other, as WriteAll would write them joined, but
// without joining them first (writev).
void WriteAllOf(int fd, const std::vector<std::string_view>& pieces,
                const std::filesystem::path& p);

// Opens a path of the data folder without ever waiting and keeps it only
// when it is a regular file (then blocking again); anything else throws
// NotRegularFile.
UniqueFd OpenRegularFile(const std::filesystem::path& p, int flags, mode_t mode = 0);

// Whole content of a regular file, at most `limit` bytes. The text is
// given the file's size at once, so reading never holds it twice while the
// text grows.
std::string ReadRegularFile(const std::filesystem::path& p, size_t limit);
// The same from a descriptor OpenRegularFile gave, read from its start.
std::string ReadOpenFile(int fd, const std::filesystem::path& p, size_t limit);
// Hands the content of the open file `fd` from `offset` to its end to
// `piece`, a piece of at most 64 KiB at a time, so a big file can be
// worked through without holding it whole.
void ReadOpenFileInPieces(int fd, const std::filesystem::path& p, uint64_t offset,
                          const std::function<void(std::string_view)>& piece);

// Streams the regular file `src` into `fd` (a damaged save file may be huge).
void CopyRegularFile(const std::filesystem::path& src, int fd, const std::filesystem::path& dst);

// Flushes a folder's entries to disk; a file system that cannot (EINVAL)
// counts as done.
void FsyncDir(const std::filesystem::path& dir);

// The temporary file of an atomic write is named after its target:
// "<target>" kTempInfix and kTempRandomChars letters or digits.
inline constexpr std::string_view kTempInfix = ".tmp-";
inline constexpr size_t kTempRandomChars = 6;  // the XXXXXX of mkostemp

// Called at each step of an atomic write ("write", "fsync", "rename"); one
// that throws makes that step fail.
using FaultHook = std::function<void(std::string_view step)>;

// Replaces `target` with `text` through a temporary file beside it (mode
// 0600, locked while it exists), fsync, rename, fsync of the folder. A
// failure before the rename removes the temporary file and leaves the
// target as it was.
void AtomicWrite(const std::filesystem::path& target, std::string_view text,
                 const FaultHook& fault);

}  // namespace quenby::textfileio
