/*
 * Checks the in-app log through its public calls: how values become lines, how the cache is
 * trimmed, when subscribers are called, and what reaches the file log. Most tests register a
 * callback that records what it is given, log a few entries and compare the record. Cache and
 * subscriber list are shared by the whole process and nothing in these tests clears them, so the
 * exact counts hold only when a test starts with an empty log.
 */
#include "core/logmanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/file/textfileio.h"
#include "support/store_env.h"

namespace quenby::logmanager {
namespace {

using datamodel::LogModel;

// Records each entry with the cache size at that moment. The registered callback keeps `this` and
// cannot be removed, so a Recorder must stay alive and in place for as long as anything may still
// log.
struct Recorder {
  std::vector<LogModel> entries;
  std::vector<size_t> cacheSizes;
  void Attach() {
    addCallback_onLogAdd([this](const LogModel& n, const std::vector<LogModel>& all) {
      entries.push_back(n);
      cacheSizes.push_back(all.size());
      EXPECT_EQ(all.back().LineTexts(), n.LineTexts());
    });
  }
};

// The same number is treated differently by position: the 1 inside the list is dropped, while the
// top-level 7 becomes "7". A list inside a list is not text either, so its "x" is lost too.
TEST(InAppLog, ValuesToLines) {
  struct Case {
    const char* name;
    std::vector<Value> in;
    std::vector<std::string> out;
  } cases[] = {
      {"tag, list and number",
       {"UploadError", Value::array({"a", 1, "b"}), 7},
       {"UploadError", "a", "b", "7"}},
      {"scalars",
       {true, false, nullptr, 1.0, 1.5, -3},
       {"True", "False", "None", "1.0", "1.5", "-3"}},
      {"empty text and line ends", {"", "two\nlines"}, {"", "two\nlines"}},
      {"nested lists dropped", {Value::array({Value::array({"x"}), nullptr})}, {}},
      {"object", {Value::parse(R"({"k": "v"})")}, {"{'k': 'v'}"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LogPaerser(c.in), c.out) << c.name;
}

TEST(InAppLog, EntriesTypesAndEmptyCalls) {
  Recorder r;
  r.Attach();
  PrintLog({});
  PrintLog({Value::array()});
  PrintLog({Value::array({1, 2})});
  // All three calls above yield no lines. The empty string that follows does yield one, so it
  // counts as an entry.
  EXPECT_TRUE(r.entries.empty());
  PrintLog({""});
  PrintLog_warn({"w"});
  PrintLog_error({"Plugin Executer", "boom", std::runtime_error("bad thing").what()});
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[0].LineTexts(), std::vector<std::string>{""});
  EXPECT_EQ(r.entries[0].logtype, "log");
  EXPECT_EQ(r.entries[0].logtag, "");
  EXPECT_EQ(r.entries[1].logtype, "warn");
  EXPECT_EQ(r.entries[2].logtype, "error");
  EXPECT_EQ(r.entries[2].LineTexts().back(), "bad thing");
}

TEST(InAppLog, CacheKeepsFiftyNewest) {
  // Fills the cache exactly with "0" to "49". The later "50" makes 51, and "0" is dropped before
  // the callback runs, hence a size of 50 and "1" at the front.
  for (int i = 0; i < 50; ++i) PrintLog({std::to_string(i)});
  Recorder r;
  r.Attach();  // registered late: first called with the next entry
  PrintLog({"50"});
  ASSERT_EQ(r.cacheSizes, std::vector<size_t>{50});
  auto cache = CachedLogs();
  EXPECT_EQ(cache.front().LineTexts()[0], "1");
  EXPECT_EQ(cache.back().LineTexts()[0], "50");
}

TEST(InAppLog, LateSubscriberGetsWholeCache) {
  PrintLog({"1"});
  PrintLog({"2"});
  PrintLog({"3"});
  Recorder r;
  r.Attach();
  PrintLog({"4"});
  // One call only, since registering without replay triggers none; its size is the three earlier
  // entries plus the new one.
  EXPECT_EQ(r.cacheSizes, std::vector<size_t>{4});
}

// The log panel is made after start-up has logged (a save file or tokens
// that could not be read): it asks for the cache as it registers.
TEST(InAppLog, ReplayingSubscriberGetsTheCacheAtOnceAndThenEveryEntry) {
  std::vector<std::vector<std::string>> calls;  // first line of each cached entry, per call
  auto record = [&](const LogModel& n, const std::vector<LogModel>& all) {
    EXPECT_EQ(all.back().LineTexts(), n.LineTexts());
    calls.emplace_back();
    for (const auto& e : all) calls.back().push_back(e.LineTexts()[0]);
  };
  // Each registration gets its own copy of `record`, but both copies append to the same `calls`.
  addCallback_onLogAdd(record, /*replayCache=*/true);
  EXPECT_TRUE(calls.empty()) << "an empty cache is not handed over";
  for (int i = 1; i <= 52; ++i) PrintLog({std::to_string(i)});
  // Forgets the first registration's 52 calls, so the single call expected next can only be the
  // replay.
  calls.clear();
  addCallback_onLogAdd(record, /*replayCache=*/true);  // a second panel, after 52 entries
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size(), 50u) << "at most the cache";
  // 52 entries less the 50 kept drops "1" and "2".
  EXPECT_EQ(calls[0].front(), "3");
  EXPECT_EQ(calls[0].back(), "52");
  PrintLog({"53"});
  // The replay plus one call from each of the two registrations.
  ASSERT_EQ(calls.size(), 3u) << "both registrations see the next entry";
  EXPECT_EQ(calls[2].back(), "53");
}

TEST(InAppLog, FailingSubscriberDoesNotStopOthers) {
  // Registered ahead of the Recorder, so an entry in the Recorder shows that the loop went on past
  // the exception.
  addCallback_onLogAdd([](const LogModel&, const std::vector<LogModel>&) {
    throw std::runtime_error("subscriber broke");
  });
  Recorder r;
  r.Attach();
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(PrintLog({"x"}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "subscriber broke\n");
  EXPECT_EQ(r.entries.size(), 1u);
  PrintLog({"y"});
  EXPECT_EQ(r.entries.size(), 2u) << "both stay registered";
}

TEST(InAppLog, WriteFileGoesToTheFileLogAtTheEntrysLevel) {
  testing::StoreEnv env;
  PrintLog({"not in file"});
  PrintLog_warn({"W", Value::array({"w2"})}, true);
  PrintLog_error({"E"}, true);
  PrintLog({"L"}, true);
  textfileio::WriteLogFile();
  std::string text = testing::ReadFileText(textfileio::LOG_PATH());
  EXPECT_EQ(text.find("not in file"), std::string::npos);
  // The line end in the searched text shows that "W" and the list member "w2" were written as
  // separate lines.
  EXPECT_NE(text.find("Warn     W\n"), std::string::npos);
  EXPECT_NE(text.find("Warn     w2\n"), std::string::npos);
  EXPECT_NE(text.find("Error    E\n"), std::string::npos);
  EXPECT_NE(text.find("Log      L\n"), std::string::npos);
}

TEST(InAppLog, ThreadsSeeEntriesInCacheOrder) {
  std::vector<std::string> seen;  // guarded by the log's own lock
  bool ordered = true;
  size_t lastSize = 0;
  addCallback_onLogAdd([&](const LogModel& n, const std::vector<LogModel>& all) {
    seen.push_back(n.LineTexts()[0]);
    // The cache grows to 50 and then stays there, so a smaller size than last time would mean
    // calls out of order.
    if (all.back().LineTexts()[0] != seen.back() || all.size() < lastSize) ordered = false;
    lastSize = all.size();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) PrintLog({std::to_string(t) + ":" + std::to_string(i)});
    });
  // After the joins no callback can still be running, so the plain variables can be read here
  // without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_TRUE(ordered);
  auto cache = CachedLogs();
  ASSERT_EQ(cache.size(), 50u);
  // Of the 400 entries seen, the cache must hold the last 50 in the same order, which are indexes
  // 350 to 399.
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(cache[i].LineTexts()[0], seen[350 + i]);
}

}  // namespace
}  // namespace quenby::logmanager
