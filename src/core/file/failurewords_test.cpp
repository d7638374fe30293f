// What the store says about the files it writes, followed through whole
// histories of a disk that fails and recovers: every failing spell is said,
// its end too, the same on the console, in the log panel and in the day's
// log file, and the last word is the true one, the exit included.
#include "core/file/failurewords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file/logline.h"
#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/file/tokenprotect.h"
#include "support/fake_clock.h"
#include "support/store_env.h"
#include "support/store_words.h"
#include "support/temp_dir.h"

namespace quenby::savemanager {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::Reports;
using testing::StoreEnv;
using testing::WriteFileText;

// Console lines that begin with `head`.
int CountLines(const std::string& out, const std::string& head) {
  int n = 0;
  for (size_t at = 0; at < out.size();) {
    if (out.compare(at, head.size(), head) == 0) ++n;
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// The words on the save file in one place: "F" for a failure, "R" for its
// end, in the order said.
std::string ConsoleWords(const std::string& out) {
  std::string words;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.rfind("Savefile cannot be written: ", 0) == 0) words += "F";
    if (line.rfind("Savefile can be written again: ", 0) == 0) words += "R";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return words;
}
std::string PanelWords(Reports& said) {
  std::string words;
  for (const auto& tag : said.Tags()) {
    if (tag == "SaveFileError") words += "F";
    if (tag == "SaveFileOk") words += "R";
  }
  return words;
}
std::string LogFileWords(const std::string& log) {
  std::string words;
  for (size_t at = 0; (at = log.find("\n", at)) != std::string::npos; ++at) {
    const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    if (line.find(" Error    SaveFileError") != std::string::npos) words += "F";
    if (line.find(" Log      SaveFileOk") != std::string::npos) words += "R";
  }
  return words;
}

// One stretch of a history: for `seconds`, the save file is writable ("ok"),
// read-only ("ro") or on a full disk ("full"), and a plugin saves a new
// value every half second (or nothing is saved).
struct Phase {
  double seconds;
  const char* disk;
  bool saves = true;
};

struct Played {
  int lastValue = 0;  // the newest value saved
  std::string console;
};

void SetDisk(const StoreEnv& env, const std::string& disk) {
  fs::permissions(env.saveFile(), disk == "ro" ? fs::perms::owner_read
                                               : fs::perms::owner_read | fs::perms::owner_write);
  textfileio::SetSaveFaultForTesting(disk == "full" ? testing::DiskFull
                                                    : std::function<void(std::string_view)>());
}

// Plays `phases` in half seconds of a fake clock, letting the store's
// background thread do what falls due at each step, as it would in a run.
Played Play(const StoreEnv& env, testing::FakeClock& clock, const std::vector<Phase>& phases) {
  Played p;
  ::testing::internal::CaptureStdout();
  for (const Phase& phase : phases) {
    SetDisk(env, phase.disk);
    for (double t = 0; t < phase.seconds; t += 0.5) {
      if (phase.saves) SetValue("n", "a", ++p.lastValue);
      clock.Advance(0.5);
      CatchUpBackgroundForTesting();
    }
  }
  p.console = ::testing::internal::GetCapturedStdout();
  return p;
}

TEST(FailureWords, EveryFailingSpellAndItsEndAreSaidEverywhere) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    const char* words;
  } cases[] = {
      {"a spell that ends inside the quiet time after the last word",
       {{4, "ro"}, {7, "ok"}, {4, "full"}, {40, "ok"}},
       "FRFR"},
      {"the reason changes, and the spell ends before the new one could be said",
       {{2, "ro"}, {3, "full"}, {40, "ok"}},
       "FFR"},
      {"a failure of one save after a long good run", {{20, "ok"}, {0.5, "ro"}, {40, "ok"}}, "FR"},
      {"no save comes after the disk recovered: the store tries again by itself",
       {{3, "ro"}, {40, "ok", false}},
       "FR"},
      {"a disk that flaps back to the reason said: one spell",
       {{1, "ro"}, {1, "ok"}, {1, "full"}, {1, "ok"}, {1, "ro"}, {60, "ok"}},
       "FR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    Reports said;
    const Played p = Play(env, *clock, c.phases);
    EXPECT_EQ(PanelWords(said), c.words) << said.All();
    EXPECT_EQ(ConsoleWords(p.console), c.words) << p.console;
    textfileio::WriteLogFile();
    EXPECT_EQ(LogFileWords(ReadFileText(textfileio::LOG_PATH())), c.words);
    EXPECT_EQ(Value::parse(ReadFileText(env.saveFile()))["n"]["a"], p.lastValue)
        << "the file caught up with no further change";
  }
}

// However the disk flaps, no two words on the save file come within the
// quiet time of each other, and the last one is true.
TEST(FailureWords, AFlappingDiskIsSaidAtMostSixTimesAMinuteAndEndsTrue) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  Reports said;
  std::vector<Phase> phases;
  const char* disks[] = {"ok", "ro", "full"};
  unsigned seed = 5;
  for (int i = 0; i < 120; ++i) {
    seed = seed * 1103515245 + 12345;
    phases.push_back({0.5 * (1 + (seed >> 16) % 4), disks[(seed >> 8) % 3]});
  }
  phases.push_back({40, "ok"});
  const Played p = Play(env, *clock, phases);
  const std::string words = PanelWords(said);
  double seconds = 40;
  for (const Phase& ph : phases) seconds += ph.seconds;
  EXPECT_LE(words.size(), static_cast<size_t>(seconds / 10) + 1) << words;
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), 'R');
  EXPECT_EQ(ConsoleWords(p.console), words);
}

