#include "core/file/savemanager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/console.h"
#include "core/file/failurewords.h"
#include "core/file/savejson.h"
#include "core/file/savethrottle.h"
#include "core/file/textfileio.h"
#include "core/file/tokenprotect.h"
#include "platform/bgthread.h"
#include "platform/clock.h"

namespace quenby::savemanager {
namespace {

// The store lock: the store, the save throttle and every save-file write.
// What background threads (the trailing writer, plugin threads) reach here
// is never destroyed: they may still run while the process ends.
std::mutex g_storeMu;
quenbyData& QUENBYAPPDATA = *new quenbyData;
textfileio::SaveThrottle g_throttle;
bool g_throttleHooked = false;  // the moved-folder hook is installed
uint64_t g_saveRequests = 0;

// Equality that keeps integers and floats apart (1 != 1.0), as the file does.
bool StrictEqual(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!StrictEqual(a[i], b[i])) return false;
      return true;
    }
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !StrictEqual(*ia, *ib)) return false;
      return true;
    }
    case Value::value_t::number_float: {
      double x = a.get<double>(), y = b.get<double>();
      return x == y ? std::signbit(x) == std::signbit(y) : false;
    }
    default: return a == b;
  }
}

void CheckStorable(const Value& v) {
  if (v.is_structured() && savejson::NestingDepth(v) > savejson::kMaxDepth)
    throw std::invalid_argument("value nested deeper than " + std::to_string(savejson::kMaxDepth) +
                                " levels");
}

// A save that failed leaves the file without some change: the save is owed
// until a write works. Meanwhile a write is tried at most every
// kRetrySeconds, by the next request when one comes then and by the
// background thread when none does, so the file catches up soon after the
// disk recovers with no change needed, and a plugin that saves in a loop
// does not pay for a failing write each time. Guarded by the store lock.
constexpr double kRetrySeconds = 2.0;
bool g_saveOwed = false;
double g_nextSaveTry = 0;  // monotonic seconds

// The final save was made: the process is ending, and a save that starts
// now could be cut off midway, leaving its temporary file. Later changes
// stay in memory. Guarded by the store lock.
bool g_finalSaveMade = false;

// Since when the save file lacks a change of the store: the wall time of
// the first change after the store's version the file last took
// (g_writtenVersion), or nothing when it holds them all. What the exit
// says when its final save fails. Guarded by the store lock.
uint64_t g_writtenVersion = 0;
std::optional<double> g_changedSinceWall;

// The background writer's standard-error line about a failed write is said.
std::atomic<bool> g_trailingFailureSaid{false};

// Asks the store's background thread to look again at `at` (monotonic
// seconds) for what the quiet time held back. Defined with that thread.
void LookAgainAt(double at);

// Tries the held log lines again when that is due, says what the failure
// words have to say now, and has the background thread look again when a
// retry or a word is held back. Runs with no lock of ours held (the store
// lock is never held while logging); never throws.
void SayFailureWords() noexcept {
  const std::optional<double> retry = failurewords::RetryHeldLogLines();
  const std::optional<double> say = failurewords::Say();
  if (retry && say)
    LookAgainAt(std::min(*retry, *say));
  else if (retry || say)
    LookAgainAt(retry ? *retry : *say);
}

// Declared before the store lock's guard, so it says after the unlock.
struct ReportAfterUnlock {
  ReportAfterUnlock() = default;
  ReportAfterUnlock(const ReportAfterUnlock&) = delete;
  ReportAfterUnlock& operator=(const ReportAfterUnlock&) = delete;
  ~ReportAfterUnlock() {
    if (failurewords::Due()) SayFailureWords();
  }
};

// Writes `content` to the save file and notes how it went, for the save
// file and for the tokens it protects, before any later write can: the
// caller holds the store lock. Throws the write's FileError.
void WriteAndNote(Value content) {
  try {
    textfileio::WriteSaveFile(std::move(content));
  } catch (const textfileio::FileError& e) {
    failurewords::SaveFailed(e);
    failurewords::TokensNoted(tokenprotect::TakeProtectOutcome(), false);
    g_saveOwed = true;
    throw;
  }
  failurewords::SaveWorked();
  failurewords::TokensNoted(tokenprotect::TakeProtectOutcome(), true);
  g_saveOwed = false;
  // The snapshot was taken under this hold of the store lock.
  g_writtenVersion = QUENBYAPPDATA.version;
  g_changedSinceWall.reset();
}

