#include "core/file/textfileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "core/console.h"
#include "core/file/codepage.h"
#include "core/file/logline.h"
#include "core/file/posixfile.h"
#include "core/file/savejson.h"
#include "core/file/tokenprotect.h"
#include "core/file/utf8repair.h"
#include "core/pytext.h"
#include "platform/clock.h"
#include "platform/exepath.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace quenby::textfileio {
namespace {

constexpr size_t kMaxSaveFileBytes = 256u << 20;
constexpr size_t kLogFlushThreshold = 20;
constexpr size_t kLogFilesKept = 20;

struct Paths {
  fs::path app, save, logBase, log, plugin;
};

// Never destroyed, nor is any of the state below: the store's trailing
// writer and plugin threads may still write while the process ends.
std::mutex g_pathsMu;
std::optional<Paths>& g_paths = *new std::optional<Paths>;

std::tm LocalTime(double wallSeconds) {
  std::time_t t = static_cast<std::time_t>(wallSeconds);
  if (static_cast<double>(t) > wallSeconds) --t;  // floor for times before the epoch
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

Paths MakePaths(const fs::path& app) {
  Paths p;
  p.app = app;
  p.save = app / "QuenbyAppData" / "quenbyappdata.json";
  p.logBase = app / "QuenbyAppData" / "log";
  std::tm tm = LocalTime(platform::GetClock().WallSeconds());
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.txt", &tm);
  p.log = p.logBase / name;
  p.plugin = app / "QuenbyAppData" / "plugin";
  return p;
}

const Paths& GetPaths() {
  std::lock_guard<std::mutex> lock(g_pathsMu);
  if (!g_paths) g_paths = MakePaths(platform::ExecutableDir());
  return *g_paths;
}

std::function<void(std::string_view)>& g_saveFault =
    *new std::function<void(std::string_view)>;  // tests only
std::function<void()>& g_appPathMoved =
    *new std::function<void()>;  // guarded by g_pathsMu; tests only

// File-log buffer, guarded by the file-log lock.
std::mutex g_logMu;
// A deque: while the log cannot be written, each new batch gives up the
// oldest ones at the front.
std::deque<std::string>& g_logBuffer = *new std::deque<std::string>;
// Per entry of g_logBuffer: its batch is kept when older lines are given up.
std::deque<bool>& g_logKeep = *new std::deque<bool>;
size_t g_logBufferBytes = 0;
size_t g_logKeptBytes = 0;  // of the entries queued with `keep`
size_t g_logLinesDropped = 0;  // since the last write that worked
uint64_t g_logWrites = 0;      // writes of the buffer tried this run
bool g_logModesSet = false;    // the day's file made private this run
// The log folder made private this run; the save's folder check (under the
// store lock) and the log's (under the file-log lock) both look at it.
std::atomic<bool> g_logFolderPrivate{false};
// After a write failed: when to try the held lines again (monotonic
// seconds). A disk that cannot take them fails every write, and each try
// writes what fits and takes it back: trying at every batch would cost a
// busy plugin that much each time.
std::optional<double> g_logNextTry;
std::function<void(std::string_view)>& g_logFault =
    *new std::function<void(std::string_view)>;  // guarded by the file-log lock; tests only

// What the data folder check must see to for its caller: the other items
// are attempted too, but their failure is not the caller's.
enum class Need { kAll, kSaveFile, kLogFile };

void CheckDataFolder(Need need);

// While the log file cannot be written its lines wait in memory, the
// oldest given up beyond this, so a full disk never costs the app its memory.
constexpr size_t kMaxHeldLogBytes = 4u << 20;
// The batches that say a file failed or works again stay when older lines
// go: they are few (a few a minute at most), and without them the file
// would show an end with no failure before it. Only a failure that lasts
// for days could hold more than this of them; then they go too, oldest first.
constexpr size_t kMaxKeptLogBytes = 1u << 20;

// Gives up whole batches, oldest first, until the hold is within its bound,
// so the file never shows half of one: a batch runs from its opening "\n"
// entry (or the buffer's start) to the next one. Only the batches it gives
// up (and the kept ones it passes) are read, never the whole hold: a busy
// plugin's every batch lands here while the log cannot be written.
void DropOldestLogEntriesLocked() {
  if (g_logBufferBytes <= kMaxHeldLogBytes) return;
  const size_t n = g_logBuffer.size();
  size_t over = g_logBufferBytes - kMaxHeldLogBytes;
  size_t keptOver = g_logKeptBytes > kMaxKeptLogBytes ? g_logKeptBytes - kMaxKeptLogBytes : 0;
  std::vector<std::pair<size_t, size_t>> passed;  // kept batches that stay, in order
  size_t begin = 0;
  while (begin < n && over > 0) {
    size_t end = begin, bytes = 0, keptBytes = 0;
    do {
      bytes += g_logBuffer[end].size();
      if (g_logKeep[end]) keptBytes += g_logBuffer[end].size();
      ++end;
    } while (end < n && g_logBuffer[end] != "\n");
    const bool kept = g_logKeep[begin];
    if (kept && keptOver == 0) {
      passed.emplace_back(begin, end);
    } else {
      over -= std::min(over, bytes);
      if (kept) keptOver -= std::min(keptOver, bytes);
      g_logKeptBytes -= keptBytes;
      g_logBufferBytes -= bytes;
      for (size_t i = begin; i < end; ++i)
        if (g_logBuffer[i] != "\n") ++g_logLinesDropped;  // batch openers are no lines of their own
    }
    begin = end;
  }
  // The kept batches passed over move up against what follows, in order;
  // everything before them goes.
  size_t to = begin;
  for (auto it = passed.rbegin(); it != passed.rend(); ++it) {
    for (size_t i = it->second; i-- > it->first;) {
      if (--to == i) continue;
      g_logBuffer[to] = std::move(g_logBuffer[i]);
      g_logKeep[to] = g_logKeep[i];
    }
  }
  g_logBuffer.erase(g_logBuffer.begin(), g_logBuffer.begin() + static_cast<std::ptrdiff_t>(to));
  g_logKeep.erase(g_logKeep.begin(), g_logKeep.begin() + static_cast<std::ptrdiff_t>(to));
}

void WriteLogBufferOnceLocked(uint64_t* attempt) {
  ++g_logWrites;
  if (attempt) *attempt = g_logWrites;
  CheckDataFolder(Need::kLogFile);
  const fs::path& p = GetPaths().log;
  UniqueFd fd = OpenRegularFile(p, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!g_logModesSet) {
    // A file an older version made (0644) holds the same kind of lines.
    ::fchmod(fd.Get(), 0600);
    g_logModesSet = true;
  }
  std::string dropped;
  if (g_logLinesDropped > 0) {
    dropped += "\n";
    dropped += logline::FormatLogLine(
        logline::LogTimestamp(platform::GetClock().WallSeconds()), "Warn",
        std::to_string(g_logLinesDropped) +
            " log lines were dropped while the log file could not be written");
  }
  // Written as the buffer holds them: a batch may hold the dump of a
  // damaged save file, and a copy of the whole buffer would double it.
  std::vector<std::string_view> pieces;
  pieces.reserve(g_logBuffer.size() + 1);
  pieces.push_back(dropped);
  for (const auto& e : g_logBuffer) pieces.push_back(e);
  struct stat st {};
  const bool sized = ::fstat(fd.Get(), &st) == 0;
  try {
    if (g_logFault) g_logFault("write");
    WriteAllOf(fd.Get(), pieces, p);
  } catch (const FileError&) {
    // A disk that filled up midway: the lines stay buffered for the next
    // write, so the part that went out is taken back rather than doubled.
    if (sized) (void)::ftruncate(fd.Get(), st.st_size);
    throw;
  }
  if (fd.Close() != 0) ThrowErrno("cannot close", p);
  g_logBuffer.clear();
  g_logKeep.clear();
  g_logBufferBytes = 0;
  g_logKeptBytes = 0;
  g_logLinesDropped = 0;
}

void WriteLogBufferLocked(uint64_t* attempt) {
  try {
    WriteLogBufferOnceLocked(attempt);
  } catch (const FileError&) {
    g_logNextTry = platform::GetClock().MonotonicSeconds() + kLogRetrySeconds;
    throw;
  }
  g_logNextTry.reset();
}

// A retry of the held lines is not due yet. Caller holds the file-log lock.
bool LogRetryWaitsLocked() {
  return g_logNextTry && platform::GetClock().MonotonicSeconds() < *g_logNextTry;
}

// A kept log file is this user's alone, also one an older version made
// readable to all: it may hold the dump of a damaged save file. Never
// through a link, and never another user's file or anything but a regular
// file.
void MakeLogFilePrivate(const fs::path& p) {
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0600)
    ::fchmod(fd.Get(), 0600);
}

bool EndsWithTxtIgnoreCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt";
}

}  // namespace