// The exit cannot wait for the quiet time: what it held back is said, the
// final save's own outcome is the last word on the save file, and the log's
// last lines are written even when that save fails, since they explain it.
TEST(FailureWords, TheExitSaysWhatWasHeldBackAndTheFinalSavesOutcomeLast) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    const char* diskAtExit;
    const char* words;  // the whole history's, the exit's included
    bool finalSaveFails;
  } cases[] = {
      {"read-only for a while, writable again, closed before the end was due",
       {{3, "ro"}, {2, "ok"}},
       "ok",
       "FR",
       false},
      {"read-only again right after the end was said, closed in the quiet time",
       {{2, "ro"}, {10, "ok"}, {3, "ro"}},
       "ro",
       "FRF",
       true},
      {"a full disk said, then read-only, closed in the quiet time",
       {{2, "full"}, {3, "ro"}},
       "ro",
       "FF",
       true},
      {"all well", {{3, "ok"}}, "ok", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    textfileio::WriteLogFile();
    Reports said;
    Played p = Play(env, *clock, c.phases);
    TextLog({"the last line before the exit"});
    SetDisk(env, c.diskAtExit);
    ::testing::internal::CaptureStdout();
    bool failed = false;
    try {
      Shutdown();
    } catch (const ShutdownError& e) {
      failed = true;
      EXPECT_EQ(e.file(), ShutdownError::File::kSaveFile);
    }
    p.console += ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failed, c.finalSaveFails);
    EXPECT_EQ(PanelWords(said), c.words) << said.All();
    EXPECT_EQ(ConsoleWords(p.console), c.words) << p.console;
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    EXPECT_EQ(LogFileWords(log), c.words) << log;
    EXPECT_NE(log.find("the last line before the exit"), std::string::npos)
        << "the held lines are written at the exit whatever the save did";
    EXPECT_EQ(p.console.find("Textfile Write ok") != std::string::npos, !c.finalSaveFails);
  }
}

