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
#include "core/file/failurespell.h"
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

std::mutex g_errorLogMu;  // guards both below
ErrorLogFn& g_errorLog = *new ErrorLogFn;
ErrorLogFn& g_infoLog = *new ErrorLogFn;

// Posts an entry to the in-app log when one is installed. Never throws;
// never called with a lock of ours held.
void Post(const ErrorLogFn& which, const std::vector<Value>& texts) noexcept {
  try {
    ErrorLogFn log;
    {
      std::lock_guard<std::mutex> lock(g_errorLogMu);
      log = which;
    }
    if (log) log(texts);
  } catch (...) {
  }
}
void PostError(const std::vector<Value>& texts) noexcept { Post(g_errorLog, texts); }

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

// What fails and works, for one file the app writes (or for the tokens it
// keeps in the save file), fed in as it happens, and what to say about it
// taken out after the lock that saw it is released: once per failing spell,
// again when the reason changes, and the spell's end (FailureSpell).
class WriteReports {
 public:
  struct Said {
    std::string what;    // the whole text, for the console
    std::string reason;  // the system's reason (the whole text when there is none)
    std::filesystem::path file;
    bool console = true;  // false: the console named it already
    bool lost = false;    // tokens: one that changed in this run is written as null
  };
  static Said FromError(const textfileio::FileError& e, bool alreadySaidOnConsole = false) {
    return Said{e.what(), e.reason().empty() ? e.what() : e.reason(), e.path(),
                !alreadySaidOnConsole};
  }
  void Failed(Said said) {
    std::lock_guard<std::mutex> lock(mu_);
    spell_.Failed(said.what + (said.lost ? "\n(lost)" : ""));
    newest_ = std::move(said);
    failing_.store(true, std::memory_order_relaxed);
    attention_.store(true, std::memory_order_release);
  }
  // Cheap while nothing failed: no lock and no clock.
  void Worked() {
    if (!failing_.load(std::memory_order_relaxed)) return;
    const double now = platform::GetClock().MonotonicSeconds();
    std::lock_guard<std::mutex> lock(mu_);
    spell_.Worked(now);
    failing_.store(false, std::memory_order_relaxed);
    attention_.store(true, std::memory_order_release);
  }
  bool NeedsLook() const { return attention_.load(std::memory_order_acquire); }
  // What to say now, if anything; for a failure, `said` gets the newest
  // one. `next` gets when to look again.
  textfileio::FailureSpell::Say Take(double now, Said* said, std::optional<double>* next) {
    std::lock_guard<std::mutex> lock(mu_);
    const textfileio::FailureSpell::Say say = spell_.Take(now);
    if (say != textfileio::FailureSpell::Say::kNothing) *said = newest_;
    *next = spell_.NextLook();
    // Nothing held back and nothing open that a write could end: quiet.
    if (!*next && !failing_.load(std::memory_order_relaxed))
      attention_.store(false, std::memory_order_relaxed);
    return say;
  }
  void ResetForTesting() {
    std::lock_guard<std::mutex> lock(mu_);
    spell_ = textfileio::FailureSpell{};
    newest_ = Said{};
    failing_.store(false);
    attention_.store(false);
  }

 private:
  std::mutex mu_;
  textfileio::FailureSpell spell_;
  Said newest_;
  std::atomic<bool> failing_{false};    // the newest write failed
  std::atomic<bool> attention_{false};  // something may be due or may end
};
WriteReports& g_saveReports = *new WriteReports;
WriteReports& g_logReports = *new WriteReports;
WriteReports& g_tokenReports = *new WriteReports;

// An entry for the log panel and, whenever the log file can be written,
// for the day's log file too, where the whole path stays readable after the
// panel has moved on.
void PostAndLog(const std::vector<Value>& lines, bool error) noexcept {
  Post(error ? g_errorLog : g_infoLog, lines);
  try {
    if (error)
      TextLogError(lines);
    else
      TextLog(lines);
  } catch (...) {
  }
}

using Say = textfileio::FailureSpell::Say;

