// The save file: layout, round trip, throttle, token protection, atomic
// writes, and loading good and bad files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <random>
#include <mutex>
#include <thread>

#include "core/file/codepage.h"
#include "core/file/utf8repair.h"
#include "core/file/savejson.h"
#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "core/file/mask/secretshape.h"
#include "core/file/tokenprotect.h"
#include "support/fake_clock.h"
#include "support/log_text.h"
#include "support/memory_cap.h"
#include "support/plugin_world.h"
#include "support/private_mounts.h"
#include "support/store_env.h"
#include "support/store_words.h"
#include "support/token_runs.h"
#include "support/tokenredact_reference.h"
#include "util/utf8.h"

namespace quenby::savemanager {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::StoreEnv;
using testing::WriteFileText;

int ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

// Lines of `out` that begin with `head`.
int CountLines(const std::string& out, const std::string& head) {
  int n = 0;
  for (size_t at = 0; (at = out.find(head, at)) != std::string::npos; at += head.size())
    if (at == 0 || out[at - 1] == '\n') ++n;
  return n;
}

// Captures the in-app error entries the store posts.
struct PostedErrors {
  std::vector<std::vector<Value>> entries;
  PostedErrors() {
    SetErrorLog([this](const std::vector<Value>& texts) { entries.push_back(texts); });
  }
  ~PostedErrors() { SetErrorLog(nullptr); }
  int Count(const std::string& tag) const {
    int n = 0;
    for (const auto& e : entries) n += !e.empty() && e[0] == tag;
    return n;
  }
  std::string All() const { return Value(entries).dump(); }
};

// Reloads the store from the file as a new run would.
void Reload() {
  ResetStoreForTesting();
  LoadAppData();
}

using testing::DiskFull;

TEST(SaveFile, MinimalLayout) {
  StoreEnv env;
  SetValue("app_system", "upload_interval", 1.0);
  EXPECT_EQ(ReadFileText(env.saveFile()),
            "{\n    \"app_system\": {\n        \"upload_interval\": 1.0\n    }\n}");
  EXPECT_EQ(ModeOf(env.saveFile()), 0600);
}

TEST(SaveFile, GoldenLayout) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "text", "a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f日本");
  SetValue("n", "int", -5);
  SetValue("n", "f1", 1e-05);
  SetValue("n", "f2", 1e16);
  SetValue("n", "f3", 1e15);
  SetValue("n", "nan", std::numeric_limits<double>::quiet_NaN());
  SetValue("n", "inf", std::numeric_limits<double>::infinity());
  SetValue("n", "ninf", -std::numeric_limits<double>::infinity());
  SetValue("n", "t", true);
  SetValue("n", "nul", nullptr);
  SetValue("n", "list", Value::parse("[1, [], {}]"));
  SetValue("n", "obj", Value::parse(R"({"k": [2]})"));
  GetValueAsWriteDefault("e", "tmp", 0);
  DeleteValue("e", "tmp");
  Shutdown();
  const char* expected =
      "{\n"
      "    \"n\": {\n"
      "        \"text\": \"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f日本\",\n"
      "        \"int\": -5,\n"
      "        \"f1\": 1e-05,\n"
      "        \"f2\": 1e+16,\n"
      "        \"f3\": 1000000000000000.0,\n"
      "        \"nan\": NaN,\n"
      "        \"inf\": Infinity,\n"
      "        \"ninf\": -Infinity,\n"
      "        \"t\": true,\n"
      "        \"nul\": null,\n"
      "        \"list\": [\n"
      "            1,\n"
      "            [],\n"
      "            {}\n"
      "        ],\n"
      "        \"obj\": {\n"
      "            \"k\": [\n"
      "                2\n"
      "            ]\n"
      "        }\n"
      "    },\n"
      "    \"e\": {}\n"
      "}";
  EXPECT_EQ(ReadFileText(env.saveFile()), expected);

  // And every value reads back as the same kind and value, in order.
  std::string before = savejson::WritePretty(SnapshotForTesting());
  Reload();
  EXPECT_EQ(savejson::WritePretty(SnapshotForTesting()), before);
  EXPECT_TRUE(GetValue("n", "f3").is_number_float());
  EXPECT_TRUE(std::isnan(GetValue("n", "nan").get<double>()));
}

TEST(SaveFile, IntAndFloatRoundTrip) {
  StoreEnv env;
  SetValue("n", "i", 1);
  SetValue("n", "f", 1.0);
  Shutdown();
  Reload();
  EXPECT_TRUE(GetValue("n", "i").is_number_integer());
  EXPECT_TRUE(GetValue("n", "f").is_number_float());
}

class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    textfileio::SetSaveFaultForTesting([this](std::string_view step) {
      if (step == "write") ++writes;
    });
  }
  std::atomic<int> writes{0};  // the trailing writer's thread counts too
  StoreEnv env;
  testing::ScopedFakeClock clock;
};

TEST_F(Throttle, WindowAndUnchangedContent) {
  SetValue("n", "a", 1);  // the first request of a run always writes
  EXPECT_EQ(writes, 1);
  clock->Advance(0.05);
  SetValue("n", "a", 2);  // inside the window: dropped, not queued
  EXPECT_EQ(writes, 1);
  EXPECT_NE(ReadFileText(env.saveFile()).find("\"a\": 1"), std::string::npos);
  clock->Advance(0.05);
  SetValue("n", "a", 3);  // exactly 0.1 s: still dropped
  EXPECT_EQ(writes, 1);
  clock->Advance(0.001);
  SetValue("n", "a", 3);
  EXPECT_EQ(writes, 2);
  EXPECT_NE(ReadFileText(env.saveFile()).find("\"a\": 3"), std::string::npos);
  clock->Advance(1);
  SetValue("n", "a", 3);  // unchanged: nothing written
  GetValueAsWriteDefault("n", "a", 0);
  EXPECT_EQ(writes, 2);
}

TEST_F(Throttle, HeldBackChangeReachesTheFileAtTheWindowsEndWithNoFurtherRequest) {
  SetValue("n", "a", 1);
  clock->Advance(0.05);
  SetValue("n", "a", 2);  // held back: 0.05 s after the write
  SetValue("n", "a", 3);  // the same window: one write for both
  clock->Advance(0.049);
  EXPECT_EQ(writes, 1);
  const auto requests = SaveRequestCountForTesting();
  clock->Advance(0.002);  // 0.101 s after the write
  CatchUpBackgroundForTesting();
  EXPECT_NE(ReadFileText(env.saveFile()).find("\"a\": 3"), std::string::npos);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(SaveRequestCountForTesting(), requests);  // nobody asked again
  clock->Advance(1);
  EXPECT_EQ(writes, 2);
}

// A write the trailing writer cannot make is said on standard error once a
// run, naming the save file: a disk that stays full fails every one.
TEST_F(Throttle, TrailingWriteFailuresAreSaidOnceNamingTheSaveFile) {
  std::atomic<bool> full{false};
  std::atomic<int> failed{0};
  textfileio::SetSaveFaultForTesting([&](std::string_view step) {
    if (step != "write" || !full) return;
    ++failed;
    DiskFull(step);
  });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (int spell = 1; spell <= 5; ++spell) {
    full = false;
    // Past the owed save's next try, which the store's thread makes now on
    // a working disk: made later, it would meet the full one below and
    // count as one more failure.
    clock->Advance(3);
    CatchUpBackgroundForTesting();
    SetValue("n", "a", spell * 10);
    clock->Advance(0.05);
    SetValue("n", "a", spell * 10 + 1);  // held back for the trailing writer
    full = true;
    clock->Advance(0.06);
    CatchUpBackgroundForTesting();
    ASSERT_EQ(failed, spell);
  }
  // The last failure's report is out once a write works again.
  full = false;
  clock->Advance(3);
  CatchUpBackgroundForTesting();
  SetValue("n", "a", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLines(err, "Savefile write failed: "), 1) << err;
  EXPECT_NE(err.find("Savefile write failed: cannot write " + env.saveFile().string() +
                     ": No space left on device\n"),
            std::string::npos)
      << err;
}

TEST_F(Throttle, KeyOrderAloneWritesNothing) {
  SetValue("n", "a", 1);
  SetValue("x", "k", 1);
  clock->Advance(1);
  SetValue("x", "k", 1);  // writes {n, x}
  int after = writes;
  DeleteNameSpace("n");   // both requests fall in the window of that write,
  SetValue("n", "a", 1);  // leaving {x, n}: the same content in another order
  clock->Advance(1);
  SetValue("n", "a", 1);
  EXPECT_EQ(writes, after);
}

TEST_F(Throttle, WallClockStepsDoNotMatter) {
  SetValue("n", "a", 1);
  clock->SetWall(1700000000.0 - 3600);  // the system clock is set back an hour
  clock->Advance(0.2);
  SetValue("n", "a", 2);
  EXPECT_EQ(writes, 2);
  clock->SetWall(1700000000.0 + 86400);  // and forward a day
  SetValue("n", "a", 3);                 // only 0 s passed on the monotonic clock
  EXPECT_EQ(writes, 2);
}

TEST_F(Throttle, ChangeAndChangeBackWriteTwice) {
  SetValue("n", "a", 1);
  clock->Advance(1);
  SetValue("n", "a", 2);
  clock->Advance(1);
  SetValue("n", "a", 1);
  EXPECT_EQ(writes, 3);
}

TEST_F(Throttle, ShutdownWritesUnconditionally) {
  SetValue("n", "a", 1);
  Shutdown();  // same content, inside the window
  Shutdown();
  EXPECT_EQ(writes, 3);
  clock->Advance(0.05);
  SetValue("n", "a", 2);  // the throttle's window still runs from its own write
  EXPECT_EQ(writes, 3);
}

// A test removes its data folder once the store has settled: a trailing
// write under way ends first, and a change still held back is dropped, so
// nothing writes into the folder while it goes or after.
TEST(TrailingWrite, SettlingEndsTheWriteUnderWayAndDropsTheOneHeldBack) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  const std::thread::id self = std::this_thread::get_id();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> trailingWrites{0};
  textfileio::SetSaveFaultForTesting([&](std::string_view step) {
    if (step != "write" || std::this_thread::get_id() == self) return;
    if (++trailingWrites == 1) {
      entered.set_value();
      go.wait();
    }
  });
  SetValue("n", "a", 1);
  SetValue("n", "a", 2);  // held back for the window
  clock->Advance(0.2);    // the trailing writer takes it up and stops inside the write
  entered.get_future().wait();
  auto settled = std::async(std::launch::async, SettleTrailingWriteForTesting);
  EXPECT_EQ(settled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  settled.get();
  EXPECT_NE(ReadFileText(env.saveFile()).find("\"a\": 2"), std::string::npos);

  clock->Advance(1);
  SetValue("n", "a", 3);  // written at once
  SetValue("n", "a", 4);  // held back
  SettleTrailingWriteForTesting();
  fs::remove_all(env.appPath());
  clock->Advance(1);  // its window is long over: still nobody writes it
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(env.appPath()));
  EXPECT_EQ(trailingWrites, 1);
}

TEST(AtomicWrite, FailureAtAnyStepKeepsTheOldFile) {
  for (const char* failing : {"write", "fsync", "rename"}) {
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", "old");
    std::string old = ReadFileText(env.saveFile());
    textfileio::SetSaveFaultForTesting([failing](std::string_view step) {
      if (step == failing) throw textfileio::FileError("injected");
    });
    clock->Advance(1);
    EXPECT_NO_THROW(SetValue("n", "a", "new")) << failing;
    EXPECT_EQ(GetValue("n", "a"), "new") << "the change stays in memory";
    EXPECT_EQ(ReadFileText(env.saveFile()), old) << failing;
    EXPECT_EQ(FilesIn(env.dataDir()).size(), 3u) << "no temp file left behind";
    textfileio::SetSaveFaultForTesting(nullptr);
    SetValue("n", "a", "new");
    EXPECT_EQ(ReadFileText(env.saveFile()), old) << "the next try waits a while";
    clock->Advance(2);
    SetValue("n", "a", "new");  // the owed save is tried again and writes
    EXPECT_NE(ReadFileText(env.saveFile()).find("new"), std::string::npos) << failing;
  }
}

TEST(AtomicWrite, UnwritableDataFolderReportsAndKeepsTheStore) {
  StoreEnv env;
  fs::create_directories(env.appPath());
  WriteFileText(env.dataDir(), "a file where the data folder belongs");
  EXPECT_NO_THROW(SetValue("n", "a", 1));
  EXPECT_EQ(GetValue("n", "a"), 1);
  EXPECT_THROW(Shutdown(), textfileio::FileError);
}

// A save file or log that cannot be written never stops the run: the store
// keeps every change, the failure is said once on the console and once in
// the log panel with the system's reason, and writing resumes by itself.
TEST(WriteFailures, SaidOnceWhileTheRunGoesOnAndWrittenWhenWritingWorks) {
  struct Case {
    const char* name;
    std::function<void(const StoreEnv&)> breakIt, mendIt;
    const char* said;  // the console line's start
    const char* tag;
    const char* reason;
    bool saveWritten;  // the save file gets the changes while it is broken
  } cases[] = {
      {"save file made read-only",
       [](const StoreEnv& env) { fs::permissions(env.saveFile(), fs::perms::owner_read); },
       [](const StoreEnv& env) {
         fs::permissions(env.saveFile(), fs::perms::owner_read | fs::perms::owner_write);
       },
       "Savefile cannot be written: cannot write ", "SaveFileError", "Permission denied", false},
      {"disk full", [](const StoreEnv&) { textfileio::SetSaveFaultForTesting(DiskFull); },
       [](const StoreEnv&) { textfileio::SetSaveFaultForTesting(nullptr); },
       "Savefile cannot be written: cannot write ", "SaveFileError", "No space left on device",
       false},
      {"log folder that cannot be made",
       [](const StoreEnv& env) {
         fs::remove_all(env.dataDir() / "log");
         WriteFileText(env.dataDir() / "log", "a file where the log folder belongs");
       },
       [](const StoreEnv& env) { fs::remove(env.dataDir() / "log"); },
       "Log file cannot be written: cannot create folder ", "LogFileError", "Not a directory",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 0);
    textfileio::WriteLogFile();
    const std::string before = ReadFileText(env.saveFile());
    c.breakIt(env);
    PostedErrors posted;
    ::testing::internal::CaptureStdout();
    for (int i = 1; i <= 3; ++i) {
      clock->Advance(1);
      EXPECT_NO_THROW(SetValue("n", "a", i));
      EXPECT_NO_THROW(TextLog(std::vector<Value>(30, Value("line " + std::to_string(i)))));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetValue("n", "a"), 3) << "the store keeps every change";
    EXPECT_EQ(CountLines(out, c.said), 1) << out;
    EXPECT_EQ(out.find(".tmp-"), std::string::npos) << "the save file is named, not its means";
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    ASSERT_EQ(posted.Count(c.tag), 1) << posted.All();
    EXPECT_NE(posted.All().find(c.reason), std::string::npos) << posted.All();
    EXPECT_EQ(posted.entries.size(), 1u) << posted.All();
    if (!c.saveWritten) EXPECT_EQ(ReadFileText(env.saveFile()), before) << "left as it was";
    if (c.saveWritten)
      EXPECT_EQ(Value::parse(ReadFileText(env.saveFile()))["n"]["a"], 3)
          << "a log that cannot be written does not hold the save back";

    c.mendIt(env);
    clock->Advance(2);
    SetValue("n", "b", 1);  // the next change after the retry time writes again
    EXPECT_EQ(Value::parse(ReadFileText(env.saveFile()))["n"]["a"], 3);
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(Shutdown());
    ::testing::internal::GetCapturedStdout();
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    EXPECT_NE(log.find("line 1\n"), std::string::npos) << "buffered lines are written at last";
    EXPECT_NE(log.find("line 3\n"), std::string::npos);
  }
}

