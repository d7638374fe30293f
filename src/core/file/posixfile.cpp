/*
 * Reads, writes, copies and replaces files through POSIX descriptors, turning failed system calls
 * into exceptions that name the path. Whole-file reads and copies open their source through
 * OpenRegularFile; a whole read then checks the size and collects the pieces that
 * ReadOpenFileInPieces hands over. A replacement fills a temporary file with WriteAll, syncs and
 * closes it, renames it over the target and ends with FsyncDir. The read and write loops retry
 * calls interrupted by a signal. No state is shared between calls beyond the descriptors passed
 * along.
 */
#include "core/file/posixfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace fs = std::filesystem;

namespace quenby::textfileio {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then take over -1.
  if (this != &o) {
    Close();
    fd_ = o.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() noexcept {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Release runs first, so fd_ is already -1 when ::close is called. A second Close then does
// nothing, instead of closing a number that another thread may have been given meanwhile.
int UniqueFd::Close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(Release());
}

void ThrowErrno(const std::string& what, const fs::path& p, int err) {
  const std::string reason = std::strerror(err);
  throw FileError(what + " " + p.string() + ": " + reason, p, reason);
}

// Reads errno on entry, so nothing that may change it can stand between the failed call and this
// one. FsyncDir has to close first and therefore passes a saved value to the other overload.
void ThrowErrno(const std::string& what, const fs::path& p) { ThrowErrno(what, p, errno); }

void WriteAll(int fd, std::string_view data, const fs::path& p) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write", p);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Sends the pieces in batches of at most IOV_MAX entries, because writev refuses a longer list.
void WriteAllOf(int fd, const std::vector<std::string_view>& pieces, const fs::path& p) {
  std::vector<struct iovec> iov;
  iov.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  for (size_t at = 0; at < pieces.size();) {
    iov.clear();
    // Empty pieces must stay out: the loop below passes an entry only while written bytes are left
    // to account for, so an empty last entry would make writev return 0 again and again without
    // end.
    for (; at < pieces.size() && iov.size() < IOV_MAX; ++at)
      if (!pieces[at].empty())
        iov.push_back({const_cast<char*>(pieces[at].data()), pieces[at].size()});
    for (size_t first = 0; first < iov.size();) {
      const ssize_t n = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("cannot write", p);
      }
      // A short write: go on from where it stopped.
      for (size_t left = static_cast<size_t>(n); left > 0 && first < iov.size();) {
        // With entries of 3 and 5 bytes and 4 bytes written, the first entry is used up and the
        // second goes on at its offset 1 with 4 bytes left.
        const size_t part = std::min(left, iov[first].iov_len);
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + part;
        iov[first].iov_len -= part;
        left -= part;
        if (iov[first].iov_len == 0) ++first;
      }
    }
  }
}

namespace {

[[noreturn]] void ThrowNotRegular(const fs::path& p) { throw NotRegularFile(p); }

}  // namespace

// open() on a FIFO blocks until its other end appears, and a device may
// never answer a read. So the file is opened non-blocking, its kind checked
// on the open descriptor, and only a regular file is kept.
UniqueFd OpenRegularFile(const fs::path& p, int flags, mode_t mode) {
  UniqueFd fd(::open(p.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    // A FIFO opened for writing while nobody reads it, or a socket.
    if (errno == ENXIO) ThrowNotRegular(p);
    ThrowErrno("cannot open", p);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowErrno("cannot read", p);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(p);
  // Only O_NONBLOCK is taken away; the other status flags are read first and set again.
  int fl = ::fcntl(fd.Get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.Get(), F_SETFL, fl & ~O_NONBLOCK) != 0) ThrowErrno("cannot open", p);
  return fd;
}

std::string ReadRegularFile(const fs::path& p, size_t limit) {
  UniqueFd fd = OpenRegularFile(p, O_RDONLY);
  return ReadOpenFile(fd.Get(), p, limit);
}

std::string ReadOpenFile(int fd, const fs::path& p, size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowErrno("cannot read", p);
  // Refuses a big file before any memory is reserved for it; a size equal to the limit passes.
  if (static_cast<uint64_t>(st.st_size) > limit)
    throw FileError(p.string() + " is larger than " + std::to_string(limit) + " bytes");
  std::string out;
  // One byte more than the size, so a file that has not grown since is read
  // to its end without the text growing at all.
  out.reserve(static_cast<size_t>(st.st_size) + 1);
  ReadOpenFileInPieces(fd, p, 0, [&](std::string_view piece) {
    out.append(piece);
    // Checked again because the file may have grown since fstat; the exception also ends the
    // reading loop.
    if (out.size() > limit)
      throw FileError(p.string() + " is larger than " + std::to_string(limit) + " bytes");
  });
  return out;
}

void ReadOpenFileInPieces(int fd, const fs::path& p, uint64_t offset,
                          const std::function<void(std::string_view)>& piece) {
  // The buffer is used again for each piece, so a callback must copy what it wants to keep.
  char buf[65536];
  while (true) {
    // pread leaves the descriptor's own position alone, so reading starts at the given offset
    // wherever earlier reads stopped.
    ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", p);
    }
    if (n == 0) break;
    offset += static_cast<uint64_t>(n);
    piece(std::string_view(buf, static_cast<size_t>(n)));
  }
}

// Writes from the current position of fd and does not sync it; dst only names the file in error
// messages.
void CopyRegularFile(const fs::path& src, int fd, const fs::path& dst) {
  UniqueFd in = OpenRegularFile(src, O_RDONLY);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot read", src);
    }
    if (n == 0) break;
    WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)), dst);
  }
}

void FsyncDir(const fs::path& dir) {
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) ThrowErrno("cannot open folder", dir);
  int rc = ::fsync(dfd.Get());
  // Saved before Close, which may overwrite errno.
  int e = errno;
  dfd.Close();
  if (rc != 0 && e != EINVAL) ThrowErrno("cannot sync folder", dir, e);
}

void AtomicWrite(const fs::path& target, std::string_view text, const FaultHook& fault) {
  fs::path dir = target.parent_path();
  // The temporary file lies in the target's folder because rename cannot cross file systems.
  // mkostemp replaces the X's inside tmpl, so from then on tmpl holds the real name.
  std::string tmpl = (dir / (target.filename().string() + std::string(kTempInfix) +
                             std::string(kTempRandomChars, 'X')))
                         .string();
  UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!fd) ThrowErrno("cannot create a temporary file in", dir);
  // Held while the file exists, so the start-up clean-up of another run
  // never takes it for the left-over of a crash.
  ::flock(fd.Get(), LOCK_EX);
  try {
    if (::fchmod(fd.Get(), 0600) != 0) ThrowErrno("cannot set the mode of", tmpl);
    if (fault) fault("write");
    WriteAll(fd.Get(), text, tmpl);
    if (fault) fault("fsync");
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd.Get()) != 0) ThrowErrno("cannot sync", tmpl);
    // Checked because a write error may show up only at close. The Close in the handler below then
    // finds nothing open.
    if (fd.Close() != 0) ThrowErrno("cannot close", tmpl);
    if (fault) fault("rename");
    if (::rename(tmpl.c_str(), target.c_str()) != 0) ThrowErrno("cannot replace", target);
  } catch (...) {
    fd.Close();
    ::unlink(tmpl.c_str());
    throw;
  }
  // Outside the try block, since the rename is done: if this throws, the target already holds the
  // new text.
  FsyncDir(dir);
}

}  // namespace quenby::textfileio