// The words on one file the app writes.
struct FileWords {
  WriteReports& reports;
  const char* failureTag;
  const char* failureHead;  // also the console line's start
  const char* consequence;
  bool failureInLogFile;  // not for the log file itself: it cannot take it
  const char* endTag;
  const char* endHead;  // the console line's start
  const char* endText;
  const std::filesystem::path& (*file)();
};

const FileWords kSaveFileWords{g_saveReports,
                               "SaveFileError",
                               "Savefile cannot be written",
                               "Changes stay in the app and are saved when writing works again.",
                               true,
                               "SaveFileOk",
                               "Savefile can be written again",
                               "Savefile can be written again; changes are saved.",
                               textfileio::SAVE_PATH};
const FileWords kLogFileWords{g_logReports,
                              "LogFileError",
                              "Log file cannot be written",
                              "Its lines are kept in the app (the newest 4 MiB) and written when "
                              "writing works again.",
                              false,
                              "LogFileOk",
                              "Log file can be written again",
                              "Log file can be written again.",
                              textfileio::LOG_PATH};

// Says what the file has to say at `now`; gives when to look again.
std::optional<double> SayFile(const FileWords& w, double now) {
  WriteReports::Said said;
  std::optional<double> next;
  switch (w.reports.Take(now, &said, &next)) {
    case Say::kFailure: {
      if (said.console) console::PrintLine(std::string(w.failureHead) + ": " + said.what);
      std::vector<Value> lines = FailureHead(w.failureTag, w.failureHead, said.reason, said.file);
      lines.emplace_back(w.consequence);
      if (w.failureInLogFile)
        PostAndLog(lines, true);
      else
        PostError(lines);
      break;
    }
    case Say::kRecovery: {
      const std::string file = w.file().string();
      console::PrintLine(std::string(w.endHead) + ": " + file);
      PostAndLog({w.endTag, w.endText, file}, false);
      break;
    }
    case Say::kNothing: break;
  }
  return next;
}

// Feeds what the newest saves found about the tokens' protection.
void NoteTokenOutcome() {
  if (std::optional<tokenprotect::ProtectOutcome> outcome = tokenprotect::TakeProtectOutcome()) {
    if (const auto& why = outcome->failure)
      g_tokenReports.Failed({why->why, why->brief, why->file, true, outcome->lost});
    else
      g_tokenReports.Worked();
  }
}

std::optional<double> SayTokens(double now) {
  WriteReports::Said said;
  std::optional<double> next;
  switch (g_tokenReports.Take(now, &said, &next)) {
    case Say::kFailure: {
      // The headline says what happens to the tokens: while every one is
      // kept as the file held it, nothing is lost at exit.
      const char* head = said.lost ? "Access tokens cannot be kept after exit"
                                   : "Access tokens cannot be protected";
      console::PrintLine(std::string(head) + ": " + said.what);
      std::vector<Value> lines = FailureHead("TokenSaveError", head, said.reason, said.file);
      if (said.lost) {
        lines.emplace_back("Tokens already in the save file stay there as they were.");
      } else {
        lines.emplace_back("The save file keeps every token as it stands there;");
        lines.emplace_back("a plain token stays plain.");
      }
      lines.emplace_back("A new token works until the app closes and is saved as null.");
      PostAndLog(lines, true);
      break;
    }
    case Say::kRecovery:
      console::PrintLine("Access tokens can be protected again");
      PostAndLog({"TokenSaveOk", "Access tokens are protected in the save file again."}, false);
      break;
    case Say::kNothing: break;
  }
  return next;
}

// The trailing writer's standard-error line about a failed write is said.
std::atomic<bool> g_trailingFailureSaid{false};

// Set after every save write that ran or failed, once what it has to say
// is noted: the store functions look at this one flag on their way out and
// at nothing else while all is well.
std::atomic<bool> g_reportDue{false};

// Asks the store's background thread to look again at `at` (monotonic
// seconds) for what the quiet time held back. Defined with that thread.
void LookAgainAt(double at);