// When the final save fails, the app ends with changes the save file does
// not hold: the last word on the file says so and since when, also when its
// failure was said earlier and the exit has nothing new to add, never that
// the changes are saved later.
TEST(FailureWords, TheExitsLastWordOnAFailedSaveSaysWhatTheFileLacks) {
  struct Case {
    const char* name;
    std::vector<Phase> phases;
    const char* diskAtExit;
    bool changeAtExit;  // a value changes right before the close
    const char* panel;  // the whole history's words, the exit's included
    const char* console;
    enum { kFromFirstPhase, kFromTheChangeAtExit, kNoChange } since;
  } cases[] = {
      {"read-only all along, said long before the exit",
       {{12, "ro"}},
       "ro",
       false,
       "FF",
       "F",
       Case::kFromFirstPhase},
      {"a full disk said, then read-only, closed in the quiet time",
       {{2, "full"}, {3, "ro"}},
       "ro",
       false,
       "FF",
       "FF",
       Case::kFromFirstPhase},
      {"the disk fails right before the exit, at a change the file never took",
       {{3, "ok"}},
       "ro",
       true,
       "FF",
       "F",
       Case::kFromTheChangeAtExit},
      {"the disk fails at the exit, every change written",
       {{3, "ok"}},
       "ro",
       false,
       "F",
       "F",
       Case::kNoChange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    textfileio::WriteLogFile();
    clock->Advance(7.3);
    double since = clock->WallSeconds();
    Reports said;
    Played p = Play(env, *clock, c.phases);
    SetDisk(env, c.diskAtExit);
    ::testing::internal::CaptureStdout();
    if (c.changeAtExit) {
      clock->Advance(1.2);
      since = clock->WallSeconds();
      SetValue("n", "a", -1);
    }
    EXPECT_THROW(Shutdown(), ShutdownError);
    p.console += ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(PanelWords(said), c.panel) << said.All();
    EXPECT_EQ(ConsoleWords(p.console), c.console) << p.console;
    const std::string lacks = c.since == Case::kNoChange
                                  ? "The app ended with no change since the file was last written."
                                  : "made since " + logline::LogTimestamp(std::floor(since)) + ".";
    const std::vector<std::string> entry = said.LastTagged("SaveFileError");
    ASSERT_FALSE(entry.empty());
    EXPECT_EQ(entry.back(), lacks) << said.All();
    EXPECT_EQ(said.Tags().back(), "SaveFileError") << said.All();
    for (const auto& line : entry) EXPECT_LE(line.size(), 80u) << line;
    // The console's last line on the save file says the same.
    const size_t ended = p.console.rfind("The app ended with ");
    ASSERT_NE(ended, std::string::npos) << p.console;
    EXPECT_GT(ended, p.console.rfind("Savefile cannot be written: ")) << p.console;
    const std::string endedLine = p.console.substr(ended, p.console.find('\n', ended) - ended);
    EXPECT_NE(endedLine.find(c.since == Case::kNoChange ? std::string("no change")
                                                        : logline::LogTimestamp(std::floor(since))),
              std::string::npos)
        << endedLine;
    EXPECT_NE(endedLine.find(env.saveFile().string()), std::string::npos) << endedLine;
    // The day's log ends its words on the save file the same way, and
    // promises no later save after it.
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    const size_t last = log.rfind(" Error    SaveFileError");
    ASSERT_NE(last, std::string::npos) << log;
    const std::string tail = log.substr(last);
    EXPECT_NE(tail.find(lacks), std::string::npos) << tail;
    EXPECT_EQ(tail.find("saved when writing works again"), std::string::npos) << tail;
    EXPECT_EQ(tail.find("SaveFileOk"), std::string::npos) << tail;
  }
}

// The exit names every file it could not write, the save file first: a
// failed final log write is never hidden behind a failed final save.
TEST(FailureWords, TheExitNamesEveryFileItCouldNotWrite) {
  struct Case {
    bool saveFails, logFails;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "save fails " << c.saveFails << ", log fails " << c.logFails);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    textfileio::WriteLogFile();
    clock->Advance(1);
    SetValue("n", "a", 1);
    TextLog({"held until the exit"});
    if (c.saveFails) textfileio::SetSaveFaultForTesting(testing::DiskFull);
    if (c.logFails) textfileio::SetLogFaultForTesting(testing::LogDiskFull);
    Reports said;
    ::testing::internal::CaptureStdout();
    std::optional<ShutdownError> failed;
    try {
      Shutdown();
    } catch (const ShutdownError& e) {
      failed = e;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    textfileio::SetLogFaultForTesting(nullptr);
    ASSERT_EQ(failed.has_value(), c.saveFails || c.logFails);
    if (!failed) continue;
    EXPECT_EQ(failed->saveFailure().has_value(), c.saveFails);
    EXPECT_EQ(failed->logFailure().has_value(), c.logFails);
    EXPECT_EQ(failed->file(),
              c.saveFails ? ShutdownError::File::kSaveFile : ShutdownError::File::kLogFile);
    if (c.logFails) {
      EXPECT_EQ(failed->logFailure()->path(), textfileio::LOG_PATH());
      EXPECT_NE(out.find("Log file cannot be written: "), std::string::npos) << out;
      EXPECT_EQ(said.Tags().back(), "LogFileError") << said.All();
    }
    if (c.saveFails) {
      EXPECT_NE(std::string(failed->what()).find(env.saveFile().string()), std::string::npos)
          << failed->what();
    }
  }
}

// While the log file cannot take the lines it holds, they are tried again
// about every 2 s, by the next batch or, when none comes, by the store's
// background thread; batches in between only add to them. Once they fit,
// all are written in order, and the words on the log file stay true.
TEST(FailureWords, HeldLogLinesAreTriedAboutEveryTwoSeconds) {
  struct Case {
    const char* name;
    bool batchesWhileFailing;
  } cases[] = {{"a batch every half second", true}, {"no batch while it fails", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    textfileio::WriteLogFile();
    Reports said;
    std::mutex mu;
    std::vector<double> tries;  // monotonic seconds of each write tried
    std::atomic<bool> full{true};
    textfileio::SetLogFaultForTesting([&](std::string_view step) {
      {
        std::lock_guard<std::mutex> lock(mu);
        tries.push_back(platform::GetClock().MonotonicSeconds());
      }
      if (full) testing::LogDiskFull(step);
    });
    auto triesSoFar = [&] {
      std::lock_guard<std::mutex> lock(mu);
      return tries;
    };
    ::testing::internal::CaptureStdout();
    int batch = 0;
    auto logBatch = [&] {
      TextLog(std::vector<Value>(25, Value("batch " + std::to_string(batch++))));
    };
    logBatch();  // fills the buffer: the first write, which fails
    ASSERT_EQ(triesSoFar().size(), 1u);
    for (int step = 0; step < 20; ++step) {
      clock->Advance(0.5);
      CatchUpBackgroundForTesting();
      if (c.batchesWhileFailing) logBatch();
    }
    const std::vector<double> failing = triesSoFar();
    // One try at each 2 s while it fails, none in between.
    ASSERT_GE(failing.size(), 2u);
    for (size_t i = 1; i < failing.size(); ++i) {
      EXPECT_GE(failing[i] - failing[i - 1], textfileio::kLogRetrySeconds - 1e-9);
      EXPECT_LE(failing[i] - failing[i - 1], textfileio::kLogRetrySeconds + 0.5 + 1e-9);
    }
    EXPECT_LE(clock->MonotonicSeconds() - failing.back(), textfileio::kLogRetrySeconds + 1e-9);

    // The disk frees up: the next try writes every held line, in order, with
    // no batch needed to bring it about.
    full = false;
    for (int step = 0; step < 40; ++step) {
      clock->Advance(0.5);
      CatchUpBackgroundForTesting();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    textfileio::SetLogFaultForTesting(nullptr);
    EXPECT_LE(textfileio::LogBufferSize(), 20u) << "the held lines went out";
    textfileio::WriteLogFile();
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    size_t at = 0;
    for (int b = 0; b < batch; ++b) {
      const std::string line = "Log      batch " + std::to_string(b) + "\n";
      size_t count = 0;
      for (size_t i = log.find(line); i != std::string::npos; i = log.find(line, i + 1)) ++count;
      EXPECT_EQ(count, 25u) << "batch " << b;
      const size_t first = log.find(line);
      EXPECT_GE(first, at) << "batch " << b << " out of order";
      at = first == std::string::npos ? at : first;
    }
    EXPECT_EQ(log.find("were dropped"), std::string::npos);
    EXPECT_EQ(CountLines(out, "Log file cannot be written: "), 1) << out;
    EXPECT_EQ(CountLines(out, "Log file can be written again: "), 1) << out;
    EXPECT_EQ(said.Tags(), (std::vector<std::string>{"LogFileError", "LogFileOk"})) << said.All();
  }
}

// The exit does not wait for the held lines' next try: a log file mended
// inside the 2 s wait gets every held line at the exit, and the spell's
// end is said and written after them.
TEST(FailureWords, TheExitWritesHeldLogLinesInsideTheRetryWait) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  textfileio::WriteLogFile();
  Reports said;
  std::atomic<bool> full{true};
  textfileio::SetLogFaultForTesting([&](std::string_view step) {
    if (full) testing::LogDiskFull(step);
  });
  ::testing::internal::CaptureStdout();
  TextLog(std::vector<Value>(25, Value("held")));  // fills the buffer: a write that fails
  ASSERT_TRUE(textfileio::LogRetryAt().has_value());
  full = false;
  clock->Advance(textfileio::kLogRetrySeconds / 2);  // the next try is not due yet
  CatchUpBackgroundForTesting();
  ASSERT_GT(textfileio::LogBufferSize(), 20u) << "nothing tried before its time";
  EXPECT_NO_THROW(Shutdown());
  const std::string out = ::testing::internal::GetCapturedStdout();
  textfileio::SetLogFaultForTesting(nullptr);
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  size_t held = 0;
  for (size_t i = log.find("Log      held\n"); i != std::string::npos;
       i = log.find("Log      held\n", i + 1))
    ++held;
  EXPECT_EQ(held, 25u) << log;
  EXPECT_GT(log.rfind("LogFileOk"), log.rfind("Log      held\n")) << log;
  EXPECT_EQ(CountLines(out, "Log file can be written again: "), 1) << out;
  EXPECT_EQ(said.Tags(), (std::vector<std::string>{"LogFileError", "LogFileOk"})) << said.All();
}

// Saying writes no file: the held lines' retry is the log writer's, which the
// store's thread runs before it says what the retry found.
TEST(FailureWords, SayingNeverWritesTheHeldLines) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  std::atomic<int> tries{0};
  std::atomic<bool> full{true};
  textfileio::SetLogFaultForTesting([&](std::string_view step) {
    ++tries;
    if (full) testing::LogDiskFull(step);
  });
  ::testing::internal::CaptureStdout();
  // Straight to the words' own log call: no store thread is asked to look.
  failurewords::LogBatch(std::vector<Value>(25, Value("held")), "Log");
  ASSERT_EQ(tries, 1);
  full = false;
  clock->Advance(textfileio::kLogRetrySeconds + 0.5);  // the retry is due
  failurewords::Say();
  EXPECT_EQ(tries, 1) << "saying tried a write";
  EXPECT_GT(textfileio::LogBufferSize(), 20u);
  EXPECT_FALSE(failurewords::RetryHeldLogLines().has_value()) << "nothing is held after it";
  EXPECT_EQ(tries, 2);
  EXPECT_EQ(textfileio::LogBufferSize(), 0u);
  failurewords::SayNow();
  const std::string out = ::testing::internal::GetCapturedStdout();
  textfileio::SetLogFaultForTesting(nullptr);
  EXPECT_EQ(CountLines(out, "Log file can be written again: "), 1) << out;
}

// An older write's failure is never noted over a newer write's success: a
// save that works while the background writer's failed write has not been
// said yet leaves the spell ending as it should, and the end is said.
TEST(FailureWords, AnOlderFailureNeverOverwritesANewerSuccess) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  std::atomic<bool> full{false};
  textfileio::SetSaveFaultForTesting([&](std::string_view step) {
    if (full) testing::DiskFull(step);
  });
  SetValue("n", "a", 0);
  Reports said;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::atomic<bool> hooked{false};
  SetAfterBackgroundWriteHookForTesting([&] {
    if (hooked.exchange(true)) return;
    // In the gap between the background writer's failed write and what it
    // has to say, another thread saves, and writing works again.
    full = false;
    clock->Advance(3);
    SetValue("n", "a", 3);
  });
  clock->Advance(1);
  SetValue("n", "a", 1);
  clock->Advance(0.05);
  SetValue("n", "a", 2);  // held back for the background writer
  full = true;
  clock->Advance(0.1);
  CatchUpBackgroundForTesting();
  ASSERT_TRUE(hooked);
  SetAfterBackgroundWriteHookForTesting(nullptr);
  for (int i = 0; i < 40; ++i) {
    clock->Advance(0.5);
    CatchUpBackgroundForTesting();
  }
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Value::parse(ReadFileText(env.saveFile()))["n"]["a"], 3);
  EXPECT_EQ(PanelWords(said), "FR") << said.All();
}

