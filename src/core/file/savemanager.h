#pragma once
// The application store: one process-wide, namespaced key/value store
// (namespace text -> key text -> Value), kept in insertion order, saved to
// the save file (textfileio.h) after every change through the save throttle.
// Also the file-log line format and the start/end of the store's life in a
// run (LoadAppData, Shutdown).
//
// Thread-safety: every store function holds the one store lock for its whole
// run, the save request included. Values go in and come out as copies: a
// caller that changes a value it got must hand it back with SetValue.
// A save file that cannot be written (read-only or full disk, a folder in
// the way: textfileio::FileError) fails no store function and stops no
// run: the change stays in memory and the save is owed until a write
// works, tried again about every 2 s (by the next request, or by the
// store's background thread when none comes), so the file catches up soon
// after the disk recovers; a request meanwhile writes nothing. What the
// store has to say about the save file, the log file and the tokens'
// protection is failurewords.h's: each write's outcome is noted under the
// store lock, in the order of the writes, and said once the lock is
// released (the store functions never log while holding it). A value
// nested deeper than savejson::kMaxDepth is refused with
// std::invalid_argument before anything changes.
// A request that the throttle held back for its 0.1 s window is made again
// by a background thread of the store when the window ends (on the process
// clock, platform::GetClock), so every change reaches the file within about
// 0.1 s even when no further request comes; a failure of a write of that
// thread is also printed on standard error, once a run.
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file/fileerror.h"
#include "core/file/logline.h"
#include "core/storevalue.h"