// The trailing write. A request that the throttle held back for its 0.1 s
// window is made once more by this thread when the window ends, so a change
// reaches the file without waiting for some later request; an owed save is
// tried again the same way. The thread starts with the first held-back
// request and sleeps while none is pending.
struct Trail {
  std::mutex mu;  // taken inside the store lock, never around it
  std::condition_variable cv;
  std::optional<double> due;  // monotonic seconds; the newest window's end
  // The clock `due` was read from. Known by identity only: it keeps no
  // test's clock alive, and a clock freed meanwhile never passes for a new
  // one that happens to get its address.
  std::weak_ptr<platform::Clock> clock;
  // When to look again at what the failure words held back (monotonic
  // seconds), and the clock it was read from, as for `due`.
  std::optional<double> lookAt;
  std::weak_ptr<platform::Clock> lookClock;
  bool started = false;
  unsigned pokes = 0;    // tests: wakes the thread to look at a moved fake clock
  bool writing = false;  // a trailing write or a look, and what it reports, is under way
  bool closed = false;   // the process is ending: nothing more is written
};
// Never destroyed: the thread still waits on it when the process ends, and
// destroying a condition variable that has a waiter blocks.
Trail& T() {
  static Trail* trail = new Trail();
  return *trail;
}

// Tests: runs on the background thread between a write and its words.
std::mutex g_hookMu;
std::function<void()>& g_afterBackgroundWrite = *new std::function<void()>;

void StartTrailLocked(Trail& t);

// The monotonic time on `then`, or nothing when the process clock is another
// one by now (a test swapped it). The clock is held counted while it is read:
// the test that installed it may drop it at any moment.
std::optional<double> NowOn(const std::weak_ptr<platform::Clock>& then) {
  const std::shared_ptr<platform::Clock> now = platform::ShareClock();
  if (now.owner_before(then) || then.owner_before(now)) return std::nullopt;
  return now->MonotonicSeconds();
}

std::optional<textfileio::FileError> SaveLocked();

// Standard error hears of a write the background thread could not make,
// once a run: nobody waits for that write to report to, and a disk that
// stays full fails every write.
void SayBackgroundFailureOnce(const std::string& what, bool namesTheSaveFile) {
  if (g_trailingFailureSaid.exchange(true)) return;
  const std::string line = namesTheSaveFile ? what : textfileio::SAVE_PATH().string() + ": " + what;
  std::fprintf(stderr, "Savefile write failed: %s\n", line.c_str());
  std::fflush(stderr);
}

// The background thread's write: the held-back request, made now. Takes
// the store lock; false when the process is ending.
bool BackgroundWrite(Trail& t) {
  std::optional<textfileio::FileError> failure;
  try {
    std::lock_guard<std::mutex> store(g_storeMu);
    bool pending = false;
    {
      std::lock_guard<std::mutex> closing(t.mu);
      if (t.closed) return false;
      // Taken back while this thread waited for the store: a full save
      // wrote it all, or a test is removing the data folder.
      pending = t.due.has_value();
      t.due.reset();
    }
    if (pending) failure = SaveLocked();
  } catch (const std::exception& e) {
    // Not the file (memory, say): the next request or the final save
    // tries again.
    SayBackgroundFailureOnce(e.what(), false);
  }
  {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(g_hookMu);
      hook = g_afterBackgroundWrite;
    }
    if (hook) hook();
  }
  if (failure)
    SayBackgroundFailureOnce(failure->what(), failure->path() == textfileio::SAVE_PATH());
  if (failurewords::Due()) SayFailureWords();
  return true;
}