// The same for the log file, whose writes come from any thread: a write
// that fails and is noted only after a later write worked leaves no
// failure standing, as the file holds every line.
TEST(FailureWords, AnOlderLogFailureNeverOverwritesANewerSuccess) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  textfileio::WriteLogFile();
  Reports said;
  ::testing::internal::CaptureStdout();
  fs::remove_all(env.dataDir() / "log");
  WriteFileText(env.dataDir() / "log", "a file where the log folder belongs");
  bool hooked = false;
  failurewords::SetAfterLogWriteHookForTesting([&] {
    if (hooked) return;
    hooked = true;
    // In the gap between the failed write and its noting, the folder is
    // mended and another write works, once the held lines' next try is due.
    fs::remove(env.dataDir() / "log");
    clock->Advance(textfileio::kLogRetrySeconds);
    TextLog(std::vector<Value>(25, Value("the newer write")));
  });
  TextLog(std::vector<Value>(25, Value("the older write")));
  failurewords::SetAfterLogWriteHookForTesting(nullptr);
  ASSERT_TRUE(hooked);
  for (int i = 0; i < 40; ++i) {
    clock->Advance(0.5);
    CatchUpBackgroundForTesting();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> tags = said.Tags();
  EXPECT_TRUE(tags.empty() || tags.back() != "LogFileError") << said.All();
  EXPECT_EQ(out.find("Log file cannot be written"), std::string::npos) << out;
  textfileio::WriteLogFile();
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  EXPECT_NE(log.find("the older write"), std::string::npos);
  EXPECT_NE(log.find("the newer write"), std::string::npos);
}

