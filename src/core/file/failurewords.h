#pragma once
// What the app says about the files it writes (the save file, the day's log
// file, the access tokens' protection in the save file) and about what its
// load found (a damaged save file, tokens it could not read): the words,
// and when they are said.
//
// A failure to write is said at the start of each failing spell and again
// when its reason changes, and the spell's end is said too, at most a few
// times a minute (FailureSpell): as a console line, an entry in the log
// panel (the functions installed with SetErrorLog and SetInfoLog) and, but
// for the log file's own failure, in the day's log file with the whole
// path. Those log-file entries stay when the log file has to give up older
// lines it holds.
//
// Outcomes are noted in the order of the writes that had them, so an older
// failure never overwrites a newer success: the store notes a save's under
// its lock, right after the write, and the log's writes carry the number
// the file log gave them. Noting never logs and costs nothing while all is
// well. Saying logs, so it runs with no lock of the caller held; it gives
// when to look again for what the quiet time holds back, which the caller
// arranges (the store's background thread). The exit cannot wait: SayNow
// says everything held back at once.
//
// Thread-safe. The log panel's rows do not wrap: each failure entry gives
// the reason first and the file it concerns on a line of its own.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file/fileerror.h"
#include "core/file/tokenprotect.h"
#include "core/storevalue.h"

namespace quenby::failurewords {

// The log panel's error and info functions (the in-app log lies above this
// floor). Unset: console and log file only.
using EntryFn = std::function<void(const std::vector<Value>& lines)>;
void SetErrorLog(EntryFn fn);
void SetInfoLog(EntryFn fn);

// ---- noting (under the store lock for saves; never logs) -------------------

// A write of the save file worked or failed.
void SaveWorked();
void SaveFailed(const textfileio::FileError& e);
// What a save found about the tokens' protection (tokenprotect's outcome of
// that save, nothing when it had no token to protect) and whether the save
// reached the file: tokens count as protected only once a file holds them.
void TokensNoted(const std::optional<tokenprotect::ProtectOutcome>& outcome, bool written);

// ---- the day's log file ------------------------------------------------------

// Queues one batch to the file log (an empty line, then one line at `level`
// per text item; other items skipped), notes whether the log file could be
// written and says what that changes. Never throws a file failure: the
// lines stay held (textfileio::QueueLogFile). Gives when to look again.
std::optional<double> LogBatch(const std::vector<Value>& texts, std::string_view level);
// The exit's write of the log file: writes what is held, says at once what
// the log file's outcome changes and writes that too. Throws FileError when
// the held lines could not be written.
void WriteLogNow();

// Held lines of a log file that could not take them are written again once
// their retry is due (textfileio::LogRetryAt), also when no batch comes to
// try them, and the outcome is noted. Does nothing while the log file has
// nothing to report. Runs with no lock of the caller held, before Say, so
// Say tells what the retry found. Gives when the next retry is due. Never
// throws.
std::optional<double> RetryHeldLogLines() noexcept;

// ---- saying (no lock of the caller held) --------------------------------------

// Something was noted that may have something to say. Cheap.
bool Due();
// Says what is due now; gives when to look again, if something is held back.
// Never throws.
std::optional<double> Say() noexcept;
// What the exit's final save left out of the save file, when it failed:
// the changes made since `changedSinceWall` (wall seconds; the first change
// the file has not held since), or none when nothing changed since the file
// was last written.
struct FinalSaveFailed {
  std::optional<double> changedSinceWall;
};
// The exit: says at once whatever the quiet time and the settling hold
// back, each file's newest outcome last. When the final save failed, the
// last word on the save file says what the ended run left out of it, also
// when its failure was said before. Never throws.
void SayNow(const std::optional<FinalSaveFailed>& finalSave = std::nullopt) noexcept;

// ---- what the load found -------------------------------------------------------

// Access tokens of the save file that could not be read, one report per
// reason: a console line, and an error entry "TokenLoadError" in the panel
// and the day's log.
void SayUnreadableTokens(const std::vector<tokenprotect::Unreadable>& unreadable);
// The save file could not be loaded, in full or in part, and where the
// copy of it went (or why none could be made): an error entry
// "SaveFileDamaged" in the panel, so a user whose settings and tokens
// vanished sees why. The day's log has its own lines for it.
enum class Damage {
  kUnreadable,     // the file is there but cannot be read: empty settings
  kDamaged,        // not JSON, or not an object: empty settings
  kPartlyDamaged,  // namespaces that are not objects were left out
};
void SayDamagedSaveFile(Damage damage, const std::optional<std::filesystem::path>& copy,
                        const std::string& copyError);

// Runs after each write of the log file that LogBatch made, before its
// outcome is noted, with no lock held (a test puts another write in that
// gap). nullptr removes it.
void SetAfterLogWriteHookForTesting(std::function<void()> hook);
// Forgets every spell (each test runs in its own process; this is for tests
// that start again).
void ResetForTesting();

}  // namespace quenby::failurewords