// ---- paths -------------------------------------------------------------------

const fs::path& APP_PATH() { return GetPaths().app; }
const fs::path& SAVE_PATH() { return GetPaths().save; }
const fs::path& LOG_BASE_PATH() { return GetPaths().logBase; }
const fs::path& LOG_PATH() { return GetPaths().log; }
const fs::path& PLUGIN_PATH() { return GetPaths().plugin; }

void SetAppPathForTesting(const fs::path& appPath) {
  std::function<void()> moved;
  {
    std::lock_guard<std::mutex> lock(g_pathsMu);
    g_paths = MakePaths(appPath);
    moved = g_appPathMoved;
  }
  if (moved) moved();  // the store resets its save throttle
  tokenprotect::SetKeyDirForTesting(appPath / ".test-config" / "QuenbyApp");
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logBuffer.clear();
  g_logKeep.clear();
  g_logBufferBytes = 0;
  g_logKeptBytes = 0;
  g_logLinesDropped = 0;
  g_logModesSet = false;
  g_logFolderPrivate = false;
  g_logNextTry.reset();
}

void SetAppPathMovedHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_pathsMu);
  g_appPathMoved = std::move(hook);
}

void SetSaveFaultForTesting(std::function<void(std::string_view)> hook) {
  g_saveFault = std::move(hook);
}