// A save that protects tokens but cannot be written protects nothing yet:
// the tokens' end is said once a save that holds them reaches the file.
TEST(FailureWords, TokensAreSaidProtectedOnlyOnceTheSaveFileHoldsThem) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  WriteFileText(env.root() / "blocker", "a file where the key folder's parent belongs");
  tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
  SetValue("n", "a", 0);
  Reports said;
  ::testing::internal::CaptureStdout();
  auto step = [&](int halfSeconds) {
    for (int i = 0; i < halfSeconds; ++i) {
      SetValue("app_system", "upload_interval", 1.0 + i);
      clock->Advance(0.5);
      CatchUpBackgroundForTesting();
    }
  };
  clock->Advance(1);
  SetValue("app_system", "current_access_token", "SECRETtoken");
  step(4);
  ASSERT_FALSE(said.LastTagged("TokenSaveError").empty()) << said.All();
  // The key folder is mended while the data disk is full.
  textfileio::SetSaveFaultForTesting(testing::DiskFull);
  fs::remove(env.root() / "blocker");
  step(60);
  EXPECT_TRUE(said.LastTagged("TokenSaveOk").empty()) << said.All();
  // The disk frees up: the next write holds the protected tokens.
  textfileio::SetSaveFaultForTesting(nullptr);
  step(60);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(said.LastTagged("TokenSaveOk").empty()) << said.All();
  EXPECT_EQ(said.Tags().back(), "TokenSaveOk") << said.All();
  EXPECT_EQ(out.find("Access tokens can be protected again"),
            out.rfind("Access tokens can be protected again"));
  const std::string file = ReadFileText(env.saveFile());
  EXPECT_NE(file.find(tokenprotect::kMark), std::string::npos) << file;
  EXPECT_EQ(file.find("SECRET"), std::string::npos);
}

