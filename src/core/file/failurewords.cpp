#include "core/file/failurewords.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/console.h"
#include "core/file/failurespell.h"
#include "core/file/logline.h"
#include "core/file/textfileio.h"
#include "platform/clock.h"

namespace quenby::failurewords {
namespace {

using Say = textfileio::FailureSpell::Say;

// What threads still running at the process's end may reach here is never
// destroyed.
std::mutex g_entryMu;  // guards both below
EntryFn& g_errorLog = *new EntryFn;
EntryFn& g_infoLog = *new EntryFn;

// Posts an entry to the log panel when one is installed. Never throws;
// never called with a lock of ours held.
void Post(const EntryFn& which, const std::vector<Value>& lines) noexcept {
  try {
    EntryFn log;
    {
      std::lock_guard<std::mutex> lock(g_entryMu);
      log = which;
    }
    if (log) log(lines);
  } catch (...) {
  }
}

// The panel of the default window shows some 90 characters of a row: the
// reason goes on the line that says what failed when both fit in fewer than
// this, else on a line of its own; a file it names goes on a line of its own.
constexpr size_t kPanelLineChars = 80;

std::vector<Value> HeadAndReason(std::vector<Value> lines, const std::string& head,
                                 const std::string& reason) {
  if (head.size() + 2 + reason.size() <= kPanelLineChars) {
    lines.emplace_back(head + ": " + reason);
  } else {
    lines.emplace_back(head + ":");
    lines.emplace_back(reason);
  }
  return lines;
}

std::vector<Value> FailureHead(const char* tag, const std::string& head, const std::string& reason,
                               const std::filesystem::path& file) {
  std::vector<Value> lines = HeadAndReason({tag}, head, reason);
  if (!file.empty()) lines.emplace_back(file.string());
  return lines;
}

// A wall-clock time as the log's timestamps give it, to the second.
std::string Since(double wallSeconds) { return logline::LogTimestamp(std::floor(wallSeconds)); }

std::atomic<bool> g_due{false};  // something was noted that may have something to say

// Tests: runs between a write of the log file and the noting of its outcome.
std::mutex g_hookMu;
std::function<void()>& g_afterLogWrite = *new std::function<void()>;

// What fails and works, for one file the app writes (or for the tokens it
// keeps in the save file), fed in as it happens, and what to say about it
// taken out once the lock that saw it is released.
class WriteReports {
 public:
  struct Said {
    std::string what;    // the whole text, for the console and to tell reasons apart
    std::string reason;  // the system's reason (the whole text when there is none)
    std::filesystem::path file;
    std::string console;  // the console line, when it is not the usual one
    bool lost = false;    // tokens: one that changed in this run is written as null
  };
  // What an end has to tell of the spell it ends.
  struct Ended {
    double sinceWall = 0;  // when the spell's first failure was noted
    std::string reason;    // of its newest failure
  };

  static Said FromError(const textfileio::FileError& e) {
    return Said{e.what(), e.reason().empty() ? e.what() : e.reason(), e.path(), {}};
  }

  // `attempt`: the write's number where writes on several threads can be
  // noted out of their order (0: noted in order).
  void Failed(Said said, uint64_t attempt = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt != 0) {
      if (attempt < newestWorked_) return;  // a newer write worked
      newestFailed_ = std::max(newestFailed_, attempt);
    }
    if (!sinceWall_) sinceWall_ = platform::GetClock().WallSeconds();
    if (spell_.Failed(said.what + (said.lost ? "\n(lost)" : ""))) unsaid_ = said;
    newest_ = std::move(said);
    failing_.store(true, std::memory_order_relaxed);
    Attend();
  }
  // Cheap for writes noted in order while nothing failed: no lock, no clock.
  void Worked(uint64_t attempt = 0) {
    if (attempt == 0 && !failing_.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (attempt != 0) {
      newestWorked_ = std::max(newestWorked_, attempt);
      if (attempt < newestFailed_) return;  // a newer write failed
    }
    if (!failing_.load(std::memory_order_relaxed)) return;
    spell_.Worked(platform::GetClock().MonotonicSeconds());
    failing_.store(false, std::memory_order_relaxed);
    Attend();
  }
  bool NeedsLook() const { return attention_.load(std::memory_order_acquire); }
  Said Newest() {
    std::lock_guard<std::mutex> lock(mu_);
    return newest_;
  }
  // What to say now (rushed: at the exit, with no quiet time), if anything;
  // `said` gets the failure to say, `ended` what the end tells. `next` gets
  // when to look again.
  Say Take(double now, bool rushed, Said* said, Ended* ended, std::optional<double>* next) {
    std::lock_guard<std::mutex> lock(mu_);
    const Say say = rushed ? spell_.TakeNow(now) : spell_.Take(now);
    if (say == Say::kFailure) *said = unsaid_;
    if (say == Say::kRecovery) {
      *ended = Ended{sinceWall_.value_or(0), newest_.reason};
      sinceWall_.reset();
    }
    *next = spell_.NextLook();
    // Nothing held back and nothing open that a write could end: quiet.
    if (!*next && !failing_.load(std::memory_order_relaxed))
      attention_.store(false, std::memory_order_relaxed);
    return say;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu_);
    spell_ = textfileio::FailureSpell{};
    newest_ = unsaid_ = Said{};
    sinceWall_.reset();
    newestWorked_ = newestFailed_ = 0;
    failing_.store(false);
    attention_.store(false);
  }