// The log panel's rows do not wrap: a failure entry gives the system's
// reason first, on the line that says what failed (or the line after it),
// and the file it concerns on a line of its own, never the temporary file
// of a save.
TEST(WriteFailures, PanelEntriesGiveTheReasonFirstAndTheFileOnALineOfItsOwn) {
  struct Case {
    const char* name;
    const char* tag;
    const char* reason;
    // Breaks a file and makes the app meet it; gives the file named.
    std::function<fs::path(const StoreEnv&, testing::FakeClock&)> meetIt;
  } cases[] = {
      {"read-only save file", "SaveFileError", "Permission denied",
       [](const StoreEnv& env, testing::FakeClock& clock) {
         fs::permissions(env.saveFile(), fs::perms::owner_read);
         clock.Advance(1);
         SetValue("n", "a", 2);
         return env.saveFile();
       }},
      {"full disk", "SaveFileError", "No space left on device",
       [](const StoreEnv& env, testing::FakeClock& clock) {
         textfileio::SetSaveFaultForTesting(DiskFull);
         clock.Advance(1);
         SetValue("n", "a", 2);
         return env.saveFile();
       }},
      {"a data folder that cannot be made", "SaveFileError", "Not a directory",
       [](const StoreEnv& env, testing::FakeClock& clock) {
         fs::remove_all(env.appPath());
         WriteFileText(env.appPath(), "a file where the app's folder belongs");
         clock.Advance(1);
         SetValue("n", "a", 2);
         return env.dataDir();
       }},
      {"a file where the log folder belongs", "LogFileError", "Not a directory",
       [](const StoreEnv& env, testing::FakeClock&) {
         fs::remove_all(env.dataDir() / "log");
         WriteFileText(env.dataDir() / "log", "x");
         TextLog(std::vector<Value>(30, Value("line")));
         return env.dataDir() / "log";
       }},
      {"key folder under a regular file, at load", "TokenLoadError", "Not a directory",
       [](const StoreEnv& env, testing::FakeClock&) {
         SetValue("app_system", "current_access_token", "SECRETcur");
         Shutdown();
         WriteFileText(env.root() / "blocker", "x");
         tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
         Reload();
         return env.root() / "blocker" / "QuenbyApp" / "token.key";
       }},
      {"key folder under a regular file, at a save", "TokenSaveError", "Not a directory",
       [](const StoreEnv& env, testing::FakeClock& clock) {
         WriteFileText(env.root() / "blocker", "x");
         tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
         clock.Advance(1);
         SetValue("app_system", "current_access_token", "SECRETnew");
         return env.root() / "blocker" / "QuenbyApp";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("n", "a", 1);
    textfileio::WriteLogFile();
    PostedErrors posted;
    ::testing::internal::CaptureStdout();
    const fs::path file = c.meetIt(env, *clock);
    ::testing::internal::GetCapturedStdout();
    textfileio::SetSaveFaultForTesting(nullptr);

    ASSERT_EQ(posted.Count(c.tag), 1) << posted.All();
    std::vector<std::string> lines;
    for (const auto& e : posted.entries)
      if (e[0] == c.tag)
        for (const Value& v : e) lines.push_back(v.get<std::string>());
    ASSERT_GE(lines.size(), 3u);
    // The reason stands on the first line after the tag or the one after it.
    const size_t reasonAt = lines[1].find(c.reason) != std::string::npos ? 1 : 2;
    EXPECT_NE(lines[reasonAt].find(c.reason), std::string::npos) << posted.All();
    EXPECT_EQ(lines[reasonAt + 1], file.string()) << posted.All();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i != reasonAt + 1)
        EXPECT_EQ(lines[i].find(file.string()), std::string::npos) << "the path stands alone";
      EXPECT_EQ(lines[i].find(".tmp-"), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].find("SECRET"), std::string::npos);
    }
  }
}

// A final save that cannot be written still fails the shut-down, and a
// read-only save file is never replaced, also not by that save.
TEST(WriteFailures, AReadOnlySaveFileIsNotTouchedAndTheFinalSaveReportsIt) {
  StoreEnv env;
  SetValue("n", "a", 1);
  fs::permissions(env.saveFile(), fs::perms::owner_read | fs::perms::group_read);
  const std::string before = ReadFileText(env.saveFile());
  ::testing::internal::CaptureStdout();
  SetValue("n", "a", 2);
  try {
    Shutdown();
    ADD_FAILURE() << "the final save must fail";
  } catch (const textfileio::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFileText(env.saveFile()), before);
  EXPECT_EQ(ModeOf(env.saveFile()), 0440);
}

using testing::Reports;

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// A run of hours outlives "said once": the save file's failure is said at
// the start of each failing spell and again when its reason changes, the
// spell's end is said too, and all of it lands in the day's log file with
// the whole path, so the last word is always the true one.
TEST(WriteFailures, SaidPerSpellAgainWhenTheReasonChangesAndTheEndToo) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  Reports said;
  ::testing::internal::CaptureStdout();
  auto save = [&](int v) {
    clock->Advance(1);
    SetValue("n", "a", v);
  };
  auto readOnly = [&](bool ro) {
    fs::permissions(env.saveFile(),
                    ro ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
  };

  readOnly(true);
  save(1);
  save(2);
  EXPECT_EQ(said.Tags(), std::vector<std::string>{"SaveFileError"}) << said.All();
  EXPECT_NE(Joined(said.Last()).find("Permission denied"), std::string::npos) << said.All();

  // Writable again: the end is said once saves have worked a while, with
  // no further save needed.
  readOnly(false);
  save(3);
  EXPECT_EQ(said.Tags().size(), 1u) << "not while it may still flap";
  clock->Advance(20);
  ASSERT_TRUE(said.WaitFor(2)) << said.All();
  EXPECT_EQ(said.Last(),
            (std::vector<std::string>{"info", "SaveFileOk",
                                      "Savefile can be written again; changes are saved.",
                                      env.saveFile().string()}));

  // Then the disk fills up: a new spell, said with its own reason (at once,
  // the quiet time after the last word being over).
  textfileio::SetSaveFaultForTesting(DiskFull);
  clock->Advance(10);
  save(4);
  ASSERT_EQ(said.Tags().size(), 3u) << said.All();
  EXPECT_EQ(said.Last()[1], "SaveFileError");
  EXPECT_NE(Joined(said.Last()).find("No space left on device"), std::string::npos);

  // The reason changes inside a spell: said again once the quiet time after
  // the last word is over, by the background thread.
  textfileio::SetSaveFaultForTesting(nullptr);
  readOnly(true);
  save(5);
  EXPECT_EQ(said.Tags().size(), 3u) << "held back by the quiet time";
  clock->Advance(10);
  ASSERT_TRUE(said.WaitFor(4)) << said.All();
  EXPECT_EQ(said.Last()[1], "SaveFileError");
  EXPECT_NE(Joined(said.Last()).find("Permission denied"), std::string::npos);
  save(6);
  EXPECT_EQ(said.Tags().size(), 4u);

  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLines(out, "Savefile cannot be written: "), 3) << out;
  EXPECT_EQ(CountLines(out, "Savefile can be written again: " + env.saveFile().string() + "\n"), 1)
      << out;

  // The day's log file has every word, the whole path on a line of its own.
  readOnly(false);
  textfileio::WriteLogFile();
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  size_t errors = 0, ends = 0, paths = 0;
  for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) {
    const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    errors += line.find(" Error    SaveFileError") != std::string::npos;
    ends += line.find(" Log      SaveFileOk") != std::string::npos;
    paths += line.size() >= env.saveFile().string().size() &&
             line.compare(line.size() - env.saveFile().string().size(), std::string::npos,
                          env.saveFile().string()) == 0;
  }
  EXPECT_EQ(errors, 3u) << log;
  EXPECT_EQ(ends, 1u) << log;
  EXPECT_EQ(paths, 4u) << log;
}

// However often the disk fails and recovers, and whatever reasons it
// gives, the store says so at most a few times a minute; once it works for
// good, the last word is that it does.
TEST(WriteFailures, AFlappingDiskIsSaidAboutAFewTimesAMinute) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  Reports said;
  ::testing::internal::CaptureStdout();
  std::mt19937 rng(11);
  for (int i = 1; i <= 1200; ++i) {  // two minutes and more, a save every 0.11 s
    switch (rng() % 3) {
      case 0: textfileio::SetSaveFaultForTesting(nullptr); break;
      case 1: textfileio::SetSaveFaultForTesting(DiskFull); break;
      case 2:
        textfileio::SetSaveFaultForTesting([](std::string_view step) {
          if (step == "rename")
            throw textfileio::FileError("cannot rename: Input/output error",
                                        textfileio::SAVE_PATH(), "Input/output error");
        });
        break;
    }
    clock->Advance(0.11);
    SetValue("n", "a", i);
  }
  textfileio::SetSaveFaultForTesting(nullptr);
  clock->Advance(3);  // past the owed save's next try
  SetValue("n", "a", -1);
  const size_t during = said.Tags().size();
  EXPECT_LE(during, 1200 * 0.11 / 10 + 2) << said.All();
  clock->Advance(30);
  CatchUpBackgroundForTesting();
  ASSERT_TRUE(said.Last().size() > 1 && said.Last()[1] == "SaveFileOk") << said.All();
  ::testing::internal::GetCapturedStdout();
}

// The log file follows the same rule: its failure is said per spell, and
// once lines reach it again that is said too, in the file itself as well.
TEST(WriteFailures, TheLogFileSaysWhenItCanBeWrittenAgain) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("n", "a", 0);
  textfileio::WriteLogFile();
  Reports said;
  ::testing::internal::CaptureStdout();
  fs::remove_all(env.dataDir() / "log");
  WriteFileText(env.dataDir() / "log", "a file where the log folder belongs");
  TextLog(std::vector<Value>(30, Value("while broken")));
  TextLog(std::vector<Value>(30, Value("while broken")));
  EXPECT_EQ(said.Tags(), std::vector<std::string>{"LogFileError"}) << said.All();

  fs::remove(env.dataDir() / "log");
  clock->Advance(textfileio::kLogRetrySeconds);  // the held lines' next try
  TextLog(std::vector<Value>(30, Value("mended")));
  clock->Advance(20);
  ASSERT_TRUE(said.WaitFor(2)) << said.All();
  EXPECT_EQ(said.Last()[1], "LogFileOk");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLines(out, "Log file cannot be written: "), 1) << out;
  EXPECT_EQ(CountLines(out, "Log file can be written again: "), 1) << out;
  textfileio::WriteLogFile();
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  EXPECT_NE(log.find("while broken\n"), std::string::npos);
  EXPECT_NE(log.find("Log file can be written again."), std::string::npos) << log;
}

// The headline of a token that cannot be protected says what happens to
// it, and says it again when that changes; a folder in the key's place is
// named for what it is.
TEST(Tokens, WhatIsSaidOfTokensThatCannotBeProtectedIsTrue) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  WriteFileText(env.saveFile(), R"({"app_system": {"current_access_token": "plainSECRETcur"}})");
  WriteFileText(env.root() / "blocker", "x");
  tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
  Reports said;
  ::testing::internal::CaptureStdout();
  Reload();
  clock->Advance(1);
  SetValue("app_system", "upload_interval", 2.0);  // nothing entered: every token is kept
  ASSERT_EQ(said.Tags(), std::vector<std::string>{"TokenSaveError"}) << said.All();
  const std::string kept = Joined(said.Last());
  EXPECT_NE(kept.find("Access tokens cannot be protected"), std::string::npos) << kept;
  EXPECT_NE(kept.find("Not a directory"), std::string::npos) << kept;
  EXPECT_NE(kept.find("a plain token stays plain."), std::string::npos) << kept;
  EXPECT_EQ(kept.find("cannot be kept after exit"), std::string::npos) << kept;
  EXPECT_EQ(Value::parse(ReadFileText(env.saveFile()))["app_system"]["current_access_token"],
            "plainSECRETcur");

  clock->Advance(1);
  SetValue("app_system", "current_access_token", "newSECRET");  // entered: saved as null
  clock->Advance(10);
  ASSERT_TRUE(said.WaitFor(2)) << said.All();
  const std::string lost = Joined(said.Last());
  EXPECT_NE(lost.find("Access tokens cannot be kept after exit"), std::string::npos) << lost;
  EXPECT_EQ(lost.find("plain"), std::string::npos) << lost;
  EXPECT_TRUE(
      Value::parse(ReadFileText(env.saveFile()))["app_system"]["current_access_token"].is_null());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(CountLines(out, "Access tokens cannot be protected: "), 1) << out;
  EXPECT_EQ(CountLines(out, "Access tokens cannot be kept after exit: "), 1) << out;
  EXPECT_EQ((out + said.All()).find("SECRET"), std::string::npos);

  // Both are in the day's log file, with the whole path of the key folder.
  textfileio::WriteLogFile();
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  EXPECT_NE(log.find("Access tokens cannot be protected"), std::string::npos) << log;
  EXPECT_NE(log.find("Access tokens cannot be kept after exit"), std::string::npos) << log;
  EXPECT_NE(log.find((env.root() / "blocker" / "QuenbyApp").string() + "\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

TEST(Tokens, AFolderInTheKeysPlaceIsNamedForWhatItIs) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "SECRETcur");
  Shutdown();
  fs::remove(env.keyDir() / "token.key");
  fs::create_directories(env.keyDir() / "token.key");
  tokenprotect::SetKeyDirForTesting(env.keyDir());  // as a new run
  Reports said;
  ::testing::internal::CaptureStdout();
  Reload();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Is a directory"), std::string::npos) << out;
  EXPECT_EQ(out.find("32-byte"), std::string::npos) << out;
  ASSERT_EQ(said.Tags(), std::vector<std::string>{"TokenLoadError"}) << said.All();
  EXPECT_NE(said.All().find("cannot open the key file: Is a directory"), std::string::npos)
      << said.All();
  // The load's report is in the day's log file too.
  textfileio::WriteLogFile();
  EXPECT_NE(ReadFileText(textfileio::LOG_PATH()).find((env.keyDir() / "token.key").string() + "\n"),
            std::string::npos);
}

// Once the final save is made, no save starts: the exit that follows could
// cut it off midway and leave its temporary file. Later changes stay in
// memory.
TEST(WriteFailures, NoSaveStartsAfterTheFinalSave) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  std::atomic<int> writes{0};
  textfileio::SetSaveFaultForTesting([&](std::string_view step) { writes += step == "write"; });
  SetValue("n", "a", 1);
  clock->Advance(0.05);
  SetValue("n", "a", 2);  // held back for the trailing writer
  ::testing::internal::CaptureStdout();
  Shutdown();
  ::testing::internal::GetCapturedStdout();
  const int made = writes;
  const std::string saved = ReadFileText(env.saveFile());
  std::thread plugin([] { SetValue("n", "a", 3); });
  plugin.join();
  clock->Advance(1);
  SetValue("n", "b", 4);
  clock->Advance(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the trailing writer's chance
  EXPECT_EQ(writes, made);
  EXPECT_EQ(ReadFileText(env.saveFile()), saved);
  EXPECT_EQ(Value::parse(saved)["n"]["a"], 2);
  EXPECT_EQ(GetValue("n", "a"), 3) << "kept in memory";
  for (const auto& name : FilesIn(env.dataDir()))
    EXPECT_EQ(name.string().find(".tmp-"), std::string::npos) << name;
}

TEST(Tokens, NeverInTheFileAndReadBack) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "n1234eyJcurrentSECRET");
  Value all = Value::object();
  all["first"] = "n1234eyJfirstSECRET";
  all["second"] = "n1234eyJsecondSECRET";
  SetValue("app_system", "access_token", all);
  SetValue("app_system", "servicehost", "example.invalid");
  Shutdown();
  std::string file = ReadFileText(env.saveFile());
  EXPECT_EQ(file.find("SECRET"), std::string::npos);
  EXPECT_EQ(file.find("n1234"), std::string::npos);
  EXPECT_NE(file.find(tokenprotect::kMark), std::string::npos);
  EXPECT_NE(file.find("example.invalid"), std::string::npos);
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "n1234eyJcurrentSECRET")
      << "the store keeps plain text";
  EXPECT_EQ(ModeOf(env.keyDir()), 0700);
  EXPECT_EQ(ModeOf(env.keyDir() / "token.key"), 0600);

  Reload();
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "n1234eyJcurrentSECRET");
  EXPECT_EQ(GetValue("app_system", "access_token").dump(), all.dump());
}