// The trailing writer's thread body.
void TrailingWriterLoop() {
  Trail& t = T();
  std::unique_lock<std::mutex> lock(t.mu);
  while (true) {
    if (!t.due && !t.lookAt) {
      t.cv.wait(lock);
      continue;
    }
    // A time read from another clock means nothing on this one: drop it.
    std::optional<double> dueLeft, lookLeft;
    if (t.due) {
      if (const std::optional<double> now = NowOn(t.clock))
        dueLeft = *t.due - *now;
      else
        t.due.reset();
    }
    if (t.lookAt) {
      if (const std::optional<double> now = NowOn(t.lookClock))
        lookLeft = *t.lookAt - *now;
      else
        t.lookAt.reset();
    }
    if (lookLeft && *lookLeft <= 0) {
      if (t.closed) return;
      t.lookAt.reset();
      t.writing = true;
      lock.unlock();
      SayFailureWords();  // without the store lock, as every report
      lock.lock();
      t.writing = false;
      t.cv.notify_all();
      continue;
    }
    if (!dueLeft || *dueLeft > 0) {
      if (!dueLeft && !lookLeft) continue;
      // What is left on the process clock, waited in real time: exact on the
      // real clock; a test's fake clock is looked at again after that long,
      // so this thread never counts among the sleepers tests step by.
      const double left = std::min(dueLeft.value_or(1.0), lookLeft.value_or(1.0));
      const std::optional<double> due = t.due, look = t.lookAt;
      const unsigned pokes = t.pokes;
      t.cv.wait_for(
          lock, std::chrono::duration<double>(std::min(left, 1.0)),
          [&t, due, look, pokes] { return t.due != due || t.lookAt != look || t.pokes != pokes; });
      continue;
    }
    t.writing = true;
    lock.unlock();
    const bool goOn = BackgroundWrite(t);
    lock.lock();
    t.writing = false;
    t.cv.notify_all();
    if (!goOn) return;
  }
}

// Starts the trailing writer's thread unless it runs. Caller holds t.mu.
void StartTrailLocked(Trail& t) {
  if (t.started) return;
  t.started = true;
  // A process that ends normally (tests; the app itself ends by _exit)
  // writes no more once this handler ran: the writer must be out of the
  // store by then and never enter it again.
  std::atexit([] {
    std::lock_guard<std::mutex> store(g_storeMu);
    std::lock_guard<std::mutex> closing(T().mu);
    T().closed = true;
  });
  platform::BackgroundThread(TrailingWriterLoop).Start();
}

void LookAgainAt(double at) {
  Trail& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  if (t.closed) return;
  // An earlier look on this clock stays: it may be another file's.
  const std::shared_ptr<platform::Clock> clock = platform::ShareClock();
  const bool sameClock = !clock.owner_before(t.lookClock) && !t.lookClock.owner_before(clock);
  if (t.lookAt && sameClock && *t.lookAt <= at) return;
  t.lookAt = at;
  t.lookClock = clock;
  StartTrailLocked(t);
  t.cv.notify_all();
}

// Has the background thread make the request again at `due`, or nothing
// when nothing is held back. Caller holds the store lock.
void ArmTrailing(std::optional<double> due) {
  Trail& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  // A request that wrote, or found the file current, leaves nothing pending.
  if (!due) {
    t.due.reset();
    return;
  }
  // Armed for that moment already: requests in one window (or while a
  // failing save waits for its next try) cost no wake-up of the thread.
  if (t.due == due && t.started) return;
  t.due = due;
  t.clock = platform::ShareClock();
  StartTrailLocked(t);
  t.cv.notify_all();
}