void SetLogFaultForTesting(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logFault = std::move(hook);
}

// ---- data folder and save file -------------------------------------------------

namespace {

void CheckDataFolder(Need need) {
  const Paths& p = GetPaths();
  // Every step is tried; the first failure of what the caller needs is
  // thrown once the others ran, so a log folder that cannot be made never
  // stops a save, nor a save file that cannot be made the log.
  std::optional<FileError> failure;
  auto fail = [&](bool needed, const FileError& e) {
    if (needed && !failure) failure.emplace(e);
  };
  auto folderFailure = [](const fs::path& folder, const std::error_code& ec) {
    return FileError("cannot create folder " + folder.string() + ": " + ec.message(), folder,
                     ec.message());
  };
  const bool all = need == Need::kAll;
  const bool save = all || need == Need::kSaveFile;
  const bool log = all || need == Need::kLogFile;
  std::error_code ec;
  const bool madeLogFolder = fs::create_directories(p.logBase, ec);
  if (ec) {
    fail(log, folderFailure(p.logBase, ec));
  } else if (madeLogFolder || !g_logFolderPrivate.exchange(true)) {
    // Its files may hold what the user typed and the dump of a damaged
    // save file: this user's alone, like the save file.
    ::chmod(p.logBase.c_str(), 0700);
  }
  fs::create_directories(p.plugin, ec);
  if (ec) fail(all, folderFailure(p.plugin, ec));

  // O_EXCL: only ever creates a missing file, never replaces a fresh save.
  try {
    // A data folder that cannot be made is said as itself, with its
    // reason, not as a save file that is missing.
    fs::create_directories(p.save.parent_path(), ec);
    if (ec) throw folderFailure(p.save.parent_path(), ec);
    UniqueFd fd(::open(p.save.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) {
      WriteAll(fd.Get(), "{}", p.save);
    } else if (errno != EEXIST) {
      ThrowErrno("cannot create", p.save);
    }
  } catch (const FileError& e) {
    fail(save, e);
  }

  struct stat st {};
  if (::lstat(p.log.c_str(), &st) != 0 && errno == ENOENT) {
    // O_EXCL: whatever appeared there meanwhile (a FIFO too) is never opened.
    UniqueFd lfd(::open(p.log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0600));
    // Said for a file made, not for every try on a disk that takes none.
    if (lfd) console::PrintLine("Create new Logfile");
    if (!lfd && errno != EEXIST) {
      try {
        ThrowErrno("cannot create", p.log);
      } catch (const FileError& e) {
        fail(log, e);
      }
    }
  }
  if (failure) throw *failure;
}

}  // namespace

void fileExsitCheck() { CheckDataFolder(Need::kAll); }

namespace {

// A file whose bytes beyond ASCII are UTF-8 but for a few is a UTF-8 file
// with damage (a byte changed, a character cut short, a letter typed in
// another encoding), not one written in a code page: read in a code page,
// every letter of it would become others, and the next save would keep
// them so. Bytes written in a code page form a UTF-8 character only now and
// then, beside many that form none: the whole characters must outnumber the
// bad sequences. CP932 forms two-byte characters more often (half-width
// katakana, and a character's second byte before the next one's first), so
// a file that is valid CP932 counts only its characters of three or four
// bytes, which Japanese written in UTF-8 is made of.
bool IsUtf8WithDamage(const Utf8Repairer& scan, bool validCp932) {
  return (validCp932 ? scan.WholeLong() : scan.Whole()) > scan.Replaced();
}

// The save file's text of `size` bytes, decoded again from its `read`
// bytes after the first `bom`, piece by piece: the file's bytes and its
// text are never held at once.
template <typename Decode, typename Finish>
std::string DecodeAgain(int fd, const fs::path& path, size_t bom, size_t read, size_t size,
                        Decode decode, Finish finish) {
  std::string text;
  text.reserve(size);
  uint64_t seen = 0;
  ReadOpenFileInPieces(fd, path, bom, [&](std::string_view piece) {
    seen += piece.size();
    if (seen > read || !decode(piece, &text) || text.size() > size)
      throw FileError(path.string() + " changed while it was read");
  });
  if (seen != read || !finish(&text) || text.size() != size)
    throw FileError(path.string() + " changed while it was read");
  return text;
}

}  // namespace

std::string ReadAppSaveData(SaveFileReading* reading) {
  if (reading) *reading = SaveFileReading{};
  const fs::path& path = GetPaths().save;
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  std::string raw = ReadOpenFile(fd.Get(), path, kMaxSaveFileBytes);
  const size_t bom = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (util::IsValidUtf8(std::string_view(raw).substr(bom))) {
    if (bom) raw.erase(0, bom);
    return raw;
  }
  const size_t read = raw.size() - bom;
  Utf8Repairer scan;
  scan.Feed(std::string_view(raw).substr(bom), nullptr);
  scan.Finish(nullptr);
  std::optional<size_t> cp932Size = DecodedSize(std::string_view(raw).substr(bom), "CP932");
  if (IsUtf8WithDamage(scan, cp932Size.has_value())) {
    // Made at its size from the file read again, as below.
    std::string().swap(raw);
    Utf8Repairer repairer;
    std::string text = DecodeAgain(
        fd.Get(), path, bom, read, scan.Size(),
        [&](std::string_view piece, std::string* out) {
          repairer.Feed(piece, out);
          return true;
        },
        [&](std::string* out) {
          repairer.Finish(out);
          return true;
        });
    if (reading) {
      reading->encoding = "UTF-8";
      reading->replaced = scan.Replaced();
    }
    return text;
  }
  // Files written in a Windows ANSI code page: Japanese first (the app's
  // first users), then Western; ISO-8859-1 decodes any byte as a last resort.
  // The text can be three times the file's size (every byte a character of
  // three UTF-8 bytes): the file's bytes are let go before it is made, and
  // it is made at its size from the file read again piece by piece, so the
  // two are never held at once.
  for (const char* cp : {"CP932", "CP1252", "ISO-8859-1"}) {
    const std::optional<size_t> size = std::string_view(cp) == "CP932"
                                           ? cp932Size
                                           : DecodedSize(std::string_view(raw).substr(bom), cp);
    if (!size) continue;
    std::string().swap(raw);
    CodePageDecoder decoder(cp);
    std::string text = DecodeAgain(
        fd.Get(), path, bom, read, *size,
        [&](std::string_view piece, std::string* out) { return decoder.Feed(piece, out); },
        [&](std::string* out) { return decoder.Finish(out); });
    if (reading) reading->encoding = cp;
    return text;
  }
  throw FileError(path.string() + " is neither UTF-8 nor a known code page");
}

void WriteSaveFile(Value savedata) {
  CheckDataFolder(Need::kSaveFile);
  // A save file the user made read-only is theirs to keep as it is; the
  // atomic replace below would otherwise put a new file in its place.
  struct stat st {};
  if (::stat(GetPaths().save.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ((st.st_mode & 0222) == 0 || ::access(GetPaths().save.c_str(), W_OK) != 0))
    ThrowErrno("cannot write", GetPaths().save, (st.st_mode & 0222) == 0 ? EACCES : errno);
  // Our own copy: the caller's stays plain. A token that cannot be
  // protected is left out, not a reason to lose the rest of the store.
  tokenprotect::ProtectTokensForSave(savedata);
  std::string text = savejson::WritePretty(savedata);
  try {
    AtomicWrite(GetPaths().save, text, g_saveFault);
  } catch (const FileError& e) {
    // The temporary file and the folder are the save's means, not what the
    // user knows: a failure names the save file, with the system's reason.
    const fs::path& save = GetPaths().save;
    if (e.reason().empty() || e.path() == save) throw;
    throw FileError("cannot write " + save.string() + ": " + e.reason(), save, e.reason());
  }
}

std::optional<fs::path> BackupSaveFile(std::string* error) {
  const fs::path& save = GetPaths().save;
  std::tm tm = LocalTime(platform::GetClock().WallSeconds());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = save.string() + ".damaged-" + stamp;
  std::string lastError = "no free backup name";
  for (int n = 0; n < 100; ++n) {
    fs::path dst = n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    UniqueFd fd(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      lastError = std::string("cannot create ") + dst.string() + ": " + std::strerror(errno);
      break;
    }
    try {
      CopyRegularFile(save, fd.Get(), dst);
      if (::fsync(fd.Get()) != 0) ThrowErrno("cannot sync", dst);
      fd.Close();
      return dst;
    } catch (const std::exception& e) {
      fd.Close();
      ::unlink(dst.c_str());
      lastError = e.what();
    }
    // Content not readable as a file: move the entry itself aside instead.
    if (::rename(save.c_str(), dst.c_str()) == 0) return dst;
    lastError += std::string("; cannot move it aside: ") + std::strerror(errno);
    break;
  }
  if (error) *error = lastError;
  return std::nullopt;
}

namespace {

// "quenbyappdata.json.tmp-" and the six letters or digits mkostemp adds.
bool IsOurSaveTempName(const std::string& name, const std::string& saveName) {
  const std::string prefix = saveName + std::string(kTempInfix);
  if (name.size() != prefix.size() + kTempRandomChars ||
      name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::vector<fs::path> RemoveStaleSaveTemps() {
  std::vector<fs::path> removed;
  const fs::path& save = GetPaths().save;
  const fs::path dir = save.parent_path();
  const std::string saveName = save.filename().string();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return removed;
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (IsOurSaveTempName(it->path().filename().string(), saveName))
      candidates.push_back(it->path());
  }
  for (const fs::path& p : candidates) {
    // Only a regular file of this user that no writer holds: never a link,
    // a FIFO (opened without waiting) or another user's file.
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    struct stat st {};
    bool ours = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
    if (ours && ::unlink(p.c_str()) == 0) removed.push_back(p);
  }
  if (!removed.empty())
    console::PrintLine("Removed " + std::to_string(removed.size()) +
                       " temporary save file(s) left by an interrupted save in " + dir.string());
  return removed;
}

// ---- file log -----------------------------------------------------------------

bool QueueLogFile(const std::vector<std::string>& entries, bool keep, uint64_t* attempt) {
  if (attempt) *attempt = 0;
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logBuffer.insert(g_logBuffer.end(), entries.begin(), entries.end());
  g_logKeep.insert(g_logKeep.end(), entries.size(), keep);
  for (const auto& e : entries) {
    g_logBufferBytes += e.size();
    if (keep) g_logKeptBytes += e.size();
  }
  if (g_logBuffer.size() <= kLogFlushThreshold) return false;
  if (LogRetryWaitsLocked()) {
    // Held for the next try; the cap holds meanwhile too.
    DropOldestLogEntriesLocked();
    return false;
  }
  try {
    WriteLogBufferLocked(attempt);
  } catch (const FileError&) {
    DropOldestLogEntriesLocked();
    throw;
  }
  return true;
}

void WriteLogFile(uint64_t* attempt) {
  std::lock_guard<std::mutex> lock(g_logMu);
  WriteLogBufferLocked(attempt);
}

std::optional<double> LogRetryAt() {
  std::lock_guard<std::mutex> lock(g_logMu);
  if (g_logBuffer.empty()) return std::nullopt;
  return g_logNextTry;
}

bool RetryLogFile(uint64_t* attempt) {
  if (attempt) *attempt = 0;
  std::lock_guard<std::mutex> lock(g_logMu);
  if (!g_logNextTry || g_logBuffer.empty() || LogRetryWaitsLocked()) return false;
  WriteLogBufferLocked(attempt);
  return true;
}

size_t LogBufferSize() {
  std::lock_guard<std::mutex> lock(g_logMu);
  return g_logBuffer.size();
}

std::vector<std::string> RotationLogFile() {
  console::PrintLine("RotationLogFile");
  struct Item {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Item> items;
  std::error_code ec;
  fs::directory_iterator it(GetPaths().logBase, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      std::error_code e2;
      if (!EndsWithTxtIgnoreCase(entry.path().filename().string())) continue;
      if (!entry.is_regular_file(e2) || e2) continue;  // folders and the like are not logs
      auto mtime = entry.last_write_time(e2);
      if (e2) {
        console::PrintLine("RotationLogFile: cannot read the time of " + entry.path().string() +
                           ": " + e2.message());
        continue;
      }
      items.push_back({entry.path(), mtime});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.mtime > b.mtime; });
  for (size_t i = 0; i < std::min(items.size(), kLogFilesKept); ++i)
    MakeLogFilePrivate(items[i].path);
  std::vector<std::string> deleted;
  if (items.size() <= kLogFilesKept) return deleted;
  console::PrintLine("Delete old Logfile");
  Value list = Value::array();
  for (size_t i = kLogFilesKept; i < items.size(); ++i) list.push_back(items[i].path.string());
  console::PrintLine(pytext::Str(list));
  for (size_t i = kLogFilesKept; i < items.size(); ++i) {
    const fs::path& p = items[i].path;
    if (::unlink(p.c_str()) == 0) {
      deleted.push_back(p.string());
    } else if (errno != ENOENT) {
      console::PrintLine("RotationLogFile: cannot delete " + p.string() + ": " +
                         std::strerror(errno));
    } else {
      deleted.push_back(p.string());  // gone already: as good as deleted
    }
  }
  return deleted;
}

}  // namespace quenby::textfileio