TEST(Tokens, PlainTokensLoadAndGetProtected) {
  StoreEnv env;
  WriteFileText(
      env.saveFile(),
      R"({"app_system": {"current_access_token": "plainTOKEN", "access_token": {"a": "plainTOKEN", "b": null}}})");
  LoadAppData();
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "plainTOKEN");
  EXPECT_TRUE(GetValue("app_system", "access_token")["b"].is_null());
  Shutdown();
  EXPECT_EQ(ReadFileText(env.saveFile()).find("plainTOKEN"), std::string::npos);
  Reload();
  EXPECT_EQ(GetValue("app_system", "access_token")["a"], "plainTOKEN");
}

TEST(Tokens, AnotherUsersKeyGivesNull) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "currentSECRET");
  SetValue("app_system", "access_token", Value::parse(R"({"mine": "mineSECRET"})"));
  SetValue("app_system", "upload_interval", 2.0);
  Shutdown();
  tokenprotect::SetKeyDirForTesting(env.root() / "other-user");
  tokenprotect::Protect("x");  // that user has a key of their own
  ::testing::internal::CaptureStdout();
  Reload();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(GetValue("app_system", "current_access_token").is_null());
  EXPECT_TRUE(GetValue("app_system", "access_token")["mine"].is_null());
  EXPECT_EQ(GetValue("app_system", "upload_interval"), 2.0);
  EXPECT_NE(out.find("app_system/access_token/mine"), std::string::npos);
  EXPECT_NE(out.find("app_system/current_access_token"), std::string::npos);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
}

TEST(Tokens, NoKeyAtAllGivesNullAndCreatesNoKey) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "currentSECRET");
  Shutdown();
  tokenprotect::SetKeyDirForTesting(env.root() / "nobody");
  Reload();
  EXPECT_TRUE(GetValue("app_system", "current_access_token").is_null());
  EXPECT_FALSE(fs::exists(env.root() / "nobody"));
}

TEST(Tokens, KeyRemovedWhileRunningIsMadeAgain) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "SECRET");
  Shutdown();
  fs::remove_all(env.keyDir());
  Shutdown();
  EXPECT_TRUE(fs::exists(env.keyDir() / "token.key"));
  Reload();
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "SECRET");
}

// A key file replaced while the app runs (a sync of the config folder from
// another machine, by rename or written in place) is the one the next save
// protects with, so the next start opens every token; one that is no key
// leaves the file as it was and is said.
TEST(Tokens, AKeyFileChangedWhileRunningIsTheOneTheNextSaveUses) {
  const std::string otherKey = "another machine's key, 32 bytes!";
  ASSERT_EQ(otherKey.size(), 32u);
  struct Case {
    const char* name;
    std::function<void(const fs::path& keyFile)> change;
    const char* why;  // the reason said when no valid key is left; "" when one is
    bool othersKey;   // the key file then holds otherKey
  } cases[] = {
      {"another key put in place by rename",
       [&](const fs::path& keyFile) {
         WriteFileText(keyFile.parent_path() / ".sync-part", otherKey);
         fs::rename(keyFile.parent_path() / ".sync-part", keyFile);
       },
       "", true},
      {"another key written in place, the same size",
       [&](const fs::path& keyFile) {
         const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::pwrite(fd, otherKey.data(), otherKey.size(), 0), 32);
         ::close(fd);
       },
       "", true},
      {"key removed", [](const fs::path& keyFile) { fs::remove(keyFile); }, "", false},
      {"a folder",
       [](const fs::path& keyFile) {
         fs::remove(keyFile);
         fs::create_directory(keyFile);
       },
       "Is a directory", false},
      {"a key of the wrong size",
       [&](const fs::path& keyFile) { WriteFileText(keyFile, otherKey.substr(1)); },
       "is not a 32-byte key", false},
      {"a FIFO",
       [](const fs::path& keyFile) {
         fs::remove(keyFile);
         ASSERT_EQ(::mkfifo(keyFile.c_str(), 0600), 0);
       },
       "is not a regular file", false},
      {"a symbolic link to a key",
       [&](const fs::path& keyFile) {
         WriteFileText(keyFile.parent_path() / "elsewhere.key", otherKey);
         fs::remove(keyFile);
         fs::create_symlink("elsewhere.key", keyFile);
       },
       "Is a symbolic link", false},
      {"a symbolic link to nowhere",
       [](const fs::path& keyFile) {
         fs::remove(keyFile);
         fs::create_symlink("gone.key", keyFile);
       },
       "Is a symbolic link", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool keyLeft = *c.why == '\0';
    StoreEnv env;
    testing::ScopedFakeClock clock;
    const fs::path keyFile = env.keyDir() / "token.key";
    SetValue("app_system", "current_access_token", "SECRETcur");
    clock->Advance(1);
    SetValue("app_system", "access_token", Value::parse(R"({"a": "SECRETa"})"));
    const Value before = Value::parse(ReadFileText(env.saveFile()))["app_system"];
    const std::string firstKey = ReadFileText(keyFile);

    c.change(keyFile);
    Reports said;
    ::testing::internal::CaptureStdout();
    clock->Advance(1);
    SetValue("app_system", "access_token",
             Value::parse(R"({"a": "SECRETa", "new": "SECRETnew"})"));  // entered after it
    clock->Advance(1);
    SetValue("app_system", "upload_interval", 2.0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string text = ReadFileText(env.saveFile());
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    const Value after = Value::parse(text)["app_system"];

    if (keyLeft) {
      EXPECT_EQ(said.Tags(), std::vector<std::string>{}) << said.All();
      EXPECT_EQ(out.find("Access tokens"), std::string::npos) << out;
      const std::string key = ReadFileText(keyFile);
      EXPECT_EQ(key.size(), 32u);
      EXPECT_EQ(key == otherKey, c.othersKey) << "the key it found is left as it is";
      EXPECT_NE(key, firstKey);
    } else {
      ASSERT_EQ(said.Tags(), std::vector<std::string>{"TokenSaveError"}) << said.All();
      EXPECT_NE(said.All().find("Access tokens cannot be kept after exit"), std::string::npos)
          << said.All();
      EXPECT_NE(said.All().find(c.why), std::string::npos) << said.All();
      EXPECT_NE(said.All().find(keyFile.string()), std::string::npos) << said.All();
      EXPECT_EQ(CountLines(out, "Access tokens cannot be kept after exit: "), 1) << out;
      // The keyless rule: the file keeps what it held, a new token is null.
      EXPECT_EQ(after["current_access_token"], before["current_access_token"]);
      EXPECT_EQ(after["access_token"]["a"], before["access_token"]["a"]);
      EXPECT_TRUE(after["access_token"]["new"].is_null());
      fs::remove_all(keyFile);
      WriteFileText(keyFile, firstKey);  // the only valid key there was
    }

    // The next start opens every token the file holds under a key that exists.
    tokenprotect::SetKeyDirForTesting(env.keyDir());  // a new run remembers nothing
    ::testing::internal::CaptureStdout();
    Reload();
    const std::string loaded = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded.find("cannot be unprotected"), std::string::npos) << loaded;
    EXPECT_EQ(GetValue("app_system", "current_access_token"), "SECRETcur");
    EXPECT_EQ(GetValue("app_system", "access_token"),
              Value::parse(keyLeft ? R"({"a": "SECRETa", "new": "SECRETnew"})"
                                   : R"({"a": "SECRETa", "new": null})"));
  }
}

// A load reads the key file as it is then, not as an earlier save of the run
// found it: the key and the save file may both have come from another
// machine meanwhile.
TEST(Tokens, ALoadUsesTheKeyFileAsItIsThen) {
  StoreEnv env;
  tokenprotect::SetKeyDirForTesting(env.root() / "other-machine");
  const std::string protectedThere = tokenprotect::Protect("SECRETthere");
  tokenprotect::SetKeyDirForTesting(env.keyDir());
  SetValue("app_system", "current_access_token", "SECREThere");  // this machine's key is made
  ASSERT_NE(ReadFileText(env.keyDir() / "token.key"),
            ReadFileText(env.root() / "other-machine" / "token.key"));

  fs::rename(env.root() / "other-machine" / "token.key", env.keyDir() / "token.key");
  WriteFileText(env.saveFile(),
                R"({"app_system": {"current_access_token": ")" + protectedThere + R"("}})");
  ::testing::internal::CaptureStdout();
  Reload();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("cannot be unprotected"), std::string::npos) << out;
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "SECRETthere");
}

// A full disk in the key folder is one reason however often a save meets
// it: the words name the key file, never the temporary file of one try, so
// the spell is said once and two saves give the same text.
TEST(Tokens, AKeyThatCannotBeWrittenIsNamedByTheKeyFile) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  const fs::path keyFile = env.keyDir() / "token.key";
  const std::string why = "cannot write key file " + keyFile.string() + ": No space left on device";
  std::optional<int> status = testing::RunWithPrivateMounts([&] {
    if (!testing::MountFullDisk(env.keyDir().string(), 64 << 10)) return testing::kCannotMount;
    int rc = 0;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) {
        std::fprintf(stderr, "%s\n", what.c_str());
        rc = 1;
      }
    };
    std::vector<std::string> reasons;
    for (int i = 0; i < 2; ++i) {
      Value data = Value::parse(R"({"app_system": {"current_access_token": "SECRET"}})");
      reasons.push_back(tokenprotect::ProtectTokensForSave(data).value_or("(protected)"));
      check(reasons.back() == why, "the reason is " + reasons.back());
    }

    Reports said;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) {
      clock->Advance(11);  // past the quiet time: a new reason would be said
      SetValue("app_system", "current_access_token", "SECRET" + std::to_string(i));
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    check(CountLines(out, "Access tokens cannot be kept after exit: " + why + "\n") == 1,
          "not said once:\n" + out);
    check(said.Tags() == std::vector<std::string>{"TokenSaveError"}, said.All());
    check(said.All().find(keyFile.string()) != std::string::npos, said.All());
    check(said.All().find(".token.key.") == std::string::npos, said.All());
    for (const auto& name : FilesIn(env.keyDir()))
      check(name == ".filler", "left in the key folder: " + name.string());
    ::umount2(env.keyDir().c_str(), MNT_DETACH);
    return rc;
  });
  if (!status) GTEST_SKIP() << "no right to mount here";
  EXPECT_EQ(*status, 0) << "see the lines above";
}

TEST(Tokens, KeyFolderThatCannotBeMadeLeavesTokensOutAndSaysSoOnce) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  std::vector<std::vector<Value>> entries;
  SetErrorLog([&](const std::vector<Value>& texts) { entries.push_back(texts); });
  SetValue("n", "a", 1);
  WriteFileText(env.root() / "blocker", "x");  // a file where the key folder's parent belongs
  tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
  ::testing::internal::CaptureStdout();
  clock->Advance(1);
  EXPECT_NO_THROW(SetValue("app_system", "current_access_token", "n1234SECRETcur"));
  clock->Advance(1);
  EXPECT_NO_THROW(
      SetValue("app_system", "access_token", Value::parse(R"({"a": "n1234SECRETa", "b": null})")));
  clock->Advance(1);
  EXPECT_NO_THROW(GetValueAsWriteDefault("app_system", "upload_interval", 1.0));
  EXPECT_NO_THROW(Shutdown());
  std::string out = ::testing::internal::GetCapturedStdout();
  SetErrorLog(nullptr);

  std::string file = ReadFileText(env.saveFile());
  EXPECT_EQ(file.find("SECRET"), std::string::npos);
  Value saved = Value::parse(file);
  EXPECT_TRUE(saved["app_system"]["current_access_token"].is_null());
  EXPECT_TRUE(saved["app_system"]["access_token"]["a"].is_null());
  EXPECT_EQ(saved["app_system"]["upload_interval"], 1.0) << "the rest of the store is saved";
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "n1234SECRETcur")
      << "the run keeps using the token";

  EXPECT_EQ(CountLines(out, "Access tokens cannot be kept after exit: "), 1) << out;
  EXPECT_NE(out.find("cannot create key folder " + (env.root() / "blocker" / "QuenbyApp").string()),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_GE(entries[0].size(), 2u);
  EXPECT_EQ(entries[0][0], "TokenSaveError");
  EXPECT_NE(entries[0][1].get<std::string>().find("Access tokens cannot be kept after exit"),
            std::string::npos);
  EXPECT_EQ(Value(entries[0]).dump().find("SECRET"), std::string::npos);
}

TEST(Tokens, KeyLostWhileRunningKeepsTheProtectedTextInTheFile) {
  StoreEnv env;
  SetValue("app_system", "current_access_token", "SECRETcur");
  SetValue("app_system", "access_token", Value::parse(R"({"a": "SECRETa"})"));
  Shutdown();
  Reload();
  Value before = Value::parse(ReadFileText(env.saveFile()));
  ASSERT_TRUE(before["app_system"]["current_access_token"].is_string());
  fs::remove_all(env.keyDir());
  WriteFileText(env.keyDir(), "x");  // the key folder cannot be made again
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(Shutdown());
  ::testing::internal::GetCapturedStdout();
  std::string file = ReadFileText(env.saveFile());
  EXPECT_EQ(file.find("SECRET"), std::string::npos);
  Value after = Value::parse(file);
  EXPECT_EQ(after["app_system"]["current_access_token"],
            before["app_system"]["current_access_token"]);
  EXPECT_EQ(after["app_system"]["access_token"]["a"], before["app_system"]["access_token"]["a"]);
}

// A run that cannot read or protect the tokens keeps in the file what the
// file held for them; the run after it, with the key back, reads them all.
TEST(Tokens, ARunWithoutTheKeyKeepsWhatTheFileHeld) {
  struct Case {
    const char* name;
    // Takes the key away for the second run; gives the reason's words.
    std::function<std::string(const StoreEnv&)> loseKey;
    bool newTokenProtected;  // a key can be made (or is there) for a new token
  } cases[] = {
      {"key folder under a regular file",
       [](const StoreEnv& env) {
         WriteFileText(env.root() / "blocker", "x");
         tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
         return std::string("Not a directory");
       },
       false},
      {"damaged key file",
       [](const StoreEnv& env) {
         WriteFileText(env.keyDir() / "token.key", "short");
         tokenprotect::SetKeyDirForTesting(env.keyDir());
         return std::string("is not a 32-byte key");
       },
       false},
      {"key file gone",
       [](const StoreEnv& env) {
         fs::remove(env.keyDir() / "token.key");
         tokenprotect::SetKeyDirForTesting(env.keyDir());
         return std::string("no key file");
       },
       true},
      {"file from another machine",
       [](const StoreEnv& env) {
         tokenprotect::SetKeyDirForTesting(env.root() / "other-machine");
         tokenprotect::Protect("x");  // that machine's own key
         return std::string("does not open it");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    testing::ScopedFakeClock clock;
    SetValue("app_system", "current_access_token", "SECRETcur");
    SetValue("app_system", "access_token",
             Value::parse(R"({"a": "SECRETcur", "b": "SECRETb", "gone": "SECRETgone"})"));
    Shutdown();
    const Value first = Value::parse(ReadFileText(env.saveFile()))["app_system"];
    const std::string key = ReadFileText(env.keyDir() / "token.key");

    // The run without the key.
    const std::string why = c.loseKey(env);
    PostedErrors posted;
    ::testing::internal::CaptureStdout();
    Reload();
    EXPECT_TRUE(GetValue("app_system", "current_access_token").is_null());
    EXPECT_TRUE(GetValue("app_system", "access_token")["b"].is_null());
    clock->Advance(1);
    SetValue("app_system", "upload_interval", 2.0);
    Value tokens = GetValue("app_system", "access_token");
    tokens.erase("gone");         // the user deletes one
    tokens["new"] = "SECRETnew";  // and enters one
    clock->Advance(1);
    SetValue("app_system", "access_token", tokens);
    Shutdown();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Access token cannot be unprotected, loaded as null: "
                       "app_system/current_access_token\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Access tokens not read: "), std::string::npos) << out;
    EXPECT_NE(out.find(why), std::string::npos) << out;
    ASSERT_EQ(posted.Count("TokenLoadError"), 1) << posted.All();
    const std::string entry = posted.All();
    EXPECT_NE(entry.find(why), std::string::npos) << entry;
    for (const char* place : {"app_system/current_access_token", "app_system/access_token/a",
                              "app_system/access_token/b", "app_system/access_token/gone"})
      EXPECT_NE(entry.find(place), std::string::npos) << place;
    EXPECT_EQ((out + entry).find("SECRET"), std::string::npos);

    const std::string text = ReadFileText(env.saveFile());
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    const Value second = Value::parse(text)["app_system"];
    EXPECT_EQ(second["current_access_token"], first["current_access_token"]);
    EXPECT_EQ(second["access_token"]["a"], first["access_token"]["a"]);
    EXPECT_EQ(second["access_token"]["b"], first["access_token"]["b"]);
    EXPECT_FALSE(second["access_token"].contains("gone"));
    EXPECT_EQ(second["access_token"]["new"].is_string(), c.newTokenProtected)
        << "a token first entered without a usable key is written as null";
    EXPECT_EQ(second["upload_interval"], 2.0);

    // The key is back.
    fs::create_directories(env.keyDir());
    WriteFileText(env.keyDir() / "token.key", key);
    tokenprotect::SetKeyDirForTesting(env.keyDir());
    Reload();
    EXPECT_EQ(GetValue("app_system", "current_access_token"), "SECRETcur");
    EXPECT_EQ(GetValue("app_system", "access_token")["a"], "SECRETcur");
    EXPECT_EQ(GetValue("app_system", "access_token")["b"], "SECRETb");
  }
}