// One pass of the save request: the save throttle or, while a save is
// owed, a try every kRetrySeconds; arms the background thread for what is
// held back. Gives the failure of a write it tried (noted already). Caller
// holds the store lock.
std::optional<textfileio::FileError> SaveLocked() {
  if (g_finalSaveMade) return std::nullopt;
  if (!g_throttleHooked) {
    g_throttleHooked = true;
    // A test that moves the data folder starts from a throttle that has
    // written nothing there, and owes that folder nothing.
    textfileio::SetAppPathMovedHook([] {
      std::lock_guard<std::mutex> store(g_storeMu);
      g_throttle.Reset();
      g_saveOwed = false;
    });
  }
  // Made once: every store change passes here, most of them in O(1).
  static const std::function<Value()>& snapshot =
      *new std::function<Value()>([] { return QUENBYAPPDATA.getData(); });
  static const std::function<void(Value)>& write =
      *new std::function<void(Value)>([](Value content) { WriteAndNote(std::move(content)); });
  std::optional<double> due;
  std::optional<textfileio::FileError> failure;
  try {
    if (!g_saveOwed) {
      due = g_throttle.Request(QUENBYAPPDATA.version, snapshot, write);
    } else if (platform::GetClock().MonotonicSeconds() < g_nextSaveTry) {
      due = g_nextSaveTry;
    } else {
      // Written whatever the throttle remembers: the file lacks what the
      // failed write held, and only a write tells that writing works again.
      g_throttle.Reset();
      due = g_throttle.Request(QUENBYAPPDATA.version, snapshot, write);
    }
  } catch (const textfileio::FileError& e) {
    g_nextSaveTry = platform::GetClock().MonotonicSeconds() + kRetrySeconds;
    due = g_nextSaveTry;
    failure = e;
  }
  ArmTrailing(due);
  return failure;
}

// The save request: caller holds the store lock. A file that cannot be
// written (read-only or full disk) costs no change: the store keeps it, the
// failure is said, and the save is tried again until it works.
void RequestSave() {
  ++g_saveRequests;
  if (QUENBYAPPDATA.version != g_writtenVersion && !g_changedSinceWall)
    g_changedSinceWall = platform::GetClock().WallSeconds();
  SaveLocked();
}

// The store was loaded: what it holds is what the file gave (or all the
// run starts from), no change of this run. Caller holds the store lock.
void LoadedLocked() {
  g_writtenVersion = QUENBYAPPDATA.version;
  g_changedSinceWall.reset();
}

quenbyNameSpace& EnsureNameSpace(const std::string& ns) {
  if (QUENBYAPPDATA.addNameSpace(ns)) ++QUENBYAPPDATA.version;
  return *QUENBYAPPDATA.getNameSpace(ns);
}

void TextLogLevel(const std::vector<Value>& logtexts, std::string_view level) {
  if (std::optional<double> next = failurewords::LogBatch(logtexts, level)) LookAgainAt(*next);
}

}  // namespace

// ---- quenbyNameSpace ------------------------------------------------------------

bool quenbyNameSpace::isExistKey(const std::string& key) const {
  const Value* v = quenby_keyvalue.find(key);
  return !(v == nullptr || (v->is_string() && v->get_ref<const std::string&>() == kSentinel));
}

bool quenbyNameSpace::addValue(const std::string& key, Value value) {
  if (isExistKey(key)) return false;
  quenby_keyvalue.set(key, std::move(value));
  return true;
}

bool quenbyNameSpace::setValue(const std::string& key, Value value) {
  quenby_keyvalue.set(key, std::move(value));
  return true;
}

Value quenbyNameSpace::getValue(const std::string& key) const {
  const Value* v = quenby_keyvalue.find(key);
  return v ? *v : Value(nullptr);
}

bool quenbyNameSpace::deleteValue(const std::string& key) {
  if (isExistKey(key)) quenby_keyvalue.erase(key);
  return true;
}

Value quenbyNameSpace::toObject() const {
  Value obj = Value::object();
  auto& members = obj.get_ref<Value::object_t&>();
  members.reserve(quenby_keyvalue.size());
  // Keys are unique here, so append directly instead of the map's linear
  // key search per insert.
  for (const auto& [k, v] : quenby_keyvalue) members.emplace_back(k, v);
  return obj;
}

// ---- quenbyData -------------------------------------------------------------------

bool quenbyData::isExistNemespace(const std::string& ns) const {
  return quenbydata.find(ns) != nullptr;
}

bool quenbyData::addNameSpace(const std::string& ns) {
  if (isExistNemespace(ns)) return false;
  quenbydata.set(ns, quenbyNameSpace{});
  return true;
}

quenbyNameSpace* quenbyData::getNameSpace(const std::string& ns) { return quenbydata.find(ns); }

bool quenbyData::deleteNameSpace(const std::string& ns) {
  if (quenbydata.erase(ns)) ++version;
  return true;
}