 private:
  void Attend() {
    attention_.store(true, std::memory_order_release);
    g_due.store(true, std::memory_order_release);
  }

  std::mutex mu_;
  textfileio::FailureSpell spell_;
  Said newest_;  // the newest failure
  Said unsaid_;  // the failure a kFailure says
  std::optional<double> sinceWall_;
  uint64_t newestWorked_ = 0, newestFailed_ = 0;  // write numbers
  std::atomic<bool> failing_{false};              // the newest write failed
  std::atomic<bool> attention_{false};            // something may be due or may end
};
WriteReports& g_save = *new WriteReports;
WriteReports& g_log = *new WriteReports;
WriteReports& g_tokens = *new WriteReports;

std::optional<double> Earlier(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::optional<double> QueueBatch(const std::vector<Value>& texts, std::string_view level,
                                 bool keep);

// An entry for the log panel and for the day's log file, where the whole
// path stays readable after the panel has moved on. Kept in the file log
// when older held lines are given up.
std::optional<double> PostAndLog(const std::vector<Value>& lines, bool error) noexcept {
  Post(error ? g_errorLog : g_infoLog, lines);
  try {
    return QueueBatch(lines, error ? "Error" : "Log", true);
  } catch (...) {
    return std::nullopt;
  }
}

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
  bool endSaysTheSpell;  // the log file: a reader of it learns why lines are missing
  const std::filesystem::path& (*file)();
};

const FileWords kSaveFileWords{g_save,
                               "SaveFileError",
                               "Savefile cannot be written",
                               "Changes stay in the app and are saved when writing works again.",
                               true,
                               "SaveFileOk",
                               "Savefile can be written again",
                               "Savefile can be written again; changes are saved.",
                               false,
                               textfileio::SAVE_PATH};
const FileWords kLogFileWords{g_log,
                              "LogFileError",
                              "Log file cannot be written",
                              "Its lines are kept in the app (the newest 4 MiB) and written when "
                              "writing works again.",
                              false,
                              "LogFileOk",
                              "Log file can be written again",
                              "Log file can be written again.",
                              true,
                              textfileio::LOG_PATH};

// What the ended run left out of the save file: a console line and the
// lines that end its failure entry (in place of the consequence a running
// app gives), each row within the panel's width.
void ExitWords(const FinalSaveFailed& exit, const std::filesystem::path& file, std::string* console,
               std::vector<Value>* lines) {
  if (exit.changedSinceWall) {
    const std::string since = Since(*exit.changedSinceWall);
    *console = "The app ended with changes the save file does not hold, made since " + since +
               ": " + file.string();
    lines->emplace_back("The app ended with changes the save file does not hold,");
    lines->emplace_back("made since " + since + ".");
  } else {
    *console =
        "The app ended with no change since the save file was last written: " + file.string();
    lines->emplace_back("The app ended with no change since the file was last written.");
  }
}

// Says what the file has to say at `now`, all of it when rushed; gives when
// to look again. True in `saidAny` when it said something. `exit`: the
// exit's final save failed (the save file's words only); its entry is the
// last word on the file.
std::optional<double> SayFile(const FileWords& w, double now, bool rushed, bool* saidAny = nullptr,
                              const FinalSaveFailed* exit = nullptr) {
  std::optional<double> next, logNext;
  bool exitSaid = false;
  while (true) {
    WriteReports::Said said;
    WriteReports::Ended ended;
    const Say say = w.reports.Take(now, rushed, &said, &ended, &next);
    if (say == Say::kNothing) break;
    if (saidAny) *saidAny = true;
    if (say == Say::kFailure) {
      console::PrintLine(!said.console.empty() ? said.console
                                               : std::string(w.failureHead) + ": " + said.what);
      std::vector<Value> lines = FailureHead(w.failureTag, w.failureHead, said.reason, said.file);
      if (exit) {
        // The failure held back is the final save's own (only a write that
        // worked could follow it): its entry says what the run left out.
        std::string console;
        ExitWords(*exit, w.file(), &console, &lines);
        console::PrintLine(console);
        exitSaid = true;
      } else {
        lines.emplace_back(w.consequence);
      }
      if (w.failureInLogFile)
        logNext = Earlier(logNext, PostAndLog(lines, true));
      else
        Post(g_errorLog, lines);
    } else {
      const std::string file = w.file().string();
      console::PrintLine(std::string(w.endHead) + ": " + file);
      std::vector<Value> lines{w.endTag, w.endText};
      if (w.endSaysTheSpell)
        lines =
            HeadAndReason(std::move(lines),
                          "It could not be written from " + Since(ended.sinceWall), ended.reason);
      lines.emplace_back(file);
      logNext = Earlier(logNext, PostAndLog(lines, false));
    }
    if (!rushed) break;
  }
  if (exit && !exitSaid) {
    // Said before in this run: the exit still ends the file's words with
    // what the run left out, after the failure it comes from.
    const WriteReports::Said said = w.reports.Newest();
    std::vector<Value> lines = FailureHead(w.failureTag, w.failureHead, said.reason, said.file);
    std::string console;
    ExitWords(*exit, w.file(), &console, &lines);
    console::PrintLine(console);
    logNext = Earlier(logNext, PostAndLog(lines, true));
  }
  return Earlier(next, logNext);
}

std::optional<double> SayTokens(double now, bool rushed) {
  std::optional<double> next, logNext;
  while (true) {
    WriteReports::Said said;
    WriteReports::Ended ended;
    const Say say = g_tokens.Take(now, rushed, &said, &ended, &next);
    if (say == Say::kNothing) break;
    if (say == Say::kFailure) {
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
      logNext = Earlier(logNext, PostAndLog(lines, true));
    } else {
      console::PrintLine("Access tokens can be protected again");
      logNext =
          Earlier(logNext,
                  PostAndLog({"TokenSaveOk", "Access tokens are protected in the save file again."},
                             false));
    }
    if (!rushed) break;
  }
  return Earlier(next, logNext);
}

WriteReports::Said LogFailure(const textfileio::FileError& e) {
  WriteReports::Said said = WriteReports::FromError(e);
  // A FIFO or the like in the log file's place is named as what it is.
  if (dynamic_cast<const textfileio::NotRegularFile*>(&e))
    said.console =
        "Log file " + e.path().string() + " is not a regular file: log lines are not written to it";
  return said;
}

std::optional<double> QueueBatch(const std::vector<Value>& texts, std::string_view level,
                                 bool keep) {
  std::vector<std::string> batch;
  batch.reserve(texts.size() + 1);
  batch.emplace_back("\n");
  for (const Value& item : texts) {
    if (!item.is_string()) continue;
    batch.push_back(
        logline::FormatLogLine(logline::LogTimestamp(platform::GetClock().WallSeconds()), level,
                               item.get_ref<const std::string&>()));
  }
  uint64_t attempt = 0;
  std::optional<WriteReports::Said> failure;
  bool wrote = false;
  try {
    wrote = textfileio::QueueLogFile(batch, keep, &attempt);
  } catch (const textfileio::FileError& e) {
    failure = LogFailure(e);
  }
  if (attempt != 0) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(g_hookMu);
      hook = g_afterLogWrite;
    }
    if (hook) hook();
  }
  if (failure)
    g_log.Failed(std::move(*failure), attempt);
  else if (wrote)
    g_log.Worked(attempt);
  if (!g_log.NeedsLook()) return std::nullopt;
  return Earlier(SayFile(kLogFileWords, platform::GetClock().MonotonicSeconds(), false),
                 textfileio::LogRetryAt());
}

}  // namespace