TEST(Tokens, OldPlainTokensStayAsTheyStoodUntilAKeyProtectsThem) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  const std::string old =
      R"({"app_system": {"current_access_token": "plainSECRET", "access_token": {"a": "plainSECRET"}}})";
  WriteFileText(env.saveFile(), old);
  WriteFileText(env.root() / "blocker", "x");
  tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
  ::testing::internal::CaptureStdout();
  LoadAppData();
  clock->Advance(1);
  SetValue("n", "k", 1);
  Shutdown();
  ::testing::internal::GetCapturedStdout();
  Value saved = Value::parse(ReadFileText(env.saveFile()));
  EXPECT_EQ(saved["app_system"]["current_access_token"], "plainSECRET");
  EXPECT_EQ(saved["app_system"]["access_token"]["a"], "plainSECRET");

  tokenprotect::SetKeyDirForTesting(env.keyDir());
  Reload();
  Shutdown();
  EXPECT_EQ(ReadFileText(env.saveFile()).find("plainSECRET"), std::string::npos);
  Reload();
  EXPECT_EQ(GetValue("app_system", "current_access_token"), "plainSECRET");
}

// Once the user changes a place, what the file held there is not brought
// back: not when the new token cannot be protected, not when the place is
// emptied again.
TEST(Tokens, AChangedPlaceIsTheUsersFromThenOn) {
  StoreEnv env;
  testing::ScopedFakeClock clock;
  SetValue("app_system", "current_access_token", "SECRETold");
  Shutdown();
  WriteFileText(env.root() / "blocker", "x");
  tokenprotect::SetKeyDirForTesting(env.root() / "blocker" / "QuenbyApp");
  ::testing::internal::CaptureStdout();
  Reload();
  const std::string unreadable =
      Value::parse(ReadFileText(env.saveFile()))["app_system"]["current_access_token"];
  clock->Advance(1);
  SetValue("app_system", "current_access_token", "SECRETnew");
  EXPECT_TRUE(
      Value::parse(ReadFileText(env.saveFile()))["app_system"]["current_access_token"].is_null());
  clock->Advance(1);
  SetValue("app_system", "current_access_token", nullptr);
  Shutdown();
  ::testing::internal::GetCapturedStdout();
  const std::string text = ReadFileText(env.saveFile());
  EXPECT_TRUE(Value::parse(text)["app_system"]["current_access_token"].is_null());
  EXPECT_EQ(text.find(unreadable), std::string::npos);
}

TEST(Tokens, KeyIsMadeOnceAndKept) {
  StoreEnv env;
  std::string a = tokenprotect::Protect("t");
  std::string key = ReadFileText(env.keyDir() / "token.key");
  EXPECT_EQ(key.size(), 32u);
  tokenprotect::SetKeyDirForTesting(env.keyDir());  // as a new run
  EXPECT_EQ(tokenprotect::Unprotect(a), "t");
  EXPECT_NE(tokenprotect::Protect("t"), a) << "fresh nonce each time";
  EXPECT_EQ(ReadFileText(env.keyDir() / "token.key"), key);
  EXPECT_FALSE(tokenprotect::Unprotect(std::string(tokenprotect::kMark) + "AAAA"));
  std::string tampered = a;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(tokenprotect::Unprotect(tampered));
}

// ---- loading --------------------------------------------------------------------

std::string FlushedLog(const StoreEnv&) {
  textfileio::WriteLogFile();
  return ReadFileText(textfileio::LOG_PATH());
}

TEST(Load, FirstStartWithNoDataFolder) {
  StoreEnv env;
  ::testing::internal::CaptureStdout();
  LoadAppData();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "LoadAppData\nRotationLogFile\n");
  EXPECT_FALSE(fs::exists(env.dataDir())) << "loading creates nothing";
  EXPECT_EQ(SnapshotForTesting(), Value::object());
  ::testing::internal::CaptureStdout();
  SetValue("app_system", "k", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Create new Logfile\n");
  for (const char* p : {"log", "plugin", "quenbyappdata.json"})
    EXPECT_TRUE(fs::exists(env.dataDir() / p)) << p;
  std::string log = FlushedLog(env);
  EXPECT_NE(log.find("Error    SaveData has abnormality\n"), std::string::npos);
  EXPECT_NE(log.find("Error    Savefile not found.\n"), std::string::npos);
  EXPECT_NE(log.find("Log      Load Data\n"), std::string::npos);
  EXPECT_EQ(log.find("Fallback"), std::string::npos);
}

TEST(Load, ValidFileKeepsOrderAndLogsNoError) {
  StoreEnv env;
  WriteFileText(env.saveFile(), R"({"z": {"b": 1, "a": [1, 2.5]}, "a": {"y": null, "x": "t"}})");
  LoadAppData();
  EXPECT_EQ(SnapshotForTesting().dump(), R"({"z":{"b":1,"a":[1,2.5]},"a":{"y":null,"x":"t"}})");
  std::string log = FlushedLog(env);
  EXPECT_EQ(log.find("Error"), std::string::npos);
  EXPECT_NE(log.find("Load Data"), std::string::npos);
}

struct BadFile {
  const char* name;
  std::string content;
};

TEST(Load, DamagedFilesFallBackToEmptyKeepABackupAndDump) {
  std::string deep(100000, '[');
  BadFile cases[] = {
      {"empty", ""},
      {"list", "[1, 2]"},
      {"truncated", R"({"app_system": {"k": 1)"},
      {"garbage", "not json at all"},
      {"deep nesting", deep},
      {"trailing data", "{} {}"},
  };
  for (const auto& c : cases) {
    StoreEnv env;
    WriteFileText(env.saveFile(), c.content);
    ASSERT_NO_THROW(LoadAppData()) << c.name;
    EXPECT_EQ(SnapshotForTesting(), Value::object()) << c.name;
    EXPECT_EQ(ReadFileText(env.saveFile()), c.content) << "left in place until a save";
    std::string log = FlushedLog(env);
    EXPECT_NE(log.find("Error    Fallback Empty Data\n"), std::string::npos) << c.name;
    EXPECT_NE(log.find("========== abnormality data dump =========="), std::string::npos);
    auto kept = log.find("Damaged savefile kept as ");
    ASSERT_NE(kept, std::string::npos) << c.name;
    std::string backup = log.substr(kept + 25, log.find('\n', kept) - kept - 25);
    EXPECT_EQ(ReadFileText(backup), c.content) << c.name;
    EXPECT_EQ(ModeOf(backup), 0600);
  }
}

TEST(Load, EmptyFileDumpIsAnEmptyLine) {
  StoreEnv env;
  WriteFileText(env.saveFile(), "");
  LoadAppData();
  std::string log = FlushedLog(env);
  auto head = log.find("==========\n");
  ASSERT_NE(head, std::string::npos);
  // The dump line (empty text) and the closing empty text: two "Error" lines
  // with nothing after the level field.
  std::string rest = log.substr(head + 11);
  EXPECT_EQ(rest.substr(28, 11), " Error    \n");
}

TEST(Load, DumpOfDamagedFileHidesTokens) {
  StoreEnv env;
  std::string damaged =
      R"({"app_system": {"current_access_token": "n1234SECRETone", "access_token": {"a": "n1234SECRETtwo", "b": "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.SECRETsig"}, "x": )";
  WriteFileText(env.saveFile(), damaged);
  LoadAppData();
  std::string log = FlushedLog(env);
  EXPECT_NE(log.find("current_access_token"), std::string::npos) << "the dump is there";
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  // The untouched original is kept in the backup (mode 0600).
  auto kept = log.find("Damaged savefile kept as ");
  ASSERT_NE(kept, std::string::npos);
  std::string backup = log.substr(kept + 25, log.find('\n', kept) - kept - 25);
  EXPECT_EQ(ReadFileText(backup), damaged);
}

TEST(Load, DumpMasksTokensOfEveryShape) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"list", R"({"app_system": {"access_token": ["SECRET1", "SECRET2"]}, "x": )"},
      {"nested",
       R"({"app_system": {"access_token": {"a": {"b": ["SECRET1", {"c": "SECRET2"}]}}}, )"},
      {"numbers",
       R"({"app_system": {"current_access_token": 5123456789, "access_token": {"a": -1.5e3}}, )"},
      {"text as access_token", R"({"app_system": {"access_token": "SECRET1"}, )"},
      {"list as current token", R"({"app_system": {"current_access_token": ["SECRET1", 7]}, )"},
      {"cut off inside", R"({"app_system": {"access_token": {"a": ["SECRET1", "SECR)"},
  };
  for (const auto& c : cases) {
    std::string masked = tokenprotect::RedactTokens(c.text);
    EXPECT_EQ(masked.find("SECRET"), std::string::npos) << c.name << ": " << masked;
    EXPECT_EQ(masked.find("5123456789"), std::string::npos) << c.name;
    EXPECT_EQ(masked.find("1.5e3"), std::string::npos) << c.name;
  }
  // Structure and the plain words stay readable, and so does what follows
  // the next member name the app writes.
  EXPECT_EQ(
      tokenprotect::RedactTokens(
          R"({"access_token": {"a": [1, null, true], "b": {"k": "v"}}, "upload_interval": 5, )"
          R"("other": "seen", "n": 2})"),
      R"({"access_token": {"***": [***, null, true], "***": {"***": "***"}}, "upload_interval": 5, )"
      R"("other": "seen", "n": 2})");

  // And through the load: the dump of a damaged file with a list of tokens.
  StoreEnv env;
  WriteFileText(env.saveFile(), cases[0].text);
  LoadAppData();
  std::string log = FlushedLog(env);
  EXPECT_NE(log.find("abnormality data dump"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
}

// The dump masks tokens whatever the damaged text did to their quotes or
// spelling; every token below holds "SECRET" or "s3cr3t".
TEST(Load, DumpMasksTokensWhateverTheQuotesOrSpelling) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJTRUNSRVQifQ.s3cr3tSig";
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "{\"d\": ";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a string before it lost its closing quote",
       R"({"app_system": {"name": "abc, "access_token": {"1": "n1234SECRETa"}, )"
       R"("current_access_token": "n1234SECRETcur"}})"},
      {"lost quote, token list", R"({"a": "x, "access_token": ["SECRET1", "SECRET2"]})"},
      {"a token value that lost its quote swallows the next name",
       R"({"current_access_token": "abc, "access_token": "n1234SECRETxyz"})"},
      {"key spelled with an escape", R"({"app_system": {"access\u005ftoken": {"1": "SECRETa"}}, )"},
      {"upper-case escape", R"({"app_system": {"current_access_\u0074oken": "SECRETcur"}, )"},
      {"every letter escaped",
       R"({"\u0061\u0063\u0063\u0065\u0073\u0073\u005F\u0074\u006f\u006b\u0065\u006e": "SECRET"}, )"},
      {"single-quoted pseudo-JSON", R"({'app_system': {'access_token': {'1': 'SECRETa'}}})"},
      {"single quotes, current token", R"({'current_access_token': 'SECRETcur', 'x': 1)"},
      {"web token with escaped dots",
       R"({"x": "eyJhbGciOiJIUzI1NiJ9\u002eeyJzdWIiOiJTRUNSRVQifQ\u002Es3cr3tSig", )"},
      {"token used as a key", R"({"app_system": {"access_token": {"n1234SECRETkey": "x"}}, )"},
      {"colon lost", R"({"app_system": {"access_token" {"1": "SECRETa"}}, )"},
      {"JSON inside a text", R"({"n": {"k": "{\"access_token\": {\"1\": \"SECRETa\"}}"}, "x": )"},
      {"an escape before the name takes its first letter when read",
       R"({"n": "x\u000access_token": "SECRET"}, )"},
      // Shapes the masking already met.
      {"web token after a lost quote", R"({"a": "x, "b": ")" + jwt + R"("})"},
      {"200 KB token",
       R"({"app_system": {"current_access_token": ")" + std::string(200000, 'S') + R"(SECRET"}, )"},
      {"cut inside a token", R"({"app_system": {"current_access_token": "n1234SECR)"},
      {"escapes, multibyte and a lone surrogate in the token",
       R"({"app_system": {"access_token": {"a": "SECRET\"\u00e9日本\ud800"}}, )"},
      {"byte-order mark", "\xEF\xBB\xBF{\"app_system\": {\"access_token\": [\"SECRET\"]}, "},
      {"depth 600", deep + R"("access_token": "SECRET")"},
      {"another namespace", R"({"plugin_saves": {"access_token": "SECRET"}, )"},
      {"namespace that is not an object", R"({"app_system": ["access_token", "x"], )"
                                          R"("access_token": "SECRET")"},
      {"raw bytes that are not UTF-8",
       "{\"app_system\": {\"\xff\xfe\": 1, \"current_access_token\": \"SECRET\xff\"}, "},
  };
  for (const auto& c : cases) {
    std::string masked = tokenprotect::RedactTokens(c.text);
    EXPECT_EQ(masked.find("SECRET"), std::string::npos) << c.name << ": " << masked;
    EXPECT_EQ(masked.find("s3cr3t"), std::string::npos) << c.name << ": " << masked;
    EXPECT_NE(masked.find("***"), std::string::npos) << c.name;
  }
  // What is not near a name stays readable: what stands before it, and
  // what follows the next member name the app writes; the names themselves
  // stay too.
  EXPECT_EQ(tokenprotect::RedactTokens(
                R"({"n": "seen", "access_token": {"a": "t", "b": "access_token"}, )"
                R"("upload_interval": 2, "m": "seen"})"),
            R"({"n": "seen", "access_token": {"***": "***", "***": "access_token"}, )"
            R"("upload_interval": 2, "m": "seen"})");

  // And through the load, with the log's folder and file this user's alone.
  StoreEnv env;
  WriteFileText(env.saveFile(), cases[0].text);
  LoadAppData();
  std::string log = FlushedLog(env);
  EXPECT_NE(log.find("abnormality data dump"), std::string::npos);
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  EXPECT_EQ(ModeOf(textfileio::LOG_BASE_PATH()), 0700);
  EXPECT_EQ(ModeOf(textfileio::LOG_PATH()), 0600);
}