void quenbyData::setData(const Value& data) {
  if (!data.is_object()) throw std::invalid_argument("store data is not an object");
  for (const auto& [name, members] : data.items())
    if (!members.is_object())
      throw std::invalid_argument("namespace " + name + " is not an object");
  for (const auto& [name, members] : data.items()) {
    quenbyNameSpace ns;
    for (const auto& [k, v] : members.items()) ns.quenby_keyvalue.set(k, v);
    quenbydata.set(name, std::move(ns));
  }
  ++version;
}

Value quenbyData::getData() const {
  Value obj = Value::object();
  auto& members = obj.get_ref<Value::object_t&>();
  members.reserve(quenbydata.size());
  for (const auto& [name, ns] : quenbydata) members.emplace_back(name, ns.toObject());
  return obj;
}

// ---- store functions -----------------------------------------------------------------

bool AddValue(const std::string& ns, const std::string& key, Value value) {
  CheckStorable(value);
  ReportAfterUnlock report;
  std::lock_guard<std::mutex> lock(g_storeMu);
  bool stored = EnsureNameSpace(ns).addValue(key, std::move(value));
  if (stored) ++QUENBYAPPDATA.version;
  RequestSave();
  return stored;
}

bool SetValue(const std::string& ns, const std::string& key, Value value) {
  CheckStorable(value);
  ReportAfterUnlock report;
  std::lock_guard<std::mutex> lock(g_storeMu);
  quenbyNameSpace& space = EnsureNameSpace(ns);
  const Value* cur = space.quenby_keyvalue.find(key);
  if (!cur || !StrictEqual(*cur, value)) {
    space.setValue(key, std::move(value));
    ++QUENBYAPPDATA.version;
  }
  RequestSave();
  return true;
}

Value GetValue(const std::string& ns, const std::string& key, Value def) {
  std::lock_guard<std::mutex> lock(g_storeMu);
  quenbyNameSpace* space = QUENBYAPPDATA.getNameSpace(ns);
  if (!space) return def;
  const Value* v = space->quenby_keyvalue.find(key);
  return v ? *v : def;
}

Value GetValueAsWriteDefault(const std::string& ns, const std::string& key, Value defalutvalue) {
  CheckStorable(defalutvalue);
  ReportAfterUnlock report;
  std::lock_guard<std::mutex> lock(g_storeMu);
  quenbyNameSpace& space = EnsureNameSpace(ns);
  Value result = space.getValue(key);
  if (result.is_null()) {
    bool changed = !(defalutvalue.is_null() && space.quenby_keyvalue.find(key));
    space.setValue(key, defalutvalue);
    if (changed) ++QUENBYAPPDATA.version;
    result = std::move(defalutvalue);
  }
  RequestSave();
  return result;
}

bool DeleteValue(const std::string& ns, const std::string& key) {
  ReportAfterUnlock report;
  std::lock_guard<std::mutex> lock(g_storeMu);
  quenbyNameSpace* space = QUENBYAPPDATA.getNameSpace(ns);
  if (!space) return true;
  if (space->isExistKey(key)) {
    space->deleteValue(key);
    ++QUENBYAPPDATA.version;
  }
  RequestSave();
  return true;
}

bool DeleteNameSpace(const std::string& ns) {
  ReportAfterUnlock report;
  std::lock_guard<std::mutex> lock(g_storeMu);
  QUENBYAPPDATA.deleteNameSpace(ns);
  RequestSave();
  return true;
}

// ---- store life -----------------------------------------------------------------------

void SetErrorLog(ErrorLogFn fn) { failurewords::SetErrorLog(std::move(fn)); }
void SetInfoLog(ErrorLogFn fn) { failurewords::SetInfoLog(std::move(fn)); }