// The log file's spells: each start is said on the console whatever its
// cause (a FIFO in the file's place included), and its end says in the file
// itself what the failure was and since when, so a reader knows why lines
// may be missing.
TEST(FailureWords, EachLogSpellIsSaidOnTheConsoleAndItsEndSaysWhatFailed) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  textfileio::WriteLogFile();
  const fs::path log = textfileio::LOG_PATH();
  Reports said;
  ::testing::internal::CaptureStdout();
  std::vector<double> since;
  std::string written;  // what the log file held before each FIFO took its place
  for (int spell = 0; spell < 2; ++spell) {
    written += ReadFileText(log);
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    since.push_back(std::floor(clock->WallSeconds()));
    for (int i = 0; i < 15; ++i) {
      TextLog(std::vector<Value>(25, Value("spell " + std::to_string(spell))));
      clock->Advance(1);
      CatchUpBackgroundForTesting();
    }
    fs::remove(log);
    for (int i = 0; i < 30; ++i) {
      TextLog(std::vector<Value>(25, Value("mended")));
      clock->Advance(1);
      CatchUpBackgroundForTesting();
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string fifoLine =
      "Log file " + log.string() + " is not a regular file: log lines are not written to it\n";
  size_t starts = 0;
  for (size_t at = 0; (at = out.find(fifoLine, at)) != std::string::npos; at += fifoLine.size())
    ++starts;
  EXPECT_EQ(starts, 2u) << out;
  size_t ends = 0;
  for (size_t at = 0; (at = out.find("Log file can be written again: ", at)) != std::string::npos;
       ++at)
    ++ends;
  EXPECT_EQ(ends, 2u) << out;

  textfileio::WriteLogFile();
  const std::string text = written + ReadFileText(log);
  for (double s : since) {
    const std::string told =
        "It could not be written from " + logline::LogTimestamp(s) + ": not a regular file";
    EXPECT_NE(text.find(told), std::string::npos) << told << "\n" << text.substr(0, 2000);
  }
  EXPECT_NE(said.LastTagged("LogFileOk").size(), 0u);
}

// While the log file cannot be written, its oldest held lines give way to
// newer ones, but the words on the files stay: the day's log never shows an
// end without the failure it ends.
TEST(FailureWords, FailureWordsOutliveTheLinesTheLogGivesUp) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  textfileio::WriteLogFile();
  Reports said;
  fs::remove_all(env.dataDir() / "log");
  WriteFileText(env.dataDir() / "log", "a file where the log folder belongs");
  const std::string pad(2000, 'p');
  auto flood = [&](int batches) {
    for (int i = 0; i < batches; ++i) TextLog({"filler " + pad});
  };
  // Two save spells and their ends while the log holds everything back, with
  // more than its 4 MiB of lines after each word.
  for (int spell = 0; spell < 2; ++spell) {
    Play(env, *clock, {{1, "ro"}});
    flood(2500);
    Play(env, *clock, {{30, "ok"}});
    flood(2500);
  }
  fs::remove(env.dataDir() / "log");
  TextLog(std::vector<Value>(25, Value("mended")));
  textfileio::WriteLogFile();
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  EXPECT_EQ(LogFileWords(log), "FRFR");
  EXPECT_NE(log.find(" log lines were dropped while the log file could not be written"),
            std::string::npos);
  EXPECT_LT(log.size(), 6u << 20);
}