// A token shorter than a run the shape catches goes with the name before
// it, whatever the damage put between the two: escaped quotes and colons (a
// JSON text inside a text), control bytes, NUL bytes, odd blanks, any mix.
TEST(Load, DumpMasksAShortTokenWhateverStandsBetweenItAndItsName) {
  const std::string tok = "Sk7Qx2Lm9Wz4";  // 12 characters: shorter than a run
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"the whole file as a JSON text",
       R"("{\"app_system\": {\"current_access_token\": \")" + tok + R"(\"}}")"},
      {"the colon written \\u003a", R"("current_access_token"\u003a ")" + tok + R"(")"},
      {"a control byte after the colon", "\"current_access_token\":\x01\"" + tok + "\""},
      {"a JSON text with no outer quotes", R"({\"access_token\": \")" + tok + R"(\", \"x\": 1})"},
      {"twice escaped", R"(\\\"access_token\\\": \\\")" + tok + R"(\\\")"},
      {"escaped blanks and quote", R"("access_token":\n\t\")" + tok + R"(\")"},
      {"quote, colon and blank all escaped",
       R"(\u0022current_access_token\u0022\u003A\u0020\u0022)" + tok + R"(\u0022)"},
      {"an escaped NUL and backslash", R"("access_token": \u0000\u005c")" + tok + R"(")"},
      {"NUL bytes", "\"access_token\":" + nul + nul + "\"" + tok + "\""},
      {"control bytes before the colon too", "'access_token'\x7f\x0b:\x0c\x01'" + tok + "'"},
      {"a terminal's colour codes", "\"access_token\"\x1b[0m: \x1b[1m\"" + tok + "\""},
      {"no-break space", "\"access_token\": \xC2\xA0\"" + tok + "\""},
      {"ideographic space, no quotes", "\"access_token\":\xE3\x80\x80" + tok + "}"},
      {"a C1 control", "\"access_token\": \xC2\x9B\"" + tok + "\""},
      {"a byte that is not UTF-8", "\"access_token\": \xFF" + tok + ","},
      {"in a URL", "cb#access_token=\x01" + tok + "&expires_in=3600"},
      {"an empty text and an escape before it", "\"access_token\": \x01\"\" " + tok},
      {"a doubled colon", "\"access_token\":: \"" + tok + "\""},
      {"the colon lost", "\"access_token\" \"" + tok + "\""},
      {"the colon and the quotes lost", "access_token " + tok + "}"},
      {"a comment between", "\"current_access_token\": /* old */ \"" + tok + "\""},
      {"a line comment between", "\"current_access_token\": // old\n  \"" + tok + "\""},
      {"words between", "\"access_token\": was set to \"" + tok + "\""},
      {"any mix", "\"current_access_token\"\\u0022\x01\\u003a" + nul +
                      "\r\n\t\x1f\\\\\\\"\xC2\xA0\\u0027'" + tok + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string masked = tokenprotect::RedactTokens(c.text);
    EXPECT_EQ(masked.find(tok), std::string::npos) << masked;
    const std::string logged = tokenprotect::RedactTokensForLog(c.text);
    EXPECT_EQ(testing::UnescapeLogText(logged).find(tok), std::string::npos) << logged;
    EXPECT_EQ(testing::LogTextFault(logged), "") << logged;
  }
  // What follows the next member name the app writes stays readable.
  EXPECT_EQ(tokenprotect::RedactTokens("{\"access_token\":\x01\"" + tok +
                                       "\", \"upload_interval\": 5, \"x\": \"seen\"}"),
            "{\"access_token\":\x01\"***\", \"upload_interval\": 5, \"x\": \"seen\"}");

  // Inside an object that a name's value holds, a value that damage makes
  // look like a short key still goes with the name before it; the member
  // names stay.
  for (const std::string text : {
           R"({"access_token": {"a": 1, "current_access_token": "Sk7Qx2": 1}})",
           R"({"access_token": {"a": 1, "access_token" "Sk7Qx2": {}}})",
           R"({"access_token": {"a": "x\u003d access_token"\u003d "Sk7Qx2": {}}})",
       }) {
    const std::string masked = tokenprotect::RedactTokens(text);
    EXPECT_EQ(masked.find("Sk7Qx2"), std::string::npos) << masked;
    EXPECT_NE(masked.find("{\"access_token\": {"), std::string::npos) << masked;
  }

  // Through the load: the three inputs of the report, as the day's log gets them.
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(cases[n].name);
    StoreEnv env;
    WriteFileText(env.saveFile(), cases[n].text);
    LoadAppData();
    const std::string log = FlushedLog(env);
    EXPECT_NE(log.find("abnormality data dump"), std::string::npos);
    EXPECT_NE(log.find("current_access_token"), std::string::npos) << "the name stays readable";
    EXPECT_EQ(log.find(tok), std::string::npos) << log;
  }
}

// A short token goes with the token name before it by nearness: every run
// of letters and digits within the name's reach is masked, whatever damage
// put between the two, and the day's log of a damaged file never holds it.
// Each file below fails to parse and is dumped whole.
TEST(Load, DumpMasksWhatStandsNearATokenNameWhateverStandsBetween) {
  const std::string tok = "Xy7Qk2Lm9W";
  const std::string h = R"({"app_system": {"appearance_mode": "dark", )";
  const std::string t = R"(, "upload_interval": 5}, "plugin_saves": {"P": {"n": 1})";
  std::string pad;  // blanks and punctuation up to just inside the reach
  while (pad.size() + 8 < tokenprotect::kNameReach) pad += ". , ; ! ";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a comment holding a comma",
       h + R"("current_access_token": /* old one, revoked */ ")" + tok + "\"" + t},
      {"a comment holding braces and brackets",
       h + R"("current_access_token": /* was {"a": [1]}, } ] */ ")" + tok + "\"" + t},
      {"punctuation right after an unquoted name",
       h + R"("note": "Setup:\n- **access_token**: )" + tok + R"(\n- scope: chat")" + t},
      {"a comma between the name and the value", h + "\"access_token\":,\n\"" + tok + "\"" + t},
      {"pairs written as lists",
       R"({"app_system": [["current_access_token", ")" + tok +
           R"("], ["appearance_mode", "dark"]], "plugin_saves": {"P": {"n": 1})"},
      {"a line comment and a bracket", h + "\"access_token\": // [old]\n]\"" + tok + "\"" + t},
      {"the value before another key", h + R"("access_token" "x": ")" + tok + "\"" + t},
      {"a URL fragment", h + R"("cb": "https://h/cb#access_token=)" + tok + R"(&x=1")" + t},
      {"a name in another spelling",
       h + R"("note": "AccessToken -> )" + tok + R"(, refresh later")" + t},
      {"the end of the reach", h + R"("access_token": ")" + pad + tok + "\"" + t},
      {"UTF-16",
       testing::Utf16(h + R"("current_access_token": /* old, */ ")" + tok + "\"" + t, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    WriteFileText(env.saveFile(), c.text);
    LoadAppData();
    const std::string log = FlushedLog(env);
    ASSERT_NE(log.find("abnormality data dump"), std::string::npos);
    std::string bytes = testing::UnescapeLogText(log);
    std::erase(bytes, '\0');
    EXPECT_EQ(bytes.find(tok), std::string::npos) << log;
    // What stands after the next member name the app writes stays.
    EXPECT_NE(bytes.find(R"("P": {"n": 1})"), std::string::npos) << log;
    EXPECT_EQ(testing::RunsLeftNearNames(c.text, log), std::vector<std::string>{});
  }
}

// A token name is found however a person or a plugin would write it.
TEST(Load, DumpFindsATokenNameInAnySpelling) {
  const std::string tok = "Xy7Qk2Lm9W";
  const std::string nul(1, '\0');
  const char* const spellings[] = {
      "access_token",
      "access token",
      "accessToken",
      "AccessToken",
      "ACCESS-TOKEN",
      "accesstoken",
      "Access.Token",
      "access__token",
      "access_tokens",
      "access_token_v2",
      "currentAccessToken",
      "twitchAccessTokens",
      "acc\\u0065ss_t\\u006Fken",
      "\\u0061\\u0063\\u0063\\u0065\\u0073\\u0073\\u0054\\u006f\\u006b\\u0065\\u006e",
      "access\\\\_token",
      "access\\u005f\\u005ftoken",
      "access\\u200b_token",
      "access\\u200C\\u200DToken",
      "acc\\u00adess\\u2060token",
      "access\\ufefftoken",
      "access\xE2\x80\x8B_token",
      "acc\xC2\xAD"
      "ess\xE2\x81\xA0token",
      "\xEF\xBB\xBF"
      "access\xE2\x80\x8C\xE2\x80\x8Dtoken",
      "access\\u0000_tok\\u0000en",
      "\\u000access_token",
  };
  for (const std::string spelling : spellings) {
    for (const std::string& text : {
             "{\"x\": 1, \"" + spelling + "\": \"" + tok + "\", ",
             "note: " + spelling + " = " + tok + "\n",
             "{\"x\": 1, \"" + spelling + "\", \"" + tok + "\"]",
             testing::Utf16("{\"" + spelling + "\": \"" + tok + "\"", true),
             "a" + nul + "c" + nul + spelling.substr(2) + " " + tok,
         }) {
      SCOPED_TRACE(::testing::PrintToString(text));
      const bool ascii = std::all_of(spelling.begin(), spelling.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (text.substr(0, 4) == std::string("a\0c\0", 4) && spelling.substr(0, 2) != "ac") continue;
      if (text.substr(0, 2) == std::string("\0{", 2) && !ascii) continue;  // UTF-16 of ASCII only
      const std::string masked = tokenprotect::RedactTokens(text);
      std::string plain = masked;
      std::erase(plain, '\0');
      EXPECT_EQ(plain.find(tok), std::string::npos) << masked;
      const std::string logged = testing::UnescapeLogText(tokenprotect::RedactTokensForLog(text));
      EXPECT_EQ(logged.find(tok), std::string::npos) << logged;
      EXPECT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{});
    }
  }
  // Words that only look alike are no name: what follows them stays.
  for (const char* text : {"accessible tokenizer: Seen1234", "access_list tokenizer_x: Seen1234",
                           "access: Seen1234, tokenize: Seen5678", "acces_tokenizer Seen1234"})
    EXPECT_EQ(tokenprotect::RedactTokens(text), text);
}

// The reach after a name: kNameReach characters as read, cut short by the
// next member name the app writes followed by ':'; what lies beyond stays
// readable, so the dump still shows where the file broke.
TEST(Load, DumpShowsWhatLiesBeyondANamesReach) {
  std::string pad;
  while (pad.size() < tokenprotect::kNameReach) pad += ", ";
  const struct {
    const char* name;
    std::string text;
    std::string masked;
  } cases[] = {
      {"the next member the app writes",
       R"({"access_token": {"a": "Ab12"}, "upload_interval": 5, "note": "Seen1234"})",
       R"({"access_token": {"***": "***"}, "upload_interval": 5, "note": "Seen1234"})"},
      {"that member written with escaped quotes",
       R"("{\"current_access_token\": \"Ab12\", \"plugin_saves\": {\"Seen1234\": 1}}")",
       R"("{\"current_access_token***")"},  // a name in a text hides the rest of the text
      {"without its ':' it ends nothing", R"({"access_token": ["upload_interval", "Ab12Cd34"]})",
       R"({"access_token": ["upload_interval", "***"]})"},
      {"a member name of the app that is a token name ends nothing",
       R"({"access_token": 1, "current_access_token": "Ab12Cd34"})",
       R"({"access_token": ***, "current_access_token": "***"})"},
      // Where the damage leaves the value's end unclear (a ']' with nothing
      // open), the reach goes on to kNameReach characters after the name.
      {"past the reach", R"("access_token": "x"] )" + pad + "Seen1234",
       R"("access_token": "***"] )" + pad + "Seen1234"},
      {"just inside the reach", R"("access_token": "x"] )" + pad.substr(10) + "Ab12Cd34",
       R"("access_token": "***"] )" + pad.substr(10) + "***"},
      {"a run that begins inside the reach is masked whole",
       R"("access_token": "x"] )" + pad.substr(9) + "Ab12Cd34",
       R"("access_token": "***"] )" + pad.substr(9) + "***"},
      {"the reach counted as read: escapes count one",
       "access_token: " +
           [&] {
             std::string escaped;
             for (size_t i = 0; i + 3 < tokenprotect::kNameReach; ++i) escaped += "\\u0020";
             return escaped;
           }() +
           "Ab12Cd34",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string masked = tokenprotect::RedactTokens(c.text);
    if (c.masked.empty())
      EXPECT_EQ(masked.find("Ab12Cd34"), std::string::npos);
    else
      EXPECT_EQ(masked, c.masked);
  }
}

// A token is masked by its own shape wherever it stands, so damage that
// nobody foresaw around it cannot let it through: no run of 16 or more
// letters, digits and -_.+/=~% survives the dump, read as the bytes stand or
// with escapes decoded, NUL bytes between its characters or not, unless it
// is one of the save file's own member names.
TEST(Load, DumpMasksEveryTokenShapedRunWhateverSurroundsIt) {
  const std::string tok = "n1234SECRETabcdefgh";    // 19 characters
  const std::string b64 = "Zm9vYmFy+SECRET/cXV4=";  // base64 with + / =
  std::string escaped;                              // the whole token written as \u escapes
  for (char c : tok) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned char>(c));
    escaped += buf;
  }
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"lost colon before a text", R"({"app_system": {"current_access_token" ")" + tok + R"("}, )"},
      {"a comment between name and value", "{\"current_access_token\": // old\n \"" + tok + "\"}"},
      {"a stray comma between name and value", R"({"current_access_token": , ")" + tok + R"("})"},
      {"no token name anywhere near", R"({"plugin_saves": {"k_P": ")" + tok + R"("}, "x": )"},
      {"a bare word in garbage", "garbage " + tok + " garbage"},
      {"base64 with + / = and escaped slashes",
       R"({"x": "Zm9vYmFy+SECRET\/cXV4="})" + std::string(", \"y\": \"") + b64 + "\" "},
      {"every character escaped", R"({"x": ")" + escaped + R"(", )"},
      {"escaped and plain characters mixed", R"({"x": "n1234\u0053ECRET\u0061bcdefgh", )"},
      {"an escape first, then plain characters and another escape",
       R"({"x": "\u006e6e1234\u0053XXXXXXXXXXXXXXXXu2", )"},
      {"after an escaped quote", R"({"x": "\u0022)" + tok + R"(", )"},
      {"escaped NULs between its characters", R"({"x": "n1234SE\u0000CRETabcdefgh", )"},
      {"a lower-case escape after a token name",
       R"({"current_access_token": "\u006e1234SECRETabcdefgh)"},
      {"UTF-16 little-endian",
       "\xFF\xFE" +
           testing::Utf16(R"({"app_system": {"current_access_token": ")" + tok + R"("}, )", false)},
      {"UTF-16 big-endian, no byte-order mark",
       testing::Utf16(R"({"app_system": {"current_access_token" ")" + tok + R"("}})", true)},
      {"UTF-16 holding escapes", testing::Utf16(R"({"x": ")" + escaped + R"("})", false)},
      {"UTF-16, a short token after its name",
       testing::Utf16(R"({"app_system": {"access_token": {"a": "SECRETab"}}, )", true)},
      {"tilde and dash", R"({"x": "SECRET~abc-def_ghi.jk"})"},
  };
  for (const auto& c : cases) {
    const std::string masked = tokenprotect::RedactTokens(c.text);
    EXPECT_EQ(testing::LongTokenRuns(masked), std::vector<std::string>{})
        << c.name << ": " << masked;
    std::string plain = masked;  // UTF-16 read as its characters
    std::erase(plain, '\0');
    EXPECT_EQ(plain.find("SECRET"), std::string::npos) << c.name << ": " << plain;
    EXPECT_NE(masked.find("***"), std::string::npos) << c.name;
  }

  // The save file's member names stay readable, so the dump still shows
  // where the file broke; a run that only contains one does not.
  const std::string names =
      R"({"app_system": {"current_access_token": null, "upload_target_instance_id": "i1", )"
      R"("upload_retry_time": 1.0, "upload_interval": 1.0, "access_token": {}}, )"
      R"("plugin_saves": {"current_access_token_x": 1, "k": )";
  EXPECT_EQ(tokenprotect::RedactTokens(names),
            R"({"app_system": {"current_access_token": null, "upload_target_instance_id": "i1", )"
            R"("upload_retry_time": 1.0, "upload_interval": 1.0, "access_token": {}}, )"
            R"("plugin_saves": {"current_access_token_x": ***, "k": )");
  EXPECT_EQ(
      tokenprotect::RedactTokens(testing::Utf16(R"({"upload_target_instance_id": 2, )", true)),
      testing::Utf16(R"({"upload_target_instance_id": 2, )", true));

  // Through the load: a damaged file saved as UTF-16, with and without a
  // byte-order mark, leaves its tokens out of the day's log in every form,
  // and the whole text in the kept copy.
  for (bool bigEndian : {false, true}) {
    for (bool bom : {false, true}) {
      SCOPED_TRACE(std::string(bigEndian ? "big" : "little") + "-endian" +
                   (bom ? ", byte-order mark" : ""));
      StoreEnv env;
      const std::string damaged =
          std::string(bom ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "") +
          testing::Utf16(R"({"app_system": {"current_access_token": ")" + tok + R"(", )",
                         bigEndian);
      WriteFileText(env.saveFile(), damaged);
      LoadAppData();
      const std::string log = FlushedLog(env);
      EXPECT_NE(log.find("abnormality data dump"), std::string::npos);
      // The log's other lines hold paths; none of its runs is the token.
      for (const std::string& run : testing::LongTokenRuns(log))
        EXPECT_EQ(run.find("SECRET"), std::string::npos) << run;
      std::string name = testing::Utf16("current_access_token", bigEndian);  // as the log shows it
      for (size_t at = name.find('\0'); at != std::string::npos; at = name.find('\0', at))
        name.replace(at, 1, "\\x{00}");
      EXPECT_NE(log.find(name), std::string::npos) << "the names stay readable";
      auto kept = log.find("Damaged savefile kept as ");
      ASSERT_NE(kept, std::string::npos);
      EXPECT_EQ(ReadFileText(log.substr(kept + 25, log.find('\n', kept) - kept - 25)), damaged);
    }
  }
}