void LoadAppData() {
  console::PrintLine("LoadAppData");
  textfileio::RemoveStaleSaveTemps();
  auto loadEmpty = [] {
    std::lock_guard<std::mutex> lock(g_storeMu);
    QUENBYAPPDATA.setData(Value::object());
    LoadedLocked();
  };
  using Damage = failurewords::Damage;
  // One copy of the file as it was, whatever needs it first: a file read
  // any way but as clean UTF-8 that then proves damaged too is copied once.
  std::optional<std::optional<std::filesystem::path>> copy;
  std::string copyError;
  auto keepCopy = [&]() -> const std::optional<std::filesystem::path>& {
    if (!copy) copy = textfileio::BackupSaveFile(&copyError);
    return *copy;
  };
  auto keepBackup = [&](Damage damage) {
    const std::optional<std::filesystem::path>& where = keepCopy();
    if (where)
      TextLogError({"SaveData has abnormality", "Damaged savefile kept as " + where->string()});
    else
      TextLogError(
          {"SaveData has abnormality", "Damaged savefile could not be kept: " + copyError});
    failurewords::SayDamagedSaveFile(damage, where, copyError);
  };

  std::string text;
  bool haveText = false;
  textfileio::SaveFileReading reading;
  try {
    text = textfileio::ReadAppSaveData(&reading);
    haveText = true;
  } catch (const std::exception& e) {
    std::error_code ec;
    // A file that is there but cannot be read is kept before a save replaces
    // it, and the log says what the console says of it.
    if (std::filesystem::symlink_status(textfileio::SAVE_PATH(), ec).type() !=
        std::filesystem::file_type::not_found) {
      TextLogError(
          {"SaveData has abnormality", std::string("Savefile cannot be read: ") + e.what()});
      console::PrintLine(e.what());
      keepBackup(Damage::kUnreadable);
    } else {
      TextLogError({"SaveData has abnormality", "Savefile not found."});
    }
    loadEmpty();
  }

  if (haveText) {
    if (!reading.encoding.empty()) {
      // The text read is not the file's bytes: they are kept before the
      // first save writes over them, so a wrong guess loses nothing.
      const bool damaged = reading.replaced != 0;
      const std::string how = damaged
                                  ? "Savefile is UTF-8 with " + std::to_string(reading.replaced) +
                                        " bad byte sequence(s); read as UTF-8 with U+FFFD for each"
                                  : "Savefile is not UTF-8; read as " + reading.encoding;
      const std::optional<std::filesystem::path>& where = keepCopy();
      const std::string kept = where ? "Original savefile kept as " + where->string()
                                     : "Original savefile could not be kept: " + copyError;
      console::PrintLine(how);
      console::PrintLine(kept);
      if (damaged)
        TextLogError({"SaveData has abnormality", how, kept});
      else
        TextLogWarn({how, kept});
    }
    bool loaded = false;
    try {
      Value data = savejson::ParseObject(text);
      std::vector<std::string> dropped;
      Value kept = Value::object();
      auto& keptMembers = kept.get_ref<Value::object_t&>();
      for (auto& [name, members] : data.get_ref<Value::object_t&>()) {
        if (members.is_object())
          keptMembers.emplace_back(name, std::move(members));
        else
          dropped.push_back(name);
      }
      std::vector<tokenprotect::Unreadable> unreadable;
      tokenprotect::UnprotectTokens(kept, &unreadable);
      for (const auto& u : unreadable)
        console::PrintLine("Access token cannot be unprotected, loaded as null: " + u.where);
      {
        std::lock_guard<std::mutex> lock(g_storeMu);
        QUENBYAPPDATA.setData(kept);
        LoadedLocked();
      }
      loaded = true;
      failurewords::SayUnreadableTokens(unreadable);
      if (!dropped.empty()) {
        std::vector<Value> lines{"SaveData has abnormality"};
        for (const auto& name : dropped)
          lines.push_back("Namespace dropped (not an object): " +
                          tokenprotect::RedactTokensForLog(name));
        TextLogError(lines);
        keepBackup(Damage::kPartlyDamaged);
      }
    } catch (const std::exception& e) {
      if (!loaded) {
        console::PrintLine(std::string("Savefile damaged: ") + e.what());
        std::vector<Value> dump{"SaveData has abnormality", "Fallback Empty Data",
                                "========== abnormality data dump =========="};
        for (std::string& line : tokenprotect::DumpForLog(text)) dump.emplace_back(std::move(line));
        dump.emplace_back("");
        TextLogError(dump);
        keepBackup(Damage::kDamaged);
        loadEmpty();
      } else {
        throw;
      }
    }
  }

  TextLog({"Load Data"});
  std::vector<std::string> deleted = textfileio::RotationLogFile();
  if (!deleted.empty()) {
    TextLog({"Delete old Logfile"});
    TextLog(std::vector<Value>(deleted.begin(), deleted.end()));
  }
}

