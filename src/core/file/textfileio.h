#pragma once
// The text-file layer: where the data folder lives, the save file's reading
// and atomic writing, the file-log buffer and its rotation, and the plugin
// folder scan. The save throttle that decides when the store writes is
// savethrottle.h, owned by the store (savemanager.h).
//
// Inside, by concern: posixfile.h (the file descriptor and the POSIX reads
// and writes), codepage.h (legacy code pages), utf8repair.h (UTF-8 with bad
// bytes), pluginscan.cpp (the plugin folder scan); textfileio.cpp holds the
// paths, the save file and the log.
//
// Paths: the data root is the executable's folder (platform::ExecutableDir)
// unless a test set another with SetAppPathForTesting. The paths, the day's
// log file name included, are fixed on first use and kept for the run.
//
// Errors: file failures throw FileError (fileerror.h) to the caller;
// only the plugin scan and the rotation's deletions report and go on.
//
// Files of the data folder are opened without blocking and their kind is
// checked on the open descriptor: a FIFO, device or socket in place of the
// save file, the day's log file, a manifest or a plugin source fails like
// an unreadable file instead of hanging the app.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/datamodel.h"
#include "core/file/fileerror.h"
#include "core/storevalue.h"

namespace quenby::textfileio {

// ---- paths (thread-safe once fixed) ----------------------------------------
const std::filesystem::path& APP_PATH();       // data root: the executable's folder
const std::filesystem::path& SAVE_PATH();      // APP_PATH/QuenbyAppData/quenbyappdata.json
const std::filesystem::path& LOG_BASE_PATH();  // APP_PATH/QuenbyAppData/log
const std::filesystem::path& LOG_PATH();       // LOG_BASE_PATH/<start-up local date>.txt
const std::filesystem::path& PLUGIN_PATH();    // APP_PATH/QuenbyAppData/plugin

// Moves the data root (tests, before any other call of this layer on other
// threads); the day's log name is taken again from the current clock.
// Also resets the save throttle (through SetAppPathMovedHook), empties the
// log buffer and points the token key folder at
// appPath/".test-config/QuenbyApp", so no test ever touches the real home
// folder's key.
void SetAppPathForTesting(const std::filesystem::path& appPath);

// ---- data folder and save file ---------------------------------------------

// Creates the log and plugin folders (with QuenbyAppData), a save file
// holding "{}" and the day's log file (printing "Create new Logfile") when
// missing; the log folder is made 0700 and the log file 0600. Never
// replaces an existing file. Logs nothing. Tries every step and throws
// FileError for the first that failed. (The save file's and the log's own
// writes check the same way but fail only for what they need: a log folder
// that cannot be made does not stop a save.)
void fileExsitCheck();

// How ReadAppSaveData read a file whose bytes are not all valid UTF-8.
struct SaveFileReading {
  // "" for a file of valid UTF-8; "UTF-8" for one that is UTF-8 but for a
  // few bad sequences; else the code page it was decoded from.
  std::string encoding;
  // The bad sequences read as U+FFFD (the "UTF-8" reading only).
  size_t replaced = 0;
};

// The whole save file as UTF-8 text (a byte-order mark removed). A file that
// is not valid UTF-8 is told apart by its bytes beyond ASCII: when its whole
// UTF-8 characters outnumber its bad sequences (only those of three or four
// bytes count when the file is valid CP932 too) it is a UTF-8 file with
// damage, read as UTF-8 with U+FFFD for each bad sequence and every other
// byte as it stands; else it was written in a legacy Windows code page and
// is decoded from CP932, else Windows-1252, else ISO-8859-1. `reading` says
// which. Throws FileError when the file is missing, not a regular file,
// unreadable or over 256 MiB.
std::string ReadAppSaveData(SaveFileReading* reading = nullptr);

// Writes `savedata` (namespace -> object of key/values) to SAVE_PATH in the
// save layout with access tokens protected (tokenprotect.h). Atomic: a temp
// file in the same folder (mode 0600, locked while it exists), fsync,
// rename, fsync of the folder; a failure at any step leaves the previous
// file whole. A save file without write permission (made read-only by the
// user, or on a read-only mount) is not touched: FileError. Throws
// FileError. A token that cannot be protected does not fail the write: it
// keeps the text the file held for it or is written as null
// (tokenprotect::ProtectTokensForSave), never newly in the clear. Caller
// holds the store lock.
void WriteSaveFile(Value savedata);

// Copies a save file that could not be loaded, or not as it stands (bytes
// that are not all valid UTF-8), to
// "quenbyappdata.json.damaged-YYYYmmdd-HHMMSS[-N]" beside it (mode 0600) and
// returns the copy's path, or nullopt with `error` set when no copy could be
// made. Never throws.
std::optional<std::filesystem::path> BackupSaveFile(std::string* error);

// Removes the temporary files that a save cut short (the process killed
// mid-write) left beside the save file: "quenbyappdata.json.tmp-" and six
// letters or digits, regular files of this user that no running save holds.
// Prints one console line with the count and the folder when it removed
// any; returns the removed paths. Never throws.
std::vector<std::filesystem::path> RemoveStaleSaveTemps();

// ---- file log ----------------------------------------------------------------

// Appends `entries` to the log buffer under the file-log lock and writes the
// buffer out when it then holds more than 20 entries. Throws FileError (the
// entries stay buffered). After a write that failed, the buffer is tried
// again only once kLogRetrySeconds have passed (monotonic seconds of
// platform::GetClock), by the first call after that or by RetryLogFile;
// calls before then only add to it. While writes
// fail the buffer holds at most about 4 MiB: the oldest whole batches go
// (but for those queued with `keep`, up to about 1 MiB of them: the few
// that say a file failed or works again), and the next write that works
// begins with one "Warn" line counting the lines given up. The log folder
// is 0700 and the log file 0600. Returns true when it wrote the buffer out.
// `attempt`, when given, gets the number of the write this call tried
// (the writes of a run count up from 1; 0: none), also when it throws, so
// callers on several threads can tell which of two outcomes is the newer.
// Thread-safe.
bool QueueLogFile(const std::vector<std::string>& entries, bool keep = false,
                  uint64_t* attempt = nullptr);
// Appends every buffered entry to LOG_PATH and empties the buffer (only after
// the write succeeded). Throws FileError (NotRegularFile for a FIFO or the
// like, which is never waited on). Prints nothing: the store says what
// failed. `attempt` as for QueueLogFile. Thread-safe.
void WriteLogFile(uint64_t* attempt = nullptr);
// How long held lines wait after a write of the log file failed before the
// next write is tried.
inline constexpr double kLogRetrySeconds = 2.0;
// When held lines are due to be tried again (monotonic seconds), or nothing
// when no write failed or nothing is held. Thread-safe.
std::optional<double> LogRetryAt();
// Writes the held lines when a retry is due (see LogRetryAt); true when it
// wrote them, false when nothing was due. Throws FileError as WriteLogFile.
// `attempt` as for QueueLogFile. Thread-safe.
bool RetryLogFile(uint64_t* attempt = nullptr);
// Number of buffered entries (tests and diagnostics). Thread-safe.
size_t LogBufferSize();
// Keeps the 20 newest regular "*.txt" files (letter case ignored) of
// LOG_BASE_PATH by modification time; prints "RotationLogFile" and, when it
// deletes, "Delete old Logfile" and the list. Returns the deleted paths,
// newest first. A file that cannot be deleted is printed and passed over.
// The kept files that are this user's are made 0600 (never through a link).
std::vector<std::string> RotationLogFile();

// ---- plugin folder scan --------------------------------------------------------

// Prints "loadRawPluginData" and returns one record per folder of
// PLUGIN_PATH (in listing order) whose manifest and source file could be read;
// every failing entry is printed as one console line and skipped. A manifest's
// plugin_file must be a relative path that stays inside its folder. Never throws.
std::vector<datamodel::RawPluginData> loadRawPluginData();

// ---- test hooks --------------------------------------------------------------

// Called by SetAppPathForTesting after the paths moved: the store installs
// it to reset its save throttle. nullptr removes it.
void SetAppPathMovedHook(std::function<void()> hook);

// Called at each step of an atomic save ("write", "fsync", "rename"); a hook
// that throws makes that step fail. nullptr removes it.
void SetSaveFaultForTesting(std::function<void(std::string_view step)> hook);
// Called right before the held log lines are written ("write"); a hook that
// throws FileError makes that write fail. nullptr removes it.
void SetLogFaultForTesting(std::function<void(std::string_view step)> hook);

}  // namespace quenby::textfileio