// A text made of up to `most` of the pieces that matter to the dump's
// masking (token characters, escapes whole and broken, NUL bytes, quotes,
// the token names, member names), in any order.
std::string RandomDumpText(std::mt19937& random, size_t most) {
  static const std::vector<std::string> pieces = {"a",
                                                  "Z",
                                                  "7",
                                                  "-",
                                                  "_",
                                                  ".",
                                                  "+",
                                                  "/",
                                                  "=",
                                                  "~",
                                                  "%",
                                                  "%2F",
                                                  "&",
                                                  "SECRET",
                                                  "n1234abcd",
                                                  "null",
                                                  std::string(1, '\0'),
                                                  "\\",
                                                  "\\u",
                                                  "\\u00",
                                                  "\\u0041",
                                                  "\\u005f",
                                                  "\\u002e",
                                                  "\\u0022",
                                                  "\\u0000",
                                                  "\\/",
                                                  "\"",
                                                  "'",
                                                  ":",
                                                  ",",
                                                  " ",
                                                  "{",
                                                  "}",
                                                  "[",
                                                  "]",
                                                  "\n",
                                                  "\xC3\xA9",
                                                  "\xFF",
                                                  "access_token",
                                                  "access_",
                                                  "token",
                                                  "ACCESS_TOKEN",
                                                  "current_access_token\": \"",
                                                  "access_token=",
                                                  "access_token:[",
                                                  "access_token:{",
                                                  "upload_target_instance_id",
                                                  "eyJ",
                                                  "eyJhbGciOiJIUzI1NiJ9"};
  std::string text;
  const size_t count = random() % most;
  for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
  return text;
}

// The same property over inputs nobody wrote by hand.
TEST(Load, DumpLeavesNoTokenShapedRunWhateverTheInput) {
  std::mt19937 random(20261217);
  for (int n = 0; n < 3000; ++n) {
    const std::string text = RandomDumpText(random, 60);
    const std::string masked = tokenprotect::RedactTokens(text);
    ASSERT_EQ(testing::LongTokenRuns(masked), std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << ::testing::PrintToString(masked);
    const std::string logged = tokenprotect::RedactTokensForLog(text);
    ASSERT_EQ(testing::LongTokenRuns(logged), std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << logged;
    ASSERT_EQ(testing::LogTextFault(logged), "") << ::testing::PrintToString(text);
  }
}

// Nearness over texts nobody wrote by hand, made of names in many
// spellings, tokens, comments, brackets, member names that end a reach and
// what hides between characters: no run of 4 or more letters and digits
// within a name's reach survives, in the dump or in its log form.
TEST(Load, DumpLeavesNoRunNearATokenNameWhateverTheInput) {
  static const std::vector<std::string> pieces = {
      "access_token",
      "AccessToken",
      "access token",
      "ACCESS-TOKEN",
      "acc\\u0065ss",
      "tok\\u00adEn",
      "access",
      "token",
      "s",
      "_v2",
      "current",
      "Xy7Q",
      "Ab12Cd34",
      "k2Lm9W",
      "null",
      "\"",
      "'",
      ":",
      ",",
      " ",
      "\n",
      "{",
      "}",
      "[",
      "]",
      "/* ",
      " */",
      "//",
      "**",
      "=",
      "&",
      "\\",
      "\\\\",
      "\\u0000",
      "\\u200b",
      "\xE2\x80\x8B",
      "\xC2\xAD",
      "\xEF\xBB\xBF",
      std::string(1, '\0'),
      "\\u0022",
      "\\u003a",
      "\xFF",
      "\xC3\xA9",
      "\"upload_interval\": ",
      "upload_interval",
      "\"plugin_saves\":",
      "app_system",
      std::string(100, '.'),
      std::string(200, ' '),
  };
  std::mt19937 random(20261230);
  int found = 0;  // texts whose unmasked runs the check itself finds
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const size_t count = random() % 60;
    for (size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    found += !testing::RunsLeftNearNames(text, text).empty();
    const std::string masked = tokenprotect::RedactTokens(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, masked), std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << ::testing::PrintToString(masked);
    const std::string logged = tokenprotect::RedactTokensForLog(text);
    ASSERT_EQ(testing::RunsLeftNearNames(text, testing::UnescapeLogText(logged)),
              std::vector<std::string>{})
        << ::testing::PrintToString(text) << " -> " << logged;
  }
  EXPECT_GT(found, 0) << "the texts put runs near names";
}

// The dump is masked first and then written as the log file holds text
// (control bytes and broken UTF-8 as \x{hh}): the masking still sees a
// token whose characters NUL bytes keep apart, and the escapes join no
// characters into a run long enough to be a token.
TEST(Load, DumpInTheLogIsTextAndStillMasked) {
  const std::string tok = "n1234SECRETabcdefgh";
  std::string halfZeroed = R"({"app_system": {"current_access_token": ")" + tok + R"(", "k": )";
  halfZeroed += std::string(1833, '\0');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"UTF-16 little-endian",
       "\xFF\xFE" +
           testing::Utf16(R"({"app_system": {"access_token": {"a": ")" + tok + R"("}, )", false)},
      {"UTF-16 big-endian",
       testing::Utf16(R"({"app_system": {"current_access_token": ")" + tok + R"(", "x)", true)},
      {"half zeroed", halfZeroed},
      {"compressed blob", "\x28\xB5\x2F\xFD\x00\x03\x08\x1C\x1F\x01\x02" + tok + "\x00\x1F"},
      {"DEL", R"({"x": "a)" + tok + "\x7F" + tok + R"(", )"},
      {"a lone byte that is not UTF-8", R"({"x": ")" + tok + "\xFF" + tok + R"(", )"},
      {"a token split by NUL bytes",
       R"({"x": "n1234S)" + std::string(3, '\0') + "ECRET" + std::string(1, '\0') + "abcdefgh\"}"},
      // Fifteen token characters on each side of a control byte: an escape
      // that joined its neighbours would make a run of 16 or more.
      {"short runs around control bytes",
       "abcdefghijklmno\x01pqrstuvwxyzabcd\x7F"
       "efghijklmnopqrs\xFF"
       "tuvwxyzabcdefgh\xC2\x9B"
       "ijklmnopqrstuvw"},
      // NUL bytes inside a member name keep it a name for the masking; the
      // escape written for them must not leave a long piece of it behind.
      {"a member name cut by NUL bytes",
       R"({"app_system": {"curr)" + std::string(30, '\0') + R"(ent_access_token": "x"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line =
        FormatLogLine("2026-12-17 16:00:00", "Error", tokenprotect::RedactTokensForLog(c.text));
    EXPECT_EQ(testing::LogTextFault(line), "") << line;
    EXPECT_EQ(testing::LongTokenRuns(line), std::vector<std::string>{}) << line;
    // Read back to its bytes, and its NUL bytes left out: still no token.
    std::string bytes = testing::UnescapeLogText(line);
    EXPECT_EQ(testing::LongTokenRuns(bytes), std::vector<std::string>{}) << line;
    std::erase(bytes, '\0');
    EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << line;
  }

  // Through the load: the day's log file is text, the kept copy the bytes
  // as they were.
  StoreEnv env;
  const std::string damaged =
      halfZeroed + "\x01\x7F\xFF" + testing::Utf16(R"("access_token": ")" + tok + "\"", false);
  WriteFileText(env.saveFile(), damaged);
  LoadAppData();
  const std::string log = FlushedLog(env);
  EXPECT_NE(log.find("abnormality data dump"), std::string::npos);
  EXPECT_EQ(testing::LogTextFault(log), "");
  EXPECT_NE(log.find("\\x{00}\\x{00}"), std::string::npos) << "the NUL bytes are shown";
  std::string bytes = testing::UnescapeLogText(log);
  std::erase(bytes, '\0');
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);
  auto kept = log.find("Damaged savefile kept as ");
  ASSERT_NE(kept, std::string::npos);
  EXPECT_EQ(ReadFileText(log.substr(kept + 25, log.find('\n', kept) - kept - 25)), damaged);
}

// A signed URL's signature is base64 with its + / = percent-encoded: the
// percent signs must not break it into pieces short enough to be left.
TEST(Load, DumpMasksPercentEncodedSignaturesWhole) {
  auto base64 = [](const unsigned char* b, size_t n) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
      unsigned v = b[i] << 16 | (i + 1 < n ? b[i + 1] << 8 : 0) | (i + 2 < n ? b[i + 2] : 0);
      out += kAlphabet[v >> 18 & 63];
      out += kAlphabet[v >> 12 & 63];
      out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
      out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
  };
  auto percentEncode = [](const std::string& s) {
    std::string out;
    for (char c : s)
      out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return out;
  };
  const std::string contexts[] = {
      R"({"plugin_saves": {"video": "https://cdn.host/v/a.mp4?exp=1700000000&sig=%s&kid=3"}, )",
      R"({"plugin_saves": {"u_P": "https:\/\/h\/x?sig=%s", "n": 1}})",
      R"({"plugin_saves": {"q": "sig=%s"}, "x)",
  };
  std::mt19937 random(20261219);
  for (int n = 0; n < 200; ++n) {
    unsigned char bytes[32];
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const std::string sig = percentEncode(base64(bytes, sizeof bytes));
    std::string text = contexts[n % std::size(contexts)];
    text.replace(text.find("%s"), 2, sig);
    const std::string masked = tokenprotect::RedactTokens(text);
    SCOPED_TRACE(text + " -> " + masked);
    EXPECT_EQ(testing::LongTokenRuns(masked), std::vector<std::string>{});
    // No piece between two percent codes of 8 or more characters is left.
    for (size_t b = 0, e; b < sig.size(); b = e + 3) {
      e = std::min(sig.find('%', b), sig.size());
      if (e - b >= 8) EXPECT_EQ(masked.find(sig.substr(b, e - b)), std::string::npos);
    }
  }
}

// Texts that hold the token name over and over, in one word or one text:
// everything after the first name is near one, however many there are, and
// is masked but for the names themselves; a word made of them is one long
// run, masked whole.
TEST(Load, DumpOfATextFullOfTokenNamesIsMaskedAllAlong) {
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string url = repeat("&access_token=abc1&expires_in=3600&scope=read", 300);
  const struct {
    const char* name;
    std::string text;
    std::string masked;
  } cases[] = {
      // The words of a name are no random run: the first name shows.
      {"the name again and again in one word of an unclosed text",
       R"({"app_system": {"x": ")" + repeat("access_token=", 2000),
       R"({"app_system": {"x": "access_token***)"},
      {"a callback URL with many tokens in a plugin value",
       R"({"plugin_saves": {"cb": "https://host/cb#state=1)" + url + R"("}, )",
       // A name in a text hides the rest of that text; the name's words show,
       // and so does the address but for its parameters' values.
       R"({"plugin_saves": {"cb": "https://host/cb#state=***&access_token***"}, )"},
      {"the name spelled with an escape", R"({"x": ")" + repeat(R"(access\u005Ftoken=)", 3000),
       R"({"x": "access\u005Ftoken***)"},
      {"as UTF-16", testing::Utf16(R"({"x": ")" + repeat("access_token=", 1500), false),
       [] {  // the name shows; its last NUL byte begins what is hidden
         std::string s = testing::Utf16(R"({"x": "access_token)", false);
         s.pop_back();
         return s + "***";
       }()},
      {"texts of either quote, never closed",
       "{" + repeat(R"(access_token:"access_token:'SECRET )", 1000),
       ""},  // no SECRET
  };
  for (const auto& c : cases) {
    const std::string masked = tokenprotect::RedactTokens(c.text);
    if (c.masked.empty())
      EXPECT_EQ(masked.find("SECRET"), std::string::npos) << c.name;
    else
      EXPECT_EQ(masked, c.masked) << c.name;
  }
}

// The masking gives what it gave when each value was read again after
// every name (the reference), on texts made of the pieces it looks at.
// `masked` with each row of masks written as one "***": two masks side by
// side hide the same text as one mask over both.
std::string OneMaskPerRow(std::string masked) {
  for (size_t at; (at = masked.find("******")) != std::string::npos;) masked.erase(at, 3);
  return masked;
}

// Whether a token name (any letter case) begins inside a \u escape of
// `text` (NUL bytes left out), where the escape read takes its first letter.
bool NameBeginsInAnEscape(std::string text) {
  std::erase(text, '\0');
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t k = lower.find("access_token"); k != std::string::npos;
       k = lower.find("access_token", k + 1))
    for (size_t j = k >= 5 ? k - 5 : 0; j < k; ++j)
      if (text[j] == '\\' && j + 1 < text.size() && text[j + 1] == 'u') return true;
  return false;
}

// Whether `text`, as its bytes stand (NUL bytes left out)
// or as read (escapes decoded), holds a run of kTokenShapeRun or more token
// characters that shows, whole or but for its ids.
bool HasLongRunOfWords(std::string text) {
  std::vector<secretshape::Span> pieces;
  const std::string read = testing::near_names::Chars(testing::near_names::ReadText(text));
  std::erase(text, '\0');
  for (const std::string& view : {text, read}) {
    std::string run;
    for (size_t i = 0; i <= view.size(); ++i) {
      if (i < view.size() && tokenprotect::IsTokenShapeChar(view[i])) {
        run += view[i];
        continue;
      }
      if (run.size() >= tokenprotect::kTokenShapeRun) {
        secretshape::RandomPieces(run, pieces);
        if (pieces != std::vector<secretshape::Span>{{0, run.size()}}) return true;
      }
      run.clear();
    }
  }
  return false;
}

// `a`'s characters, in order, among `b`'s.
bool IsSubsequence(std::string_view a, std::string_view b) {
  size_t i = 0;
  for (char c : b)
    if (i < a.size() && a[i] == c) ++i;
  return i == a.size();
}