// Says what the save file, the log file and the tokens' protection have to
// say now, and has the background thread look again when something is held
// back. Runs after the store lock is released (the store lock is never
// held while logging) and never throws: it runs in destructors.
void ReportPendingFailures() noexcept {
  g_reportDue.store(false, std::memory_order_relaxed);
  try {
    NoteTokenOutcome();
    const bool save = g_saveReports.NeedsLook(), log = g_logReports.NeedsLook(),
               tokens = g_tokenReports.NeedsLook();
    if (!save && !log && !tokens) return;  // all is well: the usual case, no clock read
    const double now = platform::GetClock().MonotonicSeconds();
    std::optional<double> next;
    for (std::optional<double> at :
         {save ? SayFile(kSaveFileWords, now) : std::nullopt,
          log ? SayFile(kLogFileWords, now) : std::nullopt, tokens ? SayTokens(now) : std::nullopt})
      if (at && (!next || *at < *next)) next = at;
    if (next) LookAgainAt(*next);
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
  // When to look again at what the failure reports held back (monotonic
  // seconds), and the clock it was read from, as for `due`.
  std::optional<double> lookAt;
  std::weak_ptr<platform::Clock> lookClock;
  bool started = false;
  bool writing = false;  // a trailing write or a look, and what it reports, is under way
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
      ReportPendingFailures();  // without the store lock, as every report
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
      t.cv.wait_for(lock, std::chrono::duration<double>(std::min(left, 1.0)),
                    [&t, due, look] { return t.due != due || t.lookAt != look; });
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
      // final save tries again. Said once a run on standard error: a disk
      // that stays full fails every write.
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
        g_saveReports.Failed(WriteReports::FromError(*fe));
        ReportPendingFailures();
      }
    }
    lock.lock();
    t.writing = false;
    t.cv.notify_all();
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
  t.lookAt = at;
  t.lookClock = platform::ShareClock();
  StartTrailLocked(t);
  t.cv.notify_all();
}

// The final save was made: the process is ending, and a save that starts
// now could be cut off midway, leaving its temporary file. Later changes
// stay in memory. Guarded by the store lock.
bool g_finalSaveMade = false;

// One pass of the save throttle, arming the trailing writer when it held
// the request back. Caller holds the store lock.
void SaveAndArmTrailing() {
  if (g_finalSaveMade) return;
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
        g_saveReports.Worked();
        g_reportDue.store(true, std::memory_order_release);  // a token it could not protect
      });
  std::optional<double> due = g_throttle.Request(QUENBYAPPDATA.version, snapshot, write);
  Trail& t = T();
  std::lock_guard<std::mutex> lock(t.mu);
  // A request that wrote, or found the file current, leaves nothing pending.
  t.due = due;
  if (!due) return;
  t.clock = platform::ShareClock();
  StartTrailLocked(t);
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
    g_saveReports.Failed(WriteReports::FromError(e));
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
    if (textfileio::QueueLogFile(batch)) g_logReports.Worked();
  } catch (const textfileio::FileError& e) {
    // The lines stay buffered for the next write that works; a FIFO in the
    // log's place was named on the console already.
    g_logReports.Failed(
        WriteReports::FromError(e, dynamic_cast<const textfileio::NotRegularFile*>(&e) != nullptr));
  }
  if (g_logReports.NeedsLook()) {
    if (std::optional<double> next =
            SayFile(kLogFileWords, platform::GetClock().MonotonicSeconds()))
      LookAgainAt(*next);
  }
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
    PostAndLog(lines, true);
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

void SetInfoLog(ErrorLogFn fn) {
  std::lock_guard<std::mutex> lock(g_errorLogMu);
  g_infoLog = std::move(fn);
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
        std::vector<Value> dump{"SaveData has abnormality", "Fallback Empty Data",
                                "========== abnormality data dump =========="};
        for (std::string& line : tokenprotect::DumpForLog(text)) dump.emplace_back(std::move(line));
        dump.emplace_back("");
        TextLogError(dump);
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
    // Made or failed, this is the last save of the run: one that starts
    // after it could be cut off by the exit.
    g_finalSaveMade = true;
    textfileio::WriteSaveFile(QUENBYAPPDATA.getData());
    g_saveReports.Worked();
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
  g_saveReports.ResetForTesting();
  g_logReports.ResetForTesting();
  g_tokenReports.ResetForTesting();
  std::lock_guard<std::mutex> lock(g_storeMu);
  g_finalSaveMade = false;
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
    t.lookAt.reset();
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
