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

std::mutex g_errorLogMu;
ErrorLogFn& g_errorLog = *new ErrorLogFn;

// Posts an error entry to the in-app log when one is installed. Never
// throws; never called with a lock of ours held.
void PostError(const std::vector<Value>& texts) noexcept {
  try {
    ErrorLogFn log;
    {
      std::lock_guard<std::mutex> lock(g_errorLogMu);
      log = g_errorLog;
    }
    if (log) log(texts);
  } catch (...) {
  }
}

// What a failure entry of the log panel says first. Its rows do not wrap,
// and the panel of the default window shows some 90 characters of text: the
// reason goes on the line that says what failed when both fit in fewer than
// this, else on a line of its own; a file it names goes on a line of its own.
constexpr size_t kPanelLineChars = 80;

std::vector<Value> FailureHead(const char* tag, const std::string& head, const std::string& reason,
                               const std::filesystem::path& file) {
  std::vector<Value> lines{tag};
  if (head.size() + 2 + reason.size() <= kPanelLineChars) {
    lines.emplace_back(head + ": " + reason);
  } else {
    lines.emplace_back(head + ":");
    lines.emplace_back(reason);
  }
  if (!file.empty()) lines.emplace_back(file.string());
  return lines;
}

// A file the app cannot write: the first failure of a run is kept to be
// said once, after the lock that saw it is released; the run goes on.
class WriteFailure {
 public:
  void Note(const textfileio::FileError& e, bool alreadySaidOnConsole = false) {
    std::lock_guard<std::mutex> lock(mu_);
    if (noted_) return;
    noted_ = true;
    what_ = Said{e.what(), e.reason().empty() ? e.what() : e.reason(), e.path()};
    console_ = !alreadySaidOnConsole;
    pending_.store(true, std::memory_order_release);
  }
  struct Said {
    std::string what;    // the whole text, for the console
    std::string reason;  // the system's reason (the whole text when there is none)
    std::filesystem::path file;
  };
  // The failure to say, once; cheap when there is none.
  std::optional<Said> Take(bool* console) {
    if (!pending_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    if (!what_) return std::nullopt;
    pending_.store(false, std::memory_order_relaxed);
    *console = console_;
    return std::exchange(what_, std::nullopt);
  }
  void ResetForTesting() {
    std::lock_guard<std::mutex> lock(mu_);
    noted_ = false;
    what_.reset();
    pending_.store(false);
  }

 private:
  std::atomic<bool> pending_{false};
  std::mutex mu_;
  bool noted_ = false;
  bool console_ = true;
  std::optional<Said> what_;
};
WriteFailure& g_saveFailure = *new WriteFailure;
WriteFailure& g_logFailure = *new WriteFailure;

// Every store change passes here: nothing is built unless there is
// something to say. The console line keeps its one-line form; the panel's
// entry gives the reason first and the file on a line of its own.
void SayWriteFailure(WriteFailure& failure, const char* tag, const char* head,
                     const char* consequence) {
  bool console = true;
  std::optional<WriteFailure::Said> said = failure.Take(&console);
  if (!said) return;
  if (console) console::PrintLine(std::string(head) + ": " + said->what);
  std::vector<Value> lines = FailureHead(tag, head, said->reason, said->file);
  lines.emplace_back(consequence);
  PostError(lines);
}

// The trailing writer's standard-error line about a failed write is said.
std::atomic<bool> g_trailingFailureSaid{false};

// Set after every save write that ran or failed, once what it has to say
// is noted: the store functions look at this one flag on their way out and
// at nothing else while all is well.
std::atomic<bool> g_reportDue{false};

// Says, once a run, that access tokens are left out of the save file, and
// that the save file or the log file cannot be written. Runs after the
// store lock is released (the store lock is never held while logging) and
// never throws: it runs in destructors.
void ReportPendingFailures() noexcept {
  g_reportDue.store(false, std::memory_order_relaxed);
  try {
    SayWriteFailure(g_saveFailure, "SaveFileError", "Savefile cannot be written",
                    "Changes stay in the app and are saved when writing works again.");
    std::optional<tokenprotect::Reason> why = tokenprotect::TakeUnreportedFailure();
    if (!why) return;
    console::PrintLine("Access tokens cannot be kept after exit: " + why->why);
    std::vector<Value> lines = FailureHead(
        "TokenSaveError", "Access tokens cannot be kept after exit", why->brief, why->file);
    lines.emplace_back("Tokens already in the save file stay there as they were.");
    lines.emplace_back("A new token works until the app closes and is saved as null.");
    PostError(lines);
  } catch (...) {
  }
}

// Declared before the store lock's guard, so it reports after the unlock.
struct ReportAfterUnlock {
  ReportAfterUnlock() = default;
  ReportAfterUnlock(const ReportAfterUnlock&) = delete;
  ReportAfterUnlock& operator=(const ReportAfterUnlock&) = delete;
  ~ReportAfterUnlock() {
    if (g_reportDue.load(std::memory_order_acquire)) ReportPendingFailures();
  }
};

// The trailing write. A request that the throttle held back for its 0.1 s
// window is made once more by this thread when the window ends, so a change
// reaches the file without waiting for some later request. The thread
// starts with the first held-back request and sleeps while none is pending.
struct Trail {
  std::mutex mu;  // taken inside the store lock, never around it
  std::condition_variable cv;
  std::optional<double> due;  // monotonic seconds; the newest window's end
  // The clock `due` was read from. Known by identity only: it keeps no
  // test's clock alive, and a clock freed meanwhile never passes for a new
  // one that happens to get its address.
  std::weak_ptr<platform::Clock> clock;
  bool started = false;
  bool writing = false;  // a trailing write, and what it reports, is under way
  bool closed = false;   // the process is ending: nothing more is written
};
// Never destroyed: the thread still waits on it when the process ends, and
// destroying a condition variable that has a waiter blocks.
Trail& T() {
  static Trail* trail = new Trail();
  return *trail;
}

void SaveAndArmTrailing();

// The monotonic time on `then`, or nothing when the process clock is another
// one by now (a test swapped it). The clock is held counted while it is read:
// the test that installed it may drop it at any moment.
std::optional<double> NowOn(const std::weak_ptr<platform::Clock>& then) {
  const std::shared_ptr<platform::Clock> now = platform::ShareClock();
  if (now.owner_before(then) || then.owner_before(now)) return std::nullopt;
  return now->MonotonicSeconds();
}

// The trailing writer's thread body.
void TrailingWriterLoop() {
  Trail& t = T();
  std::unique_lock<std::mutex> lock(t.mu);
  while (true) {
    if (!t.due) {
      t.cv.wait(lock);
      continue;
    }
    // A time read from another clock means nothing on this one: drop it.
    const std::optional<double> now = NowOn(t.clock);
    if (!now) {
      t.due.reset();
      continue;
    }
    const double due = *t.due;
    const double left = due - *now;
    if (left > 0) {
      // What is left on the process clock, waited in real time: exact on the
      // real clock; a test's fake clock is looked at again after that long,
      // so this thread never counts among the sleepers tests step by.
      t.cv.wait_for(lock, std::chrono::duration<double>(std::min(left, 1.0)),
                    [&t, due] { return !t.due || *t.due != due; });
      continue;
    }
    t.writing = true;
    lock.unlock();
    try {
      ReportAfterUnlock report;
      std::lock_guard<std::mutex> store(g_storeMu);
      bool pending = false;
      {
        std::lock_guard<std::mutex> closing(t.mu);
        if (t.closed) {
          t.writing = false;
          return;
        }
        // Taken back while this thread waited for the store: a full save
        // wrote it all, or a test is removing the data folder.
        pending = t.due.has_value();
        t.due.reset();
      }
      if (pending) SaveAndArmTrailing();
    } catch (const std::exception& e) {
      // Nobody waits for this write to report to; the next request or the
      // final save tries again. Said once a run, like the console line and
      // the panel entry: a disk that stays full fails every write.
      const auto* fe = dynamic_cast<const textfileio::FileError*>(&e);
      if (!g_trailingFailureSaid.exchange(true)) {
        const std::string save = textfileio::SAVE_PATH().string();
        const std::string what = fe && fe->path() == textfileio::SAVE_PATH()
                                     ? std::string(e.what())
                                     : save + ": " + e.what();
        std::fprintf(stderr, "Savefile write failed: %s\n", what.c_str());
        std::fflush(stderr);
      }
      if (fe) {
        g_saveFailure.Note(*fe);
        ReportPendingFailures();
      }
    }
    lock.lock();
    t.writing = false;
    t.cv.notify_all();
  }
}

// One pass of the save throttle, arming the trailing writer when it held
// the request back. Caller holds the store lock.
void SaveAndArmTrailing() {
  if (!g_throttleHooked) {
    g_throttleHooked = true;
    // A test that moves the data folder starts from a throttle that has
    // written nothing there.
    textfileio::SetAppPathMovedHook([] {
      std::lock_guard<std::mutex> store(g_storeMu);
      g_throttle.Reset();
    });
  }
  // Made once: every store change passes here, most of them in O(1).
  static const std::function<Value()>& snapshot =
      *new std::function<Value()>([] { return QUENBYAPPDATA.getData(); });
  static const std::function<void(Value)>& write =
      *new std::function<void(Value)>([](Value content) {
        textfileio::WriteSaveFile(std::move(content));
        g_reportDue.store(true, std::memory_order_release);  // a token it could not protect
      });
  std::optional<double> due = g_throttle.Request(QUENBYAPPDATA.version, snapshot, write);
  Trail& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  // A request that wrote, or found the file current, leaves nothing pending.
  t.due = due;
  if (!due) return;
  t.clock = platform::ShareClock();
  if (!t.started) {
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
  t.cv.notify_all();
}

// The save request: caller holds the store lock. A file that cannot be
// written (read-only or full disk) costs no change: the store keeps it, the
// failure is said once, and the next request and the final save try again.
void RequestSave() {
  ++g_saveRequests;
  try {
    SaveAndArmTrailing();
  } catch (const textfileio::FileError& e) {
    g_saveFailure.Note(e);
    g_reportDue.store(true, std::memory_order_release);
  }
}

quenbyNameSpace& EnsureNameSpace(const std::string& ns) {
  if (QUENBYAPPDATA.addNameSpace(ns)) ++QUENBYAPPDATA.version;
  return *QUENBYAPPDATA.getNameSpace(ns);
}

void TextLogLevel(const std::vector<Value>& logtexts, std::string_view level) {
  std::vector<std::string> batch;
  batch.reserve(logtexts.size() + 1);
  batch.emplace_back("\n");
  for (const Value& item : logtexts) {
    if (!item.is_string()) continue;
    batch.push_back(FormatLogLine(LogTimestamp(platform::GetClock().WallSeconds()), level,
                                  item.get_ref<const std::string&>()));
  }
  try {
    textfileio::QueueLogFile(batch);
  } catch (const textfileio::FileError& e) {
    // The lines stay buffered for the next write that works; a FIFO in the
    // log's place was named on the console already.
    g_logFailure.Note(e, dynamic_cast<const textfileio::NotRegularFile*>(&e) != nullptr);
  }
  SayWriteFailure(g_logFailure, "LogFileError", "Log file cannot be written",
                  "Its lines are kept in the app (the newest 4 MiB) and written when writing "
                  "works again.");
}

// Says which access tokens of the save file could not be read, and why.
void ReportUnreadableTokens(const std::vector<tokenprotect::Unreadable>& unreadable) {
  // One report per reason, in the order first met.
  std::vector<const tokenprotect::Reason*> reasons;
  for (const auto& u : unreadable)
    if (std::none_of(reasons.begin(), reasons.end(),
                     [&](const tokenprotect::Reason* r) { return r->why == u.reason.why; }))
      reasons.push_back(&u.reason);
  for (const tokenprotect::Reason* reason : reasons) {
    console::PrintLine("Access tokens not read: " + reason->why +
                       ". The save file keeps them as they are until they are changed.");
    std::vector<Value> lines = FailureHead("TokenLoadError", "Access tokens could not be read",
                                           reason->brief, reason->file);
    for (const auto& u : unreadable)
      if (u.reason.why == reason->why) lines.push_back(u.where);
    lines.push_back("The save file keeps them as they are until they are changed.");
    PostError(lines);
  }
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

void SetErrorLog(ErrorLogFn fn) {
  std::lock_guard<std::mutex> lock(g_errorLogMu);
  g_errorLog = std::move(fn);
}

void LoadAppData() {
  console::PrintLine("LoadAppData");
  textfileio::RemoveStaleSaveTemps();
  auto loadEmpty = [] {
    std::lock_guard<std::mutex> lock(g_storeMu);
    QUENBYAPPDATA.setData(Value::object());
  };
  auto keepBackup = [] {
    std::string err;
    if (auto where = textfileio::BackupSaveFile(&err))
      TextLogError({"SaveData has abnormality", "Damaged savefile kept as " + where->string()});
    else
      TextLogError({"SaveData has abnormality", "Damaged savefile could not be kept: " + err});
  };

  std::string text;
  bool haveText = false;
  std::string decodedFrom;
  try {
    text = textfileio::ReadAppSaveData(&decodedFrom);
    haveText = true;
  } catch (const std::exception& e) {
    TextLogError({"SaveData has abnormality", "Savefile not found."});
    std::error_code ec;
    // A file that is there but cannot be read is kept before a save replaces it.
    if (std::filesystem::symlink_status(textfileio::SAVE_PATH(), ec).type() !=
        std::filesystem::file_type::not_found) {
      console::PrintLine(e.what());
      keepBackup();
    }
    loadEmpty();
  }

  if (haveText) {
    if (!decodedFrom.empty()) console::PrintLine("Savefile is not UTF-8; read as " + decodedFrom);
    bool loaded = false;
    try {
      Value data = savejson::Parse(text);
      if (!data.is_object()) throw std::invalid_argument("top level is not an object");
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
      }
      loaded = true;
      ReportUnreadableTokens(unreadable);
      if (!dropped.empty()) {
        std::vector<Value> lines{"SaveData has abnormality"};
        for (const auto& name : dropped)
          lines.push_back("Namespace dropped (not an object): " + name);
        TextLogError(lines);
        keepBackup();
      }
    } catch (const std::exception& e) {
      if (!loaded) {
        console::PrintLine(std::string("Savefile damaged: ") + e.what());
        TextLogError(
            {"SaveData has abnormality", "Fallback Empty Data",
             "========== abnormality data dump ==========", tokenprotect::RedactTokens(text), ""});
        keepBackup();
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
  try {
    ReportAfterUnlock report;
    std::lock_guard<std::mutex> lock(g_storeMu);
    textfileio::WriteSaveFile(QUENBYAPPDATA.getData());
    g_reportDue.store(true, std::memory_order_release);
    // Written in full: a pending trailing write has nothing left to add.
    std::lock_guard<std::mutex> trail(T().mu);
    T().due.reset();
  } catch (const textfileio::FileError& e) {
    throw ShutdownError(ShutdownError::File::kSaveFile, e);
  }
  try {
    textfileio::WriteLogFile();
  } catch (const textfileio::FileError& e) {
    throw ShutdownError(ShutdownError::File::kLogFile, e);
  }
  console::PrintLine("Textfile Write ok");
}

// ---- file-log lines -------------------------------------------------------------------

void TextLog(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Log"); }
void TextLogWarn(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Warn"); }
void TextLogError(const std::vector<Value>& logtexts) { TextLogLevel(logtexts, "Error"); }

// ---- test hooks -------------------------------------------------------------------------

void ResetStoreForTesting() {
  g_trailingFailureSaid = false;
  g_saveFailure.ResetForTesting();
  g_logFailure.ResetForTesting();
  std::lock_guard<std::mutex> lock(g_storeMu);
  {
    std::lock_guard<std::mutex> trail(T().mu);
    T().due.reset();
  }
  // The change count never goes back: the throttle caches by it.
  uint64_t version = QUENBYAPPDATA.version;
  QUENBYAPPDATA = quenbyData{};
  QUENBYAPPDATA.version = version + 1;
  g_saveRequests = 0;
}

void SettleTrailingWriteForTesting() {
  Trail& t = T();
  {
    std::lock_guard<std::mutex> store(g_storeMu);
    std::lock_guard<std::mutex> trail(t.mu);
    t.due.reset();
  }
  std::unique_lock<std::mutex> trail(t.mu);
  t.cv.wait(trail, [&t] { return !t.writing; });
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