// The masking as it was, on texts nobody wrote by hand: it hides at least
// the letters and digits the old one hid. The old masking parsed the value
// after a name; nearness masks every run after it, so it hides more, but for
// what it keeps on purpose and the old one did not: the save file's member
// names and the words null, true and false (the old one masked them when
// they stood in a text or as a word beside others), what follows
// a member name the app writes (texts holding one are left out here), what
// stands past the reach, and a web token's shape too short to be a long
// run (texts holding one are left out too). Now that a name's reach ends
// where its value ends, what follows a closing '}' or ']' or another ':'
// after the first name is no longer hidden for that name: texts holding one
// after it are left out too (the values themselves are checked against the
// oracle, testing::RunsLeftNearNames, in DumpNear tests).
TEST(Load, DumpMaskingHidesAtLeastWhatTheReferenceHid) {
  std::mt19937 random(20261218);
  int same = 0, escapedNames = 0;
  for (int n = 0; n < 20000; ++n) {
    const std::string text = RandomDumpText(random, 40);
    const std::string now = tokenprotect::RedactTokens(text);
    const std::string before = testing::redact_reference::ReferenceRedactTokens(text);
    if (OneMaskPerRow(now) == OneMaskPerRow(before)) {
      ++same;
      continue;
    }
    escapedNames += NameBeginsInAnEscape(text);
    // A long run made of words is shown now; the old masking hid it for its
    // length alone.
    if (HasLongRunOfWords(text)) continue;
    if (text.find("upload_target_instance_id") != std::string::npos ||
        text.find("eyJ") != std::string::npos || text.size() >= tokenprotect::kNameReach)
      continue;
    {
      std::string lower = text;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t name = std::min(lower.find("access"), lower.find("token"));
      const size_t colon = name == std::string::npos ? name : lower.find(':', name);
      if (name != std::string::npos &&
          (lower.find_first_of("}]", name) != std::string::npos ||
           (colon != std::string::npos && lower.find(':', colon + 1) != std::string::npos)))
        continue;
    }
    // The letters and digits as read (an escape is the character it
    // stands for, not its hex digits): a mask that now begins later in a
    // run of token characters (after the "=" of "é=abc") may leave a sign
    // shown.
    auto lettersAndDigits = [](std::string_view text, bool withoutNames) {
      std::string s = testing::near_names::Chars(testing::near_names::ReadText(text));
      if (withoutNames)
        for (const char* name : {"current_access_token", "access_token", "null", "true", "false"})
          for (size_t at; (at = s.find(name)) != std::string::npos;)
            s.erase(at, std::string_view(name).size());
      std::erase_if(s, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return s;
    };
    const std::string shownNow = lettersAndDigits(now, true);
    const std::string shownBefore = lettersAndDigits(before, false);
    ASSERT_TRUE(IsSubsequence(shownNow, shownBefore))
        << ::testing::PrintToString(text) << " -> " << now << " / " << before;
  }
  EXPECT_GT(same, 0) << "the random texts reach both cases";
  EXPECT_GT(escapedNames, 0);
}

// A big damaged file is dumped in part: its beginning, then a line saying
// how much was left out, and the day's log grows by no more than about the
// file's size whatever the file holds (escapes and masks can make text
// longer). The kept copy holds all of it.
TEST(Load, DumpOfABigFileShowsItsBeginningAndSaysWhatWasLeftOut) {
  // The cases are cut at a bound of 64 KiB (DumpForLog's bound is a
  // parameter; the code is the same for any): each masks its text a few
  // times over, which at kDumpBytes took most of a minute in the sanitizer
  // build. The load at the end cuts at kDumpBytes itself.
  constexpr size_t kBound = 64u << 10;
  auto repeat = [](std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
  };
  std::mt19937 random(20261220);
  std::string tokens = R"({"plugin_saves": {"k": ")";  // long tokens the cut may fall in
  std::vector<std::string> each;
  while (tokens.size() < 3 * kBound) {
    std::string tok;
    for (int n = 0; n < 40; ++n) tok += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    tokens += tok + " ";
    each.push_back(tok);
  }
  const size_t big = kBound + kBound / 2;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"words", "{\"x\": \"" + repeat("abc def ", big)},
      {"NUL bytes, six times as long as the log has them", std::string(big, '\0')},
      {"NUL bytes in a small file", std::string(3000, '\0')},
      {"short values, three times as long masked", "{\"access_token\": [" + repeat("1,", big)},
      {"C1 controls", repeat("\xC2\x9B", big)},
      {"long tokens", tokens},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = tokenprotect::DumpForLog(c.text, kBound);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& dump = lines[0];
    EXPECT_LE(dump.size(), std::min(kBound, c.text.size() + tokenprotect::kDumpSlack));
    EXPECT_GT(dump.size(), 0u);
    EXPECT_EQ(testing::LogTextFault(dump), "");
    EXPECT_EQ(testing::LongTokenRuns(dump), std::vector<std::string>{});
    // What the cut line says is left out is exactly what is not shown.
    const std::string head = "========== dump cut: the last ";
    ASSERT_EQ(lines[1].compare(0, head.size(), head), 0) << lines[1];
    const size_t left = std::stoul(lines[1].substr(head.size()));
    EXPECT_EQ(lines[1], head + std::to_string(left) + " of " + std::to_string(c.text.size()) +
                            " bytes are left out; the whole file is in its .damaged-* copy "
                            "==========");
    EXPECT_EQ(dump, tokenprotect::RedactTokensForLog(
                        std::string_view(c.text).substr(0, c.text.size() - left)));
  }
  // The cut falls before a token, never inside one: no piece of one shows.
  const std::string dump = tokenprotect::DumpForLog(tokens, kBound)[0];
  for (const std::string& tok : each) ASSERT_EQ(dump.find(tok.substr(0, 5)), std::string::npos);
  // A text that fits is shown whole, with no cut line.
  EXPECT_EQ(tokenprotect::DumpForLog(std::string(100, '\0')),
            std::vector<std::string>{tokenprotect::RedactTokensForLog(std::string(100, '\0'))});

  // Through the load, at kDumpBytes: the dump and the cut line in the day's
  // log, the whole file in the kept copy.
  const std::string words =
      "{\"x\": \"" + repeat("abc def ", tokenprotect::kDumpBytes + tokenprotect::kDumpBytes / 2);
  StoreEnv env;
  WriteFileText(env.saveFile(), words);
  LoadAppData();
  const std::string log = FlushedLog(env);
  EXPECT_LT(log.size(), tokenprotect::kDumpBytes + 4096);
  EXPECT_GT(log.size(), tokenprotect::kDumpBytes - 4096);  // and shows about that much
  EXPECT_NE(log.find("Error    {\"x\": \"abc def abc def"), std::string::npos);
  const std::string cut = "Error    ========== dump cut: the last ";
  EXPECT_NE(log.find(cut), std::string::npos);
  EXPECT_NE(log.find(" of " + std::to_string(words.size()) + " bytes are left out"),
            std::string::npos);
  auto kept = log.find("Damaged savefile kept as ");
  ASSERT_NE(kept, std::string::npos);
  EXPECT_EQ(ReadFileText(log.substr(kept + 25, log.find('\n', kept) - kept - 25)), words);
}

// Loading a damaged file takes memory in proportion to the file, never
// many times it: the file as read (or its text decoded from a code page,
// up to three times as long) and the dump's bounded work. Each load runs in
// a child under an address-space cap, so a load that builds a value of the
// whole file, holds the file twice while decoding it, or masks all of it,
// fails here instead of taking the machine.
// One test a kind of file, so that each load (seconds in the sanitizer
// build) runs beside the others.
struct BigDamagedFile {
  const char* name;
  std::string (*text)();
  size_t textTimes;  // how many times the file its text is
};

void PrintTo(const BigDamagedFile& file, std::ostream* os) { *os << file.name; }

constexpr size_t kBigDamagedSize = 16u << 20;

// `head`, then `unit` as often as fits in kBigDamagedSize (doubling what
// stands: a unit at a time took seconds in the sanitizer build).
std::string RepeatToBigDamagedSize(std::string_view head, std::string_view unit) {
  const size_t bytes = (kBigDamagedSize - head.size()) / unit.size() * unit.size();
  std::string body(unit);
  body.reserve(bytes);
  while (body.size() * 2 <= bytes) body += body;
  body.append(body, 0, bytes - body.size());
  return std::string(head) + body;
}

class LoadBig : public ::testing::TestWithParam<BigDamagedFile> {};

