#include "core/file/textfileio.h"

#include <fcntl.h>
#include <iconv.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/console.h"
#include "core/file/savejson.h"
#include "core/file/tokenprotect.h"
#include "core/pytext.h"
#include "platform/clock.h"
#include "platform/exepath.h"

namespace fs = std::filesystem;

namespace quenby::textfileio {
namespace {

constexpr size_t kMaxSaveFileBytes = 256u << 20;
constexpr size_t kMaxManifestBytes = 4u << 20;
constexpr size_t kMaxSourceBytes = 64u << 20;
constexpr size_t kLogFlushThreshold = 20;
constexpr size_t kLogFilesKept = 20;
constexpr double kSaveWindowSeconds = 0.1;
// A request exactly 0.1 s after the last write is dropped; the slack keeps
// "exactly" from depending on how the two clock readings round.
constexpr double kSaveWindowSlack = 1e-9;
// How far past the window's end a held-back request is made again: clear of
// the slack and of rounding at any clock reading, far below anything a user
// could notice.
constexpr double kTrailingPastWindow = 1e-6;

struct Paths {
  fs::path app, save, logBase, log, plugin;
};

std::mutex g_pathsMu;
std::optional<Paths> g_paths;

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

// Save throttle state: guarded by the store lock, which every caller holds.
using Hash = std::array<unsigned char, crypto_generichash_BYTES>;
std::optional<double> g_lastSaveTime;   // monotonic seconds of the last throttled write
std::optional<Hash> g_lastSaveHash;
std::optional<uint64_t> g_hashedVersion;  // content version whose hash is g_hashedHash
Hash g_hashedHash{};

std::function<void(std::string_view)> g_saveFault;  // tests only

// File-log buffer, guarded by the file-log lock.
std::mutex g_logMu;
std::vector<std::string> g_logBuffer;
bool g_logNotRegularReported = false;

Hash HashText(const std::string& s) {
  Hash h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(s.data()),
                     s.size(), nullptr, 0);
  return h;
}

[[noreturn]] void ThrowErrno(const std::string& what, const fs::path& p, int err = errno) {
  throw FileError(what + " " + p.string() + ": " + std::strerror(err));
}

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

// A FIFO, device, socket or folder where one of our files belongs.
class NotRegularFile : public FileError {
 public:
  using FileError::FileError;
};

[[noreturn]] void ThrowNotRegular(const fs::path& p) {
  throw NotRegularFile(p.string() + " is not a regular file");
}

// Opens a path of the data folder without ever waiting: open() on a FIFO
// blocks until its other end appears, and a device may never answer a read.
// So the file is opened non-blocking, its kind checked on the open
// descriptor, and only a regular file is kept (blocking again).
int OpenRegularFile(const fs::path& p, int flags, mode_t mode = 0) {
  int fd = ::open(p.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A FIFO opened for writing while nobody reads it, or a socket.
    if (errno == ENXIO) ThrowNotRegular(p);
    ThrowErrno("cannot open", p);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    ThrowErrno("cannot read", p, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(p);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    ThrowErrno("cannot open", p, e);
  }
  return fd;
}

// Whole content of a regular file, at most `limit` bytes.
std::string ReadRegularFile(const fs::path& p, size_t limit) {
  int fd = OpenRegularFile(p, O_RDONLY);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    ThrowErrno("cannot read", p, e);
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    throw FileError(p.string() + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ThrowErrno("cannot read", p, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      throw FileError(p.string() + " is larger than " + std::to_string(limit) + " bytes");
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> Iconv(const std::string& in, const char* from) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || srcLeft != 0) return std::nullopt;
  out.resize(out.size() - dstLeft);
  return out;
}

// Streams a regular file into `fd` (a damaged save file may be huge).
void CopyRegularFile(const fs::path& src, int fd, const fs::path& dst) {
  int in = OpenRegularFile(src, O_RDONLY);
  char buf[65536];
  try {
    while (true) {
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ThrowErrno("cannot read", src);
      }
      if (n == 0) break;
      WriteAll(fd, std::string_view(buf, static_cast<size_t>(n)), dst);
    }
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

void FsyncDir(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) ThrowErrno("cannot open folder", dir);
  int rc = ::fsync(dfd);
  int e = errno;
  ::close(dfd);
  if (rc != 0 && e != EINVAL) ThrowErrno("cannot sync folder", dir, e);
}

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempRandomChars = 6;  // the XXXXXX of mkostemp

// Writes `text` to `target` through a temporary file beside it.
void AtomicWrite(const fs::path& target, std::string_view text) {
  fs::path dir = target.parent_path();
  std::string tmpl = (dir / (target.filename().string() + std::string(kTempInfix) +
                             std::string(kTempRandomChars, 'X')))
                         .string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot create a temporary file in", dir);
  // Held while the file exists, so the start-up clean-up of another run
  // never takes it for the left-over of a crash.
  ::flock(fd, LOCK_EX);
  try {
    if (::fchmod(fd, 0600) != 0) ThrowErrno("cannot set the mode of", tmpl);
    if (g_saveFault) g_saveFault("write");
    WriteAll(fd, text, tmpl);
    if (g_saveFault) g_saveFault("fsync");
    if (::fsync(fd) != 0) ThrowErrno("cannot sync", tmpl);
    if (::close(fd) != 0) {
      fd = -1;
      ThrowErrno("cannot close", tmpl);
    }
    fd = -1;
    if (g_saveFault) g_saveFault("rename");
    if (::rename(tmpl.c_str(), target.c_str()) != 0) ThrowErrno("cannot replace", target);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    throw;
  }
  FsyncDir(dir);
}

void WriteLogBufferLocked() {
  fileExsitCheck();
  const fs::path& p = GetPaths().log;
  int fd = -1;
  try {
    fd = OpenRegularFile(p, O_WRONLY | O_APPEND | O_CREAT, 0644);
  } catch (const NotRegularFile&) {
    // Said once: every later write fails the same way while the buffer
    // keeps the lines.
    if (!g_logNotRegularReported) {
      g_logNotRegularReported = true;
      console::PrintLine("Log file " + p.string() +
                         " is not a regular file: log lines are not written to it");
    }
    throw;
  }
  std::string all;
  for (const auto& e : g_logBuffer) all += e;
  try {
    WriteAll(fd, all, p);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) ThrowErrno("cannot close", p);
  g_logBuffer.clear();
}

bool EndsWithTxtIgnoreCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".txt";
}

// Source file of a plugin: plugin_file must name a file inside the folder.
fs::path ConfinedSourcePath(const fs::path& folder, const std::string& pluginFile) {
  if (pluginFile.empty()) throw FileError("plugin_file is empty");
  fs::path rel(pluginFile);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
    throw FileError("plugin_file must be a path inside the plugin folder: " + pluginFile);
  for (const auto& part : rel)
    if (part == "..")
      throw FileError("plugin_file must be a path inside the plugin folder: " + pluginFile);
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec) throw FileError("cannot resolve " + folder.string() + ": " + ec.message());
  fs::path resolved = fs::weakly_canonical(folder / rel, ec);
  if (ec) throw FileError("cannot resolve " + (folder / rel).string() + ": " + ec.message());
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (b != base.end() || r == resolved.end())
    throw FileError("plugin_file leads outside the plugin folder: " + pluginFile);
  return folder / rel;
}

}  // namespace