void Shutdown() {
  std::optional<textfileio::FileError> saveFailure;
  std::optional<failurewords::FinalSaveFailed> lost;
  {
    std::lock_guard<std::mutex> lock(g_storeMu);
    // Made or failed, this is the last save of the run: one that starts
    // after it could be cut off by the exit.
    g_finalSaveMade = true;
    try {
      WriteAndNote(QUENBYAPPDATA.getData());
    } catch (const textfileio::FileError& e) {
      saveFailure = e;
      lost = failurewords::FinalSaveFailed{g_changedSinceWall};
    }
    // Nothing is written after this: a pending trailing write is dropped.
    std::lock_guard<std::mutex> trail(T().mu);
    T().due.reset();
  }
  // Nothing can be said later: what the quiet time holds back is said now,
  // and the final save's own outcome is the last word on the save file:
  // when it failed, what the ended run left out of the file.
  failurewords::SayNow(lost);
  // The log's last lines are written even when the save failed: they are
  // what explains that failure.
  std::optional<textfileio::FileError> logFailure;
  try {
    failurewords::WriteLogNow();
  } catch (const textfileio::FileError& e) {
    logFailure = e;
  }
  if (saveFailure || logFailure) throw ShutdownError(saveFailure, logFailure);
  console::PrintLine("Textfile Write ok");
}

// ---- file-log lines -------------------------------------------------------------------

void TextLog(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Log"); }
void TextLogWarn(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Warn"); }
void TextLogError(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Error"); }

// ---- test hooks -------------------------------------------------------------------------

void ResetStoreForTesting() {
  g_trailingFailureSaid = false;
  failurewords::ResetForTesting();
  std::lock_guard<std::mutex> lock(g_storeMu);
  g_finalSaveMade = false;
  g_saveOwed = false;
  g_nextSaveTry = 0;
  g_changedSinceWall.reset();
  {
    std::lock_guard<std::mutex> trail(T().mu);
    T().due.reset();
  }
  // The change count never goes back: the throttle caches by it.
  uint64_t version = QUENBYAPPDATA.version;
  QUENBYAPPDATA = quenbyData{};
  QUENBYAPPDATA.version = version + 1;
  g_writtenVersion = QUENBYAPPDATA.version;
  g_saveRequests = 0;
}

void SettleTrailingWriteForTesting() {
  Trail& t = T();
  {
    std::lock_guard<std::mutex> store(g_storeMu);
    std::lock_guard<std::mutex> trail(t.mu);
    t.due.reset();
    t.lookAt.reset();
  }
  std::unique_lock<std::mutex> trail(t.mu);
  t.cv.wait(trail, [&t] { return !t.writing; });
}

void SetAfterBackgroundWriteHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_afterBackgroundWrite = std::move(hook);
}

void CatchUpBackgroundForTesting() {
  Trail& t = T();
  std::unique_lock<std::mutex> lock(t.mu);
  auto dueNow = [](const std::optional<double>& at, const std::weak_ptr<platform::Clock>& clock) {
    if (!at) return false;
    const std::optional<double> now = NowOn(clock);
    return now && *at <= *now;
  };
  ++t.pokes;
  t.cv.notify_all();
  t.cv.wait(lock, [&] {
    return !t.writing && !dueNow(t.due, t.clock) && !dueNow(t.lookAt, t.lookClock);
  });
}

Value SnapshotForTesting() {
  std::lock_guard<std::mutex> lock(g_storeMu);
  return QUENBYAPPDATA.getData();
}

uint64_t SaveRequestCountForTesting() {
  std::lock_guard<std::mutex> lock(g_storeMu);
  return g_saveRequests;
}

}  // namespace quenby::savemanager