namespace quenby::savemanager {

// The text that makes a stored key count as absent for AddValue/DeleteValue.
inline constexpr std::string_view kSentinel = "quenby_None";

// Insertion-ordered map with O(1) lookup: overwriting keeps a key's place,
// removing and adding again moves it to the end.
template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  OrderedMap() = default;
  OrderedMap(OrderedMap&&) noexcept = default;  // list nodes move along: the index stays valid
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  // A copy rebuilds its index over its own nodes.
  OrderedMap(const OrderedMap& o) {
    for (const auto& [k, v] : o.entries_) set(k, v);
  }
  OrderedMap& operator=(const OrderedMap& o) {
    if (this != &o) {
      OrderedMap tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  V* find(const std::string& k) {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const std::string& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  // Inserts at the end or overwrites in place.
  V& set(const std::string& k, V v) {
    if (V* cur = find(k)) {
      *cur = std::move(v);
      return *cur;
    }
    entries_.emplace_back(k, std::move(v));
    index_.emplace(k, std::prev(entries_.end()));
    return entries_.back().second;
  }
  bool erase(const std::string& k) {
    auto it = index_.find(k);
    if (it == index_.end()) return false;
    entries_.erase(it->second);
    index_.erase(it);
    return true;
  }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::list<Entry> entries_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

// One namespace. Not locked: used only by the store functions below.
class quenbyNameSpace {
 public:
  OrderedMap<Value> quenby_keyvalue;

  bool isExistKey(const std::string& key) const;  // false when missing or == kSentinel
  bool addValue(const std::string& key, Value value);
  bool setValue(const std::string& key, Value value);
  Value getValue(const std::string& key) const;  // null when missing
  bool deleteValue(const std::string& key);
  Value toObject() const;
};

// The whole store. Not locked: used only by the store functions below.
// `version` counts content changes (a write of an equal value is none).
class quenbyData {
 public:
  OrderedMap<quenbyNameSpace> quenbydata;
  uint64_t version = 0;

  bool isExistNemespace(const std::string& ns) const;
  bool addNameSpace(const std::string& ns);
  quenbyNameSpace* getNameSpace(const std::string& ns);
  bool deleteNameSpace(const std::string& ns);
  // Replaces or appends each namespace `data` names; throws
  // std::invalid_argument when `data` or a member of it is not an object.
  void setData(const Value& data);
  Value getData() const;
};

// ---- the six store functions --------------------------------------------------
// Save request column: AddValue, SetValue, GetValueAsWriteDefault and
// DeleteNameSpace always request a save; DeleteValue only when the namespace
// exists; GetValue never (and creates nothing).

// Stores `value` unless the key is present (see kSentinel); true when stored.
bool AddValue(const std::string& ns, const std::string& key, Value value);
// Stores `value`, replacing any value in its place. Always true.
bool SetValue(const std::string& ns, const std::string& key, Value value);
// The stored value (null and the sentinel included), or `def` when the
// namespace or key is missing.
Value GetValue(const std::string& ns, const std::string& key, Value def = nullptr);
// The stored value; when missing or null, stores `defalutvalue` and returns it.
Value GetValueAsWriteDefault(const std::string& ns, const std::string& key, Value defalutvalue);
// Removes the key unless absent (see kSentinel). Always true.
bool DeleteValue(const std::string& ns, const std::string& key);
// Removes the namespace. Always true.
bool DeleteNameSpace(const std::string& ns);

// The in-app log's error and info functions, for the store's reports (set
// before LoadAppData; the in-app log lies above this module; see
// failurewords::SetErrorLog). Unset: console and log file only.
using ErrorLogFn = std::function<void(const std::vector<Value>& logtexts)>;
void SetErrorLog(ErrorLogFn fn);
void SetInfoLog(ErrorLogFn fn);

// ---- store life -----------------------------------------------------------

// Prints "LoadAppData"; removes temporary save files a crash left
// (textfileio::RemoveStaleSaveTemps); fills the store from the save file (an
// unreadable or damaged file leaves it empty, logs why, keeps a dated copy
// and says so in a "SaveFileDamaged" entry; access tokens it cannot read
// load as null and are said, with why, on the console and as a
// "TokenLoadError" entry); logs "Load Data"; rotates the log folder.
// Requests no save. Main thread, first.
void LoadAppData();
// What the final write could not write: the save file, the log file, or
// both (the log buffer is written even when the save failed). Its own text
// is the save file's failure when there is one.
class ShutdownError : public textfileio::FileError {
 public:
  enum class File { kSaveFile, kLogFile };
  // At least one of the two is given.
  ShutdownError(std::optional<textfileio::FileError> save, std::optional<textfileio::FileError> log)
      : textfileio::FileError(save ? *save : *log), save_(std::move(save)), log_(std::move(log)) {}
  // The first that failed.
  File file() const { return save_ ? File::kSaveFile : File::kLogFile; }
  const std::optional<textfileio::FileError>& saveFailure() const { return save_; }
  const std::optional<textfileio::FileError>& logFailure() const { return log_; }

 private:
  std::optional<textfileio::FileError> save_, log_;
};

// Writes the whole store (no throttle; a pending trailing write is dropped),
// says at once what the failure words held back (the final save's outcome
// is the last word on the save file), writes the log buffer, then prints
// "Textfile Write ok". No save starts after it (the process is ending):
// later changes stay in memory. A save that fails is said as the last
// word on the save file with what the ended run left out of it, and throws
// ShutdownError once the log buffer, which says why, was written (or not);
// a log write that fails throws it too, with both failures when both
// writes failed.
void Shutdown();

// ---- file-log lines -------------------------------------------------------

// The line format is the file log's own (logline.h); the store's log
// functions below format with it.
using logline::FormatLogLine;
using logline::LogTemplate;
using logline::LogTimestamp;

// A batch: an empty line, then one "Log"/"Warn"/"Error" line per text item
// (other items skipped), queued to the file log. A log file that cannot be
// written throws nothing: the lines stay buffered (textfileio::QueueLogFile)
// and it is said as a "LogFileError" entry (failurewords::LogBatch).
// Thread-safe.
void TextLog(const std::vector<Value>& logtexts);
void TextLogWarn(const std::vector<Value>& logtexts);
void TextLogError(const std::vector<Value>& logtexts);

// ---- test hooks -------------------------------------------------------------

// Empties the store (each test runs in its own process; this is for tests
// that load twice).
void ResetStoreForTesting();
// Number of save requests made so far (each store function's request).
uint64_t SaveRequestCountForTesting();
// Waits until a trailing write (or a look at held-back failure reports)
// under way has ended and drops the one pending, so nothing writes the save
// file or reports until the next save request: a test's data folder can
// then be removed. Without the GIL.
void SettleTrailingWriteForTesting();
// Wakes the store's background thread and waits until it has done what is
// due at the clock's present time (a held-back or owed write, held-back
// words): a test that moved a fake clock then sees what a user would. Without
// the GIL.
void CatchUpBackgroundForTesting();
// Runs on the store's background thread after each write it makes, once
// the store lock is released and before what the write had to say is said
// (a test puts another write in that gap). nullptr removes it.
void SetAfterBackgroundWriteHookForTesting(std::function<void()> hook);
// The whole store as one object (namespace -> object), in store order.
Value SnapshotForTesting();

}  // namespace quenby::savemanager