TEST_P(LoadBig, ADamagedFileTakesMemoryInProportionToItsSize) {
  const BigDamagedFile& c = GetParam();
  StoreEnv env;
  WriteFileText(env.saveFile(), c.text());
  const size_t headroom = (c.textTimes + 1) * kBigDamagedSize + (64u << 20);
  const testing::CappedRun run = testing::RunInCappedChild(headroom, [] {
    LoadAppData();
    textfileio::WriteLogFile();
    return std::string("loaded");
  });
  EXPECT_EQ(run.result, "loaded");
  EXPECT_NE(ReadFileText(textfileio::LOG_PATH()).find("abnormality data dump"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadBig,
    ::testing::Values(
        BigDamagedFile{"words", [] { return RepeatToBigDamagedSize("{\"x\": \"", "abc def "); }, 1},
        BigDamagedFile{"lists_under_the_token_name",
                       [] { return RepeatToBigDamagedSize("{", "access_token:[1,"); }, 1},
        BigDamagedFile{"NUL_bytes", [] { return std::string(kBigDamagedSize, '\0'); }, 1},
        BigDamagedFile{"a_long_valid_beginning_then_damage",
                       [] {
                         return RepeatToBigDamagedSize("[", "[0, 1.5, \"ab\", {\"k\": null}], ") + "x";
                       },
                       1},
        BigDamagedFile{"Windows_1252_bytes_beyond_ASCII",
                       [] { return RepeatToBigDamagedSize("{\"x\": \"", "\xE9\xE8\x80 "); }, 3},
        BigDamagedFile{"Japanese_UTF_8_with_bad_bytes",
                       [] {
                         return RepeatToBigDamagedSize("{\"x\": \"",
                                                       "配信\xFF雑談\xE3\x81まったり ");
                       },
                       1}),
    [](const ::testing::TestParamInfo<BigDamagedFile>& info) { return std::string(info.param.name); });

TEST(Load, GoodFilesThatAreNotPlainUtf8) {
  struct Case {
    const char* name;
    std::string content;
    Value expected;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"n\": {\"k\": \"v\"}}", "v"},
      {"lone surrogate escape", R"({"n": {"k": "a\ud800b"}})",
       "a\xEF\xBF\xBD"
       "b"},
      {"surrogate pair", R"({"n": {"k": "\ud83d\ude00"}})", "\xF0\x9F\x98\x80"},
      {"CP932 text", "{\"n\": {\"k\": \"\x93\xfa\x96\x7b\"}}", "日本"},
      {"Windows-1252 text", "{\"n\": {\"k\": \"caf\xe9\"}}", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    StoreEnv env;
    WriteFileText(env.saveFile(), c.content);
    LoadAppData();
    EXPECT_EQ(GetValue("n", "k"), c.expected) << c.name;
    EXPECT_EQ(FlushedLog(env).find("Error"), std::string::npos) << c.name;
  }
  // After loading, the next save writes UTF-8.
  StoreEnv env;
  WriteFileText(env.saveFile(), "{\"n\": {\"k\": \"\x93\xfa\x96\x7b\"}}");
  LoadAppData();
  Shutdown();
  EXPECT_NE(ReadFileText(env.saveFile()).find("日本"), std::string::npos);
}

// A save file in a code page is decoded as it is read, in pieces that may
// cut a character in two: the text is the same whatever the pieces.
TEST(Load, CodePageTextIsTheSameWhateverPiecesItIsReadIn) {
  const struct {
    const char* cp;
    std::string text;
  } cases[] = {
      {"CP932", "{\"n\": {\"k\": \"\x93\xfa\x96\x7b\xb1\xb2 \x82\xa0\"}}"},
      {"CP1252", "{\"n\": {\"k\": \"caf\xe9 \x80\x9c\"}}"},
      {"ISO-8859-1", "\x9d\x81\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    std::string whole;
    textfileio::CodePageDecoder all(c.cp);
    ASSERT_TRUE(all.Feed(c.text, &whole) && all.Finish(&whole));
    EXPECT_EQ(textfileio::DecodedSize(c.text, c.cp), whole.size());
    for (size_t piece = 1; piece <= 3; ++piece) {
      std::string text;
      textfileio::CodePageDecoder decoder(c.cp);
      for (size_t at = 0; at < c.text.size(); at += piece)
        ASSERT_TRUE(decoder.Feed(std::string_view(c.text).substr(at, piece), &text));
      ASSERT_TRUE(decoder.Finish(&text));
      EXPECT_EQ(text, whole) << piece;
    }
  }
  // A character cut off by the end of the text is no text of the code page.
  textfileio::CodePageDecoder cut("CP932");
  std::string text;
  EXPECT_TRUE(cut.Feed("ab\x93", &text));
  EXPECT_FALSE(cut.Finish(&text));
  EXPECT_FALSE(textfileio::DecodedSize("ab\x93", "CP932"));
}

// `text` (UTF-8) written in the code page `cp`.
std::string Encoded(const std::string& text, const char* cp) {
  iconv_t cd = ::iconv_open(cp, "UTF-8");
  std::string out(text.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(text.data());
  size_t srcLeft = text.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("not in ") + cp);
  out.resize(out.size() - dstLeft);
  return out;
}

// The one copy of the save file that LoadAppData kept beside it, or "".
fs::path KeptCopy(const StoreEnv& env) {
  fs::path copy;
  for (const auto& e : fs::directory_iterator(env.dataDir())) {
    if (e.path().filename().string().rfind("quenbyappdata.json.damaged-", 0) != 0) continue;
    EXPECT_TRUE(copy.empty()) << "a second copy: " << e.path();
    copy = e.path();
  }
  return copy;
}

// Values a user of this app keeps: Japanese, romaji, a Windows path with a
// date in its file name, acronyms.
const std::vector<std::pair<std::string, std::string>>& JapaneseValues() {
  static const auto& values = *new std::vector<std::pair<std::string, std::string>>{
      {"title_Haishin", "【雑談】まったり配信"},
      {"name_Haishin", "たなか けんじ"},
      {"romaji_Haishin", "kyou mo yoroshiku"},
      {"file_Haishin", "C:\\Users\\kenji\\録画\\2025-01-01_配信.mp4"},
      {"bgm_Haishin", "BGM：フリー素材（VRC用）"},
      {"memo_Haishin", "次回はコラボ配信です"},
  };
  return values;
}

// The save file holding JapaneseValues() as the app writes it.
std::string JapaneseSaveFile() {
  Value file = Value::object();
  file["app_system"] = Value::object();
  file["app_system"]["appearance_mode"] = "dark";
  file["plugin_saves"] = Value::object();
  for (const auto& [key, value] : JapaneseValues()) file["plugin_saves"][key] = value;
  return savejson::WritePretty(file);
}

// A UTF-8 file with a few bad bytes is a UTF-8 file with damage: each bad
// sequence reads as U+FFFD and every other value exactly as it was. A file
// written in a code page is decoded from it. Either way the file's bytes
// are kept in a copy beside it before a save writes over them, and the
// console and the day's log say which reading was used and where the copy
// is.
TEST(Load, AFileNotAllUtf8IsReadAsWhatItIsAndItsBytesAreKept) {
  const std::string good = JapaneseSaveFile();
  // The file with `from` made `to` where it first stands.
  auto changed = [&good](std::string_view from, std::string_view to) {
    const size_t at = good.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string bad = good;
    bad.replace(at, from.size(), to);
    return bad;
  };
  // JapaneseValues() with one of them changed.
  auto valuesWith = [](const std::string& key, const std::string& value) {
    std::map<std::string, std::string> values(JapaneseValues().begin(), JapaneseValues().end());
    if (!key.empty()) values[key] = value;
    return values;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const struct Case {
    const char* name;
    std::string file;
    std::map<std::string, std::string> values;  // in "plugin_saves"
    std::string reading;                        // the console's and the log's line
    bool damage;
  } cases[] = {
      {"a byte of the file's first character made 0xFF", changed("【", "\xE3\xFF\x90"),
       valuesWith("title_Haishin", fffd + fffd + fffd + "雑談】まったり配信"),
       "Savefile is UTF-8 with 3 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a byte in the middle made 0xFF", changed("け", "\xE3\x81\xFF"),
       valuesWith("name_Haishin", "たなか " + fffd + fffd + "んじ"),
       "Savefile is UTF-8 with 2 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a byte of the file's last character made 0xFF", changed("す", "\xFF\x81\x99"),
       valuesWith("memo_Haishin", "次回はコラボ配信で" + fffd + fffd + fffd),
       "Savefile is UTF-8 with 3 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a Latin-1 letter typed into a value", changed("yoroshiku", "yoroshiku caf\xE9"),
       valuesWith("romaji_Haishin", "kyou mo yoroshiku caf" + fffd),
       "Savefile is UTF-8 with 1 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a character cut to its first two bytes", changed("録", "\xE9\x8C"),
       valuesWith("file_Haishin", "C:\\Users\\kenji\\" + fffd + "画\\2025-01-01_配信.mp4"),
       "Savefile is UTF-8 with 1 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a value's last character cut before its closing quote", changed("用）", "用\xEF\xBC"),
       valuesWith("bgm_Haishin", "BGM：フリー素材（VRC用" + fffd),
       "Savefile is UTF-8 with 1 bad byte sequence(s); read as UTF-8 with U+FFFD for each", true},
      {"a CP932 file", Encoded(good, "CP932"), valuesWith("", ""),
       "Savefile is not UTF-8; read as CP932", false},
      {"a CP932 file of half-width katakana",
       Encoded(R"({"plugin_saves": {"name_Haishin": "ﾃｽﾄ配信ﾀﾛｳ", "memo_Haishin": "ﾊﾟｰﾃｨｰ"}})",
               "CP932"),
       {{"name_Haishin", "ﾃｽﾄ配信ﾀﾛｳ"}, {"memo_Haishin", "ﾊﾟｰﾃｨｰ"}},
       "Savefile is not UTF-8; read as CP932",
       false},
      {"a Windows-1252 file",
       Encoded(
           R"({"plugin_saves": {"name_Haishin": "Renée Æsir", "memo_Haishin": "€5 – naïve “café”"}})",
           "CP1252"),
       {{"name_Haishin", "Renée Æsir"}, {"memo_Haishin", "€5 – naïve “café”"}},
       "Savefile is not UTF-8; read as CP1252",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    WriteFileText(env.saveFile(), c.file);
    ::testing::internal::CaptureStdout();
    LoadAppData();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    const std::string log = FlushedLog(env);
    ::testing::internal::GetCapturedStdout();

    for (const auto& [key, value] : c.values)
      EXPECT_EQ(GetValue("plugin_saves", key), value) << key;
    const fs::path copy = KeptCopy(env);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.parent_path(), env.saveFile().parent_path());
    EXPECT_EQ(ReadFileText(copy), c.file);
    EXPECT_EQ(ModeOf(copy), 0600);
    const std::string kept = "Original savefile kept as " + copy.string();
    EXPECT_NE(out.find("\n" + c.reading + "\n" + kept + "\n"), std::string::npos) << out;
    const std::string level = c.damage ? "Error    " : "Warn     ";
    EXPECT_NE(log.find(level + c.reading + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(level + kept + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fallback Empty Data"), std::string::npos) << log;
    if (!c.damage) { EXPECT_EQ(log.find("Error"), std::string::npos) << log; }

    // The next save writes UTF-8 and leaves the copy as it is.
    const Value loaded = SnapshotForTesting();
    ::testing::internal::CaptureStdout();
    Shutdown();
    Reload();
    textfileio::WriteLogFile();  // "Create new Logfile" said here, not after the test
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(SnapshotForTesting(), loaded);
    EXPECT_TRUE(util::IsValidUtf8(ReadFileText(env.saveFile())));
    EXPECT_EQ(ReadFileText(copy), c.file);
  }
}

// A file read as UTF-8 that then proves not to be JSON is copied once: the
// log's damage lines name the same copy.
TEST(Load, AFileNotAllUtf8AndDamagedIsCopiedOnce) {
  StoreEnv env;
  const std::string file =
      "{\"plugin_saves\": {\"k\": \"【雑談】\xFF"
      "まったり配信\"";  // no closing brace
  WriteFileText(env.saveFile(), file);
  ::testing::internal::CaptureStdout();
  LoadAppData();
  const std::string log = FlushedLog(env);
  ::testing::internal::GetCapturedStdout();
  const fs::path copy = KeptCopy(env);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(ReadFileText(copy), file);
  EXPECT_NE(log.find("Original savefile kept as " + copy.string() + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Damaged savefile kept as " + copy.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Fallback Empty Data"), std::string::npos) << log;
}

// Any few bad bytes in an otherwise UTF-8 file, of any kind and anywhere,
// leave every character they do not touch as it was; a file written in a
// code page with many characters beyond ASCII is still read in it.
TEST(Load, Utf8WithAFewBadBytesIsToldFromACodePage) {
  std::mt19937 rng(20251218);
  const std::string good = JapaneseSaveFile();
  std::vector<size_t> beyondAscii;  // where each character beyond ASCII starts
  for (size_t i = 0; i < good.size(); ++i)
    if ((static_cast<unsigned char>(good[i]) & 0xC0) == 0xC0) beyondAscii.push_back(i);
  for (int round = 0; round < 200; ++round) {
    // One to three characters damaged: a byte changed to one that is no
    // UTF-8, the character cut short, or a Latin-1 letter put before it.
    std::string bad = good;
    std::vector<size_t> at = beyondAscii;
    std::shuffle(at.begin(), at.end(), rng);
    at.resize(1 + rng() % 3);
    std::sort(at.rbegin(), at.rend());  // from the end, so earlier places stay where they are
    for (size_t i : at) {
      switch (rng() % 3) {
        case 0: bad[i + 1 + rng() % 2] = static_cast<char>("\xFF\xC0\xF8\x41"[rng() % 4]); break;
        case 1: bad.erase(i + 2, 1); break;
        default: bad.insert(i, 1, static_cast<char>("\xE9\xFC\xE0"[rng() % 3])); break;
      }
    }
    StoreEnv env;
    WriteFileText(env.saveFile(), bad);
    textfileio::SaveFileReading reading;
    const std::string text = textfileio::ReadAppSaveData(&reading);
    ASSERT_EQ(reading.encoding, "UTF-8") << round;
    ASSERT_GT(reading.replaced, 0u);
    EXPECT_LE(reading.replaced, 3 * at.size());
    const Value read = savejson::ParseObject(text);
    EXPECT_EQ(read["app_system"]["appearance_mode"], "dark");
    for (const auto& [key, value] : JapaneseValues()) {
      const std::string written = savejson::WritePretty(Value(value));  // as the file holds it
      const size_t b = good.find(written), e = b + written.size();
      bool touched = false;
      for (size_t i : at) touched |= i >= b && i < e;
      if (!touched) { EXPECT_EQ(read["plugin_saves"][key], value) << round << " " << key; }
    }
  }
  // Code-page files full of characters beyond ASCII.
  const std::string kana =
      "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
      "がぎぐげござじずぜぞ";
  const std::string kanji = "配信雑談録画素材次回予定日本東京大阪視聴者様応援歌枠企画実況";
  const std::string halfWidth = "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝﾞﾟｰ";
  const std::string latin = "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿ€–—“”‘’…ÀÉÖÜß";
  auto pick = [&rng](const std::string& set) {  // one character of `set`
    std::vector<size_t> starts;
    for (size_t i = 0; i < set.size(); ++i)
      if ((static_cast<unsigned char>(set[i]) & 0xC0) != 0x80) starts.push_back(i);
    const size_t k = rng() % starts.size();
    const size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : set.size();
    return set.substr(b, e - b);
  };
  const struct {
    const char* cp;
    std::vector<const std::string*> sets;
  } codePages[] = {
      {"CP932", {&kana, &kanji, &halfWidth}},
      {"CP932", {&halfWidth}},
      {"CP1252", {&latin}},
  };
  for (const auto& cp : codePages) {
    for (int round = 0; round < 100; ++round) {
      Value file = Value::object();
      file["plugin_saves"] = Value::object();
      for (int v = 0; v < 1 + round % 6; ++v) {
        std::string value;
        for (int n = 0; n < 4 + static_cast<int>(rng() % 20); ++n)
          value += rng() % 4 == 0 ? std::string(" ") : pick(*cp.sets[rng() % cp.sets.size()]);
        file["plugin_saves"]["v" + std::to_string(v) + "_Haishin"] = value;
      }
      const std::string utf8 = savejson::WritePretty(file);
      StoreEnv env;
      WriteFileText(env.saveFile(), Encoded(utf8, cp.cp));
      textfileio::SaveFileReading reading;
      const std::string text = textfileio::ReadAppSaveData(&reading);
      if (reading.encoding.empty()) continue;  // all of it valid UTF-8 by chance: read as it is
      EXPECT_NE(reading.encoding, "UTF-8") << round << " " << utf8;
      // A short Windows-1252 text can be valid CP932 too, which is tried first.
      if (reading.encoding == cp.cp) { EXPECT_EQ(text, utf8) << round; }
    }
  }
}

// The UTF-8 with bad bytes is made valid as it is read, in pieces that may
// cut a character (or a bad sequence) in two: the text is the same whatever
// the pieces.
TEST(Load, Utf8WithBadBytesIsTheSameWhateverPiecesItIsReadIn) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
    size_t replaced;
  } cases[] = {
      {"a lone byte", "配\xFF信", "配" + fffd + "信", 1},
      {"a cut character before a whole one", "\xE9\x85信", fffd + "信", 1},
      {"a cut character at the end", "配\xE4\xBF", "配" + fffd, 1},
      {"a lead byte alone before ASCII", "caf\xE9!", "caf" + fffd + "!", 1},
      {"continuation bytes alone", "\x80\xBF", fffd + fffd, 2},
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", fffd + fffd + fffd + fffd + fffd, 5},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, 4},
      {"a four-byte character cut short", "\xF0\x9F\x98😀", fffd + "😀", 1},
      {"nothing bad", "【雑談】まったり", "【雑談】まったり", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      textfileio::Utf8Repairer repairer;
      std::string text;
      for (size_t at = 0; at < c.bytes.size(); at += piece)
        repairer.Feed(std::string_view(c.bytes).substr(at, piece), &text);
      repairer.Finish(&text);
      EXPECT_EQ(text, c.text) << piece;
      EXPECT_EQ(repairer.Size(), c.text.size()) << piece;
      EXPECT_EQ(repairer.Replaced(), c.replaced) << piece;
    }
  }
}

TEST(Load, NamespaceThatIsNotAnObjectIsDropped) {
  StoreEnv env;
  std::string text = R"({"bad": [1], "app_system": {"k": 1}, "worse": "x"})";
  WriteFileText(env.saveFile(), text);
  LoadAppData();
  EXPECT_EQ(SnapshotForTesting().dump(), R"({"app_system":{"k":1}})");
  std::string log = FlushedLog(env);
  EXPECT_NE(log.find("Namespace dropped (not an object): bad"), std::string::npos);
  EXPECT_NE(log.find("Namespace dropped (not an object): worse"), std::string::npos);
  EXPECT_EQ(log.find("Fallback"), std::string::npos);
  EXPECT_NE(log.find("Damaged savefile kept as "), std::string::npos);
}

// A namespace's name and a token's key come from the file: they are masked
// as the dump masks text before the console, the panel and the log get
// them, and otherwise said as they stand.
TEST(Load, NamesFromTheFileAreMaskedBeforeTheyAreSaid) {
  const std::string runName = "Xy7Qk2Lm9WAb12Cd34Ef56Gh78Ij90Kl12";  // token-shaped, 34 characters
  const struct {
    std::string name;
    std::string said;
  } cases[] = {
      {runName, "***"},
      {"access_token Xy7Q", "access_token ***"},
      {"tokens_Xy7Q", "tokens***"},
      {"tokenizer_Xy7Q", "tokenizer_Xy7Q"},
      {"my accessToken Xy7Qk2", "my accessToken ***"},
      {"plain name", "plain name"},
      {"名前", "名前"},
  };
  const std::string stored = std::string(tokenprotect::kMark) + std::string(60, 'A');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    Value file = Value::object();
    file[c.name] = Value::array({1});  // dropped: not an object
    file["app_system"] = Value::object();
    file["app_system"]["access_token"] = Value::object();
    file["app_system"]["access_token"][c.name] = stored;  // cannot be read back
    WriteFileText(env.saveFile(), file.dump());
    PostedErrors posted;
    ::testing::internal::CaptureStdout();
    LoadAppData();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string log = FlushedLog(env);
    EXPECT_NE(log.find("Namespace dropped (not an object): " + c.said + "\n"), std::string::npos)
        << log;
    EXPECT_NE(out.find("Access token cannot be unprotected, loaded as null: "
                       "app_system/access_token/" +
                       c.said + "\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(posted.Count("TokenLoadError"), 1) << posted.All();
    EXPECT_NE(posted.All().find("\"app_system/access_token/" + c.said + "\""), std::string::npos)
        << posted.All();
    EXPECT_NE(log.find("Error    app_system/access_token/" + c.said + "\n"), std::string::npos)
        << log;
    if (c.said != c.name) {
      for (const std::string& where : {out, log, posted.All()})
        EXPECT_EQ(where.find(c.name.substr(c.name.size() - 4)), std::string::npos) << where;
    }
  }
}

// A save file that is there but cannot be read is said in the day's log as
// the console says it, not as one that is missing.
TEST(Load, UnreadableSaveFileIsReportedAsWhatItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& save)> make;
  } cases[] = {
      {"a folder", [](const fs::path& save) { fs::create_directories(save); }},
      {"a symbolic link to a folder",
       [](const fs::path& save) {
         fs::create_directories(save.parent_path() / "elsewhere");
         fs::create_symlink("elsewhere", save);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreEnv env;
    fs::create_directories(env.dataDir());
    c.make(env.saveFile());
    ::testing::internal::CaptureStdout();
    ASSERT_NO_THROW(LoadAppData());
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(out.rfind("LoadAppData\n", 0), 0u) << out;
    const size_t at = std::string("LoadAppData\n").size();
    const std::string said = out.substr(at, out.find('\n', at) - at);  // the line after it
    EXPECT_NE(said.find(env.saveFile().string()), std::string::npos) << said;
    std::string log = FlushedLog(env);
    EXPECT_NE(log.find("Error    Savefile cannot be read: " + said + "\n"), std::string::npos)
        << said << "\n"
        << log;
    EXPECT_EQ(log.find("Savefile not found."), std::string::npos) << log;
    EXPECT_NE(log.find("Damaged savefile kept as "), std::string::npos);
    SetValue("n", "k", 1);  // what stood there was moved aside, so saving works
    EXPECT_TRUE(fs::is_regular_file(env.saveFile()));
  }
}

// The throttle remembers what it wrote to one folder; a test that moves the
// data root must not have its first save dropped as "unchanged".
TEST(SaveFile, MovingTheDataRootStartsTheThrottleAfresh) {
  testing::ScopedFakeClock clock;
  StoreEnv env;
  SetValue("n", "a", 1);
  ASSERT_TRUE(fs::exists(env.saveFile()));
  const fs::path moved = env.root() / "moved";
  textfileio::SetAppPathForTesting(moved);
  clock->Advance(1);
  SetValue("n", "a", 1);  // same content: written only because the throttle forgot
  EXPECT_EQ(ReadFileText(moved / "QuenbyAppData" / "quenbyappdata.json"),
            ReadFileText(env.saveFile()));
  textfileio::SetAppPathForTesting(env.appPath());
}

}  // namespace
}  // namespace quenby::savemanager