// ---- paths -------------------------------------------------------------------

const fs::path& APP_PATH() { return GetPaths().app; }
const fs::path& SAVE_PATH() { return GetPaths().save; }
const fs::path& LOG_BASE_PATH() { return GetPaths().logBase; }
const fs::path& LOG_PATH() { return GetPaths().log; }
const fs::path& PLUGIN_PATH() { return GetPaths().plugin; }

void SetAppPathForTesting(const fs::path& appPath) {
  {
    std::lock_guard<std::mutex> lock(g_pathsMu);
    g_paths = MakePaths(appPath);
  }
  g_lastSaveTime.reset();
  g_lastSaveHash.reset();
  g_hashedVersion.reset();
  tokenprotect::SetKeyDirForTesting(appPath / ".test-config" / "QuenbyApp");
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logBuffer.clear();
  g_logNotRegularReported = false;
}

void SetSaveFaultForTesting(std::function<void(std::string_view)> hook) {
  g_saveFault = std::move(hook);
}

// ---- data folder and save file -------------------------------------------------

void fileExsitCheck() {
  const Paths& p = GetPaths();
  std::error_code ec;
  fs::create_directories(p.logBase, ec);
  if (ec) throw FileError("cannot create folder " + p.logBase.string() + ": " + ec.message());
  fs::create_directories(p.plugin, ec);
  if (ec) throw FileError("cannot create folder " + p.plugin.string() + ": " + ec.message());

  // O_EXCL: only ever creates a missing file, never replaces a fresh save.
  int fd = ::open(p.save.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    try {
      WriteAll(fd, "{}", p.save);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  } else if (errno != EEXIST) {
    ThrowErrno("cannot create", p.save);
  }

  struct stat st {};
  if (::lstat(p.log.c_str(), &st) != 0 && errno == ENOENT) {
    console::PrintLine("Create new Logfile");
    // O_EXCL: whatever appeared there meanwhile (a FIFO too) is never opened.
    int lfd = ::open(p.log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    if (lfd < 0 && errno != EEXIST) ThrowErrno("cannot create", p.log);
    if (lfd >= 0) ::close(lfd);
  }
}

std::string ReadAppSaveData(std::string* decodedFrom) {
  if (decodedFrom) decodedFrom->clear();
  std::string raw = ReadRegularFile(GetPaths().save, kMaxSaveFileBytes);
  if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
  if (savejson::IsValidUtf8(raw)) return raw;
  // Files written in a Windows ANSI code page: Japanese first (the app's
  // first users), then Western; ISO-8859-1 decodes any byte as a last resort.
  for (const char* cp : {"CP932", "CP1252", "ISO-8859-1"}) {
    if (auto text = Iconv(raw, cp)) {
      if (decodedFrom) *decodedFrom = cp;
      return *text;
    }
  }
  throw FileError(GetPaths().save.string() + " is neither UTF-8 nor a known code page");
}

void WriteSaveFile(Value savedata) {
  fileExsitCheck();
  // Our own copy: the caller's stays plain. A token that cannot be
  // protected is left out, not a reason to lose the rest of the store.
  tokenprotect::ProtectTokensForSave(savedata);
  std::string text = savejson::WritePretty(savedata);
  AtomicWrite(GetPaths().save, text);
}

void QueueWriteSaveFile(const Value& savedata) {
  double now = platform::GetClock().MonotonicSeconds();
  if (g_lastSaveTime && now - *g_lastSaveTime <= kSaveWindowSeconds + kSaveWindowSlack) return;
  Hash h = HashText(savejson::WriteSortedCompact(savedata));
  if (g_lastSaveHash && *g_lastSaveHash == h) return;
  WriteSaveFile(savedata);
  g_lastSaveTime = platform::GetClock().MonotonicSeconds();
  g_lastSaveHash = h;
}

std::optional<double> QueueWriteSaveFile(uint64_t contentVersion,
                                         const std::function<Value()>& snapshot) {
  double now = platform::GetClock().MonotonicSeconds();
  if (g_lastSaveTime && now - *g_lastSaveTime <= kSaveWindowSeconds + kSaveWindowSlack) {
    const bool knownWritten = g_hashedVersion && *g_hashedVersion == contentVersion &&
                              g_lastSaveHash && *g_lastSaveHash == g_hashedHash;
    if (knownWritten) return std::nullopt;
    return *g_lastSaveTime + kSaveWindowSeconds + kTrailingPastWindow;
  }
  std::optional<Value> snap;
  if (!g_hashedVersion || *g_hashedVersion != contentVersion) {
    snap = snapshot();
    g_hashedHash = HashText(savejson::WriteSortedCompact(*snap));
    g_hashedVersion = contentVersion;
  }
  if (g_lastSaveHash && *g_lastSaveHash == g_hashedHash) return std::nullopt;
  if (!snap) snap = snapshot();
  WriteSaveFile(std::move(*snap));
  g_lastSaveTime = platform::GetClock().MonotonicSeconds();
  g_lastSaveHash = g_hashedHash;
  return std::nullopt;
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
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      lastError = std::string("cannot create ") + dst.string() + ": " + std::strerror(errno);
      break;
    }
    try {
      CopyRegularFile(save, fd, dst);
      if (::fsync(fd) != 0) ThrowErrno("cannot sync", dst);
      ::close(fd);
      return dst;
    } catch (const std::exception& e) {
      ::close(fd);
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
  if (name.size() != prefix.size() + kTempRandomChars || name.compare(0, prefix.size(), prefix) != 0)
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
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (ours && ::unlink(p.c_str()) == 0) removed.push_back(p);
    ::close(fd);
  }
  if (!removed.empty())
    console::PrintLine("Removed " + std::to_string(removed.size()) +
                       " temporary save file(s) left by an interrupted save in " + dir.string());
  return removed;
}

// ---- file log -----------------------------------------------------------------

void QueueLogFile(const std::vector<std::string>& entries) {
  std::lock_guard<std::mutex> lock(g_logMu);
  g_logBuffer.insert(g_logBuffer.end(), entries.begin(), entries.end());
  if (g_logBuffer.size() > kLogFlushThreshold) WriteLogBufferLocked();
}

void WriteLogFile() {
  std::lock_guard<std::mutex> lock(g_logMu);
  WriteLogBufferLocked();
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

// ---- plugin folder scan -------------------------------------------------------

std::vector<datamodel::RawPluginData> loadRawPluginData() {
  console::PrintLine("loadRawPluginData");
  std::vector<datamodel::RawPluginData> result;
  std::vector<fs::path> entries;
  std::error_code ec;
  const fs::path& base = GetPaths().plugin;
  fs::directory_iterator it(base, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      console::PrintLine("loadRawPluginData: cannot list " + base.string() + ": " + ec.message());
    return result;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      console::PrintLine("loadRawPluginData: cannot list " + base.string() + ": " + ec.message());
      break;
    }
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    try {
      std::error_code e2;
      if (!fs::is_directory(entry, e2)) throw FileError("not a plugin folder");
      fs::path manifestPath = entry / "plugin.json";
      std::string text = ReadRegularFile(manifestPath, kMaxManifestBytes);
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        throw FileError(manifestPath.string() + " begins with a byte-order mark");
      if (!savejson::IsValidUtf8(text))
        throw FileError(manifestPath.string() + " is not valid UTF-8");
      Value manifest;
      try {
        manifest = savejson::Parse(text);
      } catch (const savejson::ParseError& pe) {
        throw FileError(manifestPath.string() + ": invalid JSON: " + pe.what());
      }
      datamodel::RawPluginData rec = datamodel::RawPluginData::FromDict(manifest);
      rec.plugin_filepath = entry.string();
      fs::path source = ConfinedSourcePath(entry, rec.plugin_file);
      std::string code = ReadRegularFile(source, kMaxSourceBytes);
      if (!savejson::IsValidUtf8(code)) throw FileError(source.string() + " is not valid UTF-8");
      rec.exec_code = std::move(code);
      result.push_back(std::move(rec));
    } catch (const std::exception& e) {
      console::PrintLine("loadRawPluginData: skipped " + entry.string() + ": " + e.what());
    }
  }
  return result;
}

}  // namespace quenby::textfileio