// A save file that could not be loaded leaves the app with empty settings
// (or without some of them): the log panel says so, and where the copy of
// the file went, but never shows the file's text.
TEST(FailureWords, ADamagedSaveFileIsSaidInThePanel) {
  struct Case {
    const char* name;
    std::function<void(const StoreEnv&)> damage;
    const char* says;
  } cases[] = {
      {"not JSON",
       [](const StoreEnv& env) {
         WriteFileText(env.saveFile(), R"({"app_system": {"current_access_token": "SECRETx)");
       },
       "the app started with empty settings."},
      {"a namespace that is not an object",
       [](const StoreEnv& env) {
         WriteFileText(env.saveFile(), R"({"app_system": {"a": 1}, "plugin_saves": "SECRETx"})");
       },
       "namespaces that are not objects were left out."},
      {"a folder in the save file's place",
       [](const StoreEnv& env) {
         fs::remove(env.saveFile());
         fs::create_directories(env.saveFile());
       },
       "the app started with empty settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    SetValue("n", "a", 0);
    Shutdown();
    c.damage(env);
    Reports said;
    ::testing::internal::CaptureStdout();
    ResetStoreForTesting();
    LoadAppData();
    ::testing::internal::GetCapturedStdout();
    const std::vector<std::string> entry = said.LastTagged("SaveFileDamaged");
    ASSERT_FALSE(entry.empty()) << said.All();
    EXPECT_EQ(entry[0], "error");
    std::string all;
    for (const auto& line : entry) {
      all += line + "\n";
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << "no dump in the panel";
    std::optional<fs::path> copy;
    for (const auto& e : fs::directory_iterator(env.dataDir()))
      if (e.path().filename().string().find(".damaged-") != std::string::npos) copy = e.path();
    ASSERT_TRUE(copy);
    EXPECT_NE(all.find("\n" + copy->filename().string() + "\n"), std::string::npos) << all;
    EXPECT_NE(all.find("in " + env.dataDir().string() + "\n"), std::string::npos) << all;
  }
}

}  // namespace
}  // namespace quenby::savemanager