void SetErrorLog(EntryFn fn) {
  std::lock_guard<std::mutex> lock(g_entryMu);
  g_errorLog = std::move(fn);
}

void SetInfoLog(EntryFn fn) {
  std::lock_guard<std::mutex> lock(g_entryMu);
  g_infoLog = std::move(fn);
}

void SaveWorked() { g_save.Worked(); }

void SaveFailed(const textfileio::FileError& e) { g_save.Failed(WriteReports::FromError(e)); }

void TokensNoted(const std::optional<tokenprotect::ProtectOutcome>& outcome, bool written) {
  if (!outcome) return;
  if (const auto& why = outcome->failure)
    g_tokens.Failed({why->why, why->brief, why->file, {}, outcome->lost});
  else if (written)
    g_tokens.Worked();
}

std::optional<double> LogBatch(const std::vector<Value>& texts, std::string_view level) {
  return QueueBatch(texts, level, false);
}

void WriteLogNow() {
  auto write = [] {
    uint64_t attempt = 0;
    try {
      textfileio::WriteLogFile(&attempt);
    } catch (const textfileio::FileError& e) {
      g_log.Failed(LogFailure(e), attempt);
      SayFile(kLogFileWords, platform::GetClock().MonotonicSeconds(), true);
      throw;
    }
    g_log.Worked(attempt);
  };
  write();
  bool said = false;
  SayFile(kLogFileWords, platform::GetClock().MonotonicSeconds(), true, &said);
  if (said) write();  // the end of the log file's spell, in the file itself
}

std::optional<double> RetryHeldLogLines() noexcept {
  if (!g_log.NeedsLook()) return std::nullopt;
  try {
    uint64_t attempt = 0;
    try {
      if (textfileio::RetryLogFile(&attempt)) g_log.Worked(attempt);
    } catch (const textfileio::FileError& e) {
      g_log.Failed(LogFailure(e), attempt);
    }
    return textfileio::LogRetryAt();
  } catch (...) {
    return std::nullopt;
  }
}

bool Due() { return g_due.load(std::memory_order_acquire); }

std::optional<double> Say() noexcept {
  g_due.store(false, std::memory_order_relaxed);
  try {
    const bool save = g_save.NeedsLook(), log = g_log.NeedsLook(), tokens = g_tokens.NeedsLook();
    if (!save && !log && !tokens) return std::nullopt;  // all is well: no clock read
    const double now = platform::GetClock().MonotonicSeconds();
    std::optional<double> next;
    if (save) next = Earlier(next, SayFile(kSaveFileWords, now, false));
    if (log) next = Earlier(next, SayFile(kLogFileWords, now, false));
    if (tokens) next = Earlier(next, SayTokens(now, false));
    return next;
  } catch (...) {
    return std::nullopt;
  }
}

void SayNow(const std::optional<FinalSaveFailed>& finalSave) noexcept {
  g_due.store(false, std::memory_order_relaxed);
  try {
    const double now = platform::GetClock().MonotonicSeconds();
    SayFile(kSaveFileWords, now, true, nullptr, finalSave ? &*finalSave : nullptr);
    SayTokens(now, true);
    SayFile(kLogFileWords, now, true);
  } catch (...) {
  }
}

void SayUnreadableTokens(const std::vector<tokenprotect::Unreadable>& unreadable) {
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

void SayDamagedSaveFile(Damage damage, const std::optional<std::filesystem::path>& copy,
                        const std::string& copyError) {
  std::vector<Value> lines{"SaveFileDamaged"};
  switch (damage) {
    case Damage::kUnreadable:
      lines.emplace_back("The save file could not be read;");
      lines.emplace_back("the app started with empty settings.");
      break;
    case Damage::kDamaged:
      lines.emplace_back("The save file was damaged;");
      lines.emplace_back("the app started with empty settings.");
      break;
    case Damage::kPartlyDamaged:
      lines.emplace_back("The save file was damaged in part;");
      lines.emplace_back("namespaces that are not objects were left out.");
      break;
  }
  if (copy) {
    // The name and its folder on lines of their own: the rows do not wrap.
    lines.emplace_back("A copy of the file as it was is kept as");
    lines.emplace_back(copy->filename().string());
    lines.emplace_back("in " + copy->parent_path().string());
  } else {
    lines = HeadAndReason(std::move(lines), "No copy of it could be kept", copyError);
  }
  Post(g_errorLog, lines);
}

void SetAfterLogWriteHookForTesting(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_afterLogWrite = std::move(hook);
}

void ResetForTesting() {
  g_save.Reset();
  g_log.Reset();
  g_tokens.Reset();
  g_due.store(false);
}

}  // namespace quenby::failurewords
