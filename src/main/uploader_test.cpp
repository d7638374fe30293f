/*
 * Runs the uploader's conversions, buffering, sending and loop against a fake HTTPS service,
 * reading results from the peeked buffer, the posted bodies, standard output and the in-app log.
 * The first fixture stores the settings a sender needs, and its tests call the uploader on the
 * test thread. The second adds a fake clock and the real loop thread, which a test moves on by
 * waiting for it to sleep, advancing one interval and waiting for the tick count to rise. The
 * uploader's state lasts as long as the process and its loop thread can be started once, so tests
 * that start the loop need a process each.
 */
#include "main/uploader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/file/savemanager.h"
#include "core/logmanager.h"
#include "platform/httpclient.h"
#include "support/fake_clock.h"
#include "support/https_fake.h"
#include "support/temp_app_dir.h"

namespace quenby::uploader {
namespace {

using quenby::testing::FakeAnswer;
using quenby::testing::HttpsFake;

// `key` ends up as the event key, which lets a test pad a message to a chosen size. A NaN or
// infinite `value` can be held here; it is refused later, when the message is encoded.
Value Msg(Value value, const std::string& key = "k") {
  return Value{{"namespace", "Plugin"},  {"eventspace", "LocalApp@1a2b3c4d"},
               {"eventkey", key},        {"value", value},
               {"redundantmode", false}, {"spacehash", "s"},
               {"eventhash", "e"}};
}

// Keys come back in the order the buckets were created, not sorted, so comparing the list checks
// bucket order too.
std::vector<std::string> Keys(const Batch& b) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : b.buckets) keys.push_back(k);
  return keys;
}

// The deadline runs on the real steady clock, so a frozen fake clock cannot make this hang. The
// condition is called repeatedly and once more at the end, so it must stay true once met. A failed
// ASSERT leaves this helper but not its caller, which carries on.
void WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(done());
}

// Members are built before SetUp runs, so the temporary directory and the fake service exist by
// the time the settings are written.
class Uploader : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.TrustForThisProcess();
    savemanager::SetValue("app_system", "servicehost", fake_.host());
    // Without both the target id and the token a sender returns before posting anything.
    savemanager::SetValue("app_system", "upload_target_instance_id", "inst");
    savemanager::SetValue("app_system", "current_access_token", "n1234tok");
  }
  // An empty list stands for an empty log, so a comparison with an expected entry fails instead of
  // reading past the end.
  std::vector<std::string> LastLog() {
    auto logs = logmanager::CachedLogs();
    return logs.empty() ? std::vector<std::string>{} : logs.back().LineTexts();
  }

  quenby::testing::TempAppDir dir_;
  HttpsFake fake_;
};

// For 100.07 the product 100.07 * 20 is 2001.4, floored to 2001, and 2001 / 20 gives "100.05". For
// 101.01 it is 2020.2, then 2020, then "101.0": whole seconds keep their ".0".
TEST(UploaderKeys, BucketKeyTable) {
  struct Case {
    double t;
    const char* key;
  };
  for (const auto& c : std::vector<Case>{{100.07, "100.05"},
                                         {100.12, "100.1"},
                                         {101.01, "101.0"},
                                         {100.0, "100.0"},
                                         {100.99, "100.95"},
                                         {1765432109.26, "1765432109.25"},
                                         {1765432109.9999, "1765432109.95"}})
    EXPECT_EQ(BucketKey(c.t), c.key) << c.t;
}

// The two conversions part at zero and below: an interval has to be positive, so 0 and -3 fall
// back to 1.0, while a retry time of 0 is valid and -3 is raised to it. The texts "nan" and "inf"
// do parse as numbers, and the finiteness check then turns them into 1.0.
TEST(UploaderKeys, SettingConversionTable) {
  struct Case {
    Value setting;
    double interval;
    double retry;
  };
  std::vector<Case> cases = {
      {1.0, 1.0, 1.0},     {2, 2.0, 2.0},
      {"2", 2.0, 2.0},     {" 0.5 ", 0.5, 0.5},
      {0, 1.0, 0.0},       {-3, 1.0, 0.0},
      {"-1", 1.0, 0.0},    {"abc", 1.0, 1.0},
      {nullptr, 1.0, 1.0}, {Value::array(), 1.0, 1.0},
      {"nan", 1.0, 1.0},   {"inf", 1.0, 1.0},
      {true, 1.0, 1.0},    {false, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntervalFromSetting(c.setting), c.interval) << c.setting.dump();
    EXPECT_EQ(RetryTimeFromSetting(c.setting), c.retry) << c.setting.dump();
  }
}

TEST_F(Uploader, InitReadsAndWritesTheTwoSettings) {
  // Has to be stored before InitUploader, which reads the settings once per process. The value is
  // text on purpose, to go through the number parsing.
  savemanager::SetValue("app_system", "upload_interval", "2");
  InitUploader();
  EXPECT_EQ(GetUploadInterval(), 2.0);
  EXPECT_EQ(GetRetryTime(), 1.0);
  // The setting was absent, so reading it also stored the default.
  EXPECT_EQ(savemanager::GetValue("app_system", "upload_retry_time"), 1.0);
  EXPECT_FALSE(GetUploaderStatus());
  // The clamped value is what gets stored, so the setting reads 0.0 and not -2.
  SetRetryTime(-2);
  EXPECT_EQ(GetRetryTime(), 0.0);
  EXPECT_EQ(savemanager::GetValue("app_system", "upload_retry_time"), 0.0);
  // Null leaves the 0.0 from the call before in place.
  SetRetryTime(std::nullopt);
  EXPECT_EQ(GetRetryTime(), 0.0);
  SetRetryTime(0.25);
  EXPECT_EQ(GetRetryTime(), 0.25);
}

// The line is printed on every call, even when the switch is already in that position, hence two
// start lines.
TEST_F(Uploader, StartStopPrintAndSwitch) {
  ::testing::internal::CaptureStdout();
  StartUploader();
  StartUploader();
  EXPECT_TRUE(GetUploaderStatus());
  StopUploader();
  EXPECT_FALSE(GetUploaderStatus());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "> StartUploader\n> StartUploader\n< StopUploader\n");
}

TEST_F(Uploader, MessagesGoToTimeBuckets) {
  quenby::testing::ScopedFakeClock clock(100.0);
  AddTolvaneMessage(Msg(0));  // uploading off: dropped
  EXPECT_TRUE(PeekBufferForTesting().empty());
  ::testing::internal::CaptureStdout();
  StartUploader();
  ::testing::internal::GetCapturedStdout();
  AddTolvaneMessage(Msg(1));
  // Still inside the first bucket, which covers 100.0 up to but not including 100.05.
  clock->Advance(0.03);
  AddTolvaneMessage(Msg(2));
  AddTolvaneMessage(nullptr);   // dropped
  AddTolvaneMessage(Msg(NAN));  // JSON cannot carry it: dropped
  AddTolvaneMessage(Msg(INFINITY));
  clock->SetWall(101.01);
  AddTolvaneMessage(Msg(3));
  // The wall clock steps back while "101.0" is the newest bucket. The quick check against the last
  // bucket misses, and the index has to find bucket 0 again instead of adding a second "100.0".
  clock->SetWall(100.04);
  AddTolvaneMessage(Msg(4));  // an existing bucket keeps its place
  Batch b = PeekBufferForTesting();
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"100.0", "101.0"}));
  ASSERT_EQ(b.buckets[0].second.size(), 3u);
  EXPECT_EQ(b.buckets[0].second[0]["value"], 1);
  EXPECT_EQ(b.buckets[0].second[1]["value"], 2);
  EXPECT_EQ(b.buckets[0].second[2]["value"], 4);
  EXPECT_EQ(b.buckets[1].second[0]["value"], 3);
  Value v = std::move(b).ToValue();
  EXPECT_EQ(v.begin().key(), "100.0");
  EXPECT_EQ(v["101.0"][0], Msg(3));
}

// The key is the text of the timestamp, so the integer 100 and the float 100.0 make two separate
// buckets. Bucket "100" ends with three messages: two from its first group and one from the last,
// whose NaN message is skipped without losing its neighbour.
TEST_F(Uploader, GroupsUseTheCallersTimestamp) {
  Value group = Value::array({Msg(1), Msg(2)});
  AddTolvaneMessageGroup(group, 5);  // uploading off
  EXPECT_TRUE(PeekBufferForTesting().empty());
  ::testing::internal::CaptureStdout();
  StartUploader();
  ::testing::internal::GetCapturedStdout();
  AddTolvaneMessageGroup(Value::array(), 7);  // empty: nothing
  AddTolvaneMessageGroup(group);              // default key 0
  AddTolvaneMessageGroup(group, 100);
  AddTolvaneMessageGroup(group, 100.0);
  AddTolvaneMessageGroup(group, "stamp");
  AddTolvaneMessageGroup(Value::array({Msg(3), Msg(NAN)}), 100);  // appended; NaN left out
  Batch b = PeekBufferForTesting();
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"0", "100", "100.0", "stamp"}));
  ASSERT_EQ(b.buckets[1].second.size(), 3u);
  EXPECT_EQ(b.buckets[1].second[2]["value"], 3);
}

// Calls the sender body directly, so the posts, the output and the log entry are complete when it
// returns. A retry follows a lost answer or a 502 and nothing else: 500, 503 and 520 are reported
// after one request.
TEST_F(Uploader, SenderResultTable) {
  SetRetryTime(0.01);
  struct Case {
    const char* name;
    std::vector<FakeAnswer> answers;
    double retry;
    // Posts expected for the one batch, the retry included.
    size_t requests;
    // Compared as a whole, so it also holds the line the HTTP layer prints for a lost connection.
    std::string out;                 // standard output of the sender
    std::vector<std::string> entry;  // last in-app entry ({} = none added)
  };
  const std::string body404 = R"({"errorcode":404,"error":"instance not found"})";
  // One scripted answer also serves the retry, as in the first row. With a retry time of 0 a 502
  // goes straight to judgement and reads the same as no answer. For a 404 with an error body the
  // console joins code and text with a space, while the log entry keeps them as two items. The 301
  // is reported as it is, not followed.
  std::vector<Case> cases = {
      {"no answer twice",
       {{.close = true}},
       0.01,
       2,
       "Empty reply from server\n|Retry Send Tolvane\nEmpty reply from server\n- Connection "
       "Faild\n",
       {"UploadError", "- Connection Faild"}},
      {"502 then 200", {{.status = 502}, {.status = 200}}, 0.01, 2, "|Retry Send Tolvane\n", {}},
      {"502 without retry",
       {{.status = 502}},
       0,
       1,
       "- Connection Faild\n",
       {"UploadError", "- Connection Faild"}},
      {"500",
       {{.status = 500}},
       0.01,
       1,
       "- Service Internal Error\n",
       {"UploadError", "- Service Internal Error"}},
      {"520",
       {{.status = 520}},
       0.01,
       1,
       "- Service is Down now\n",
       {"UploadError", "- Service is Down now"}},
      {"404 with error body",
       {{.status = 404, .body = body404}},
       0.01,
       1,
       "404 instance not found\n",
       {"UploadError", "404", "instance not found"}},
      {"404 without error body",
       {{.status = 404, .body = "<html>"}},
       0.01,
       1,
       "- Unexpected Response status=404\n",
       {"UploadError", "- Unexpected Response status=404"}},
      {"301",
       {{.status = 301, .headers = {{"Location", "https://127.0.0.1:1/"}}}},
       0.01,
       1,
       "- Unexpected Response status=301\n",
       {"UploadError", "- Unexpected Response status=301"}},
      {"503",
       {{.status = 503}},
       0.01,
       1,
       "- Unexpected Response status=503\n",
       {"UploadError", "- Unexpected Response status=503"}},
      {"200", {{.status = 200}}, 0.01, 1, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetRetryTime(c.retry);
    fake_.SetScript(c.answers);
    // Requests and log entries pile up over the rows, so each row is judged by the difference from
    // these counts.
    size_t before = fake_.requests().size();
    size_t logs_before = logmanager::CachedLogs().size();
    Batch batch;
    batch.buckets.push_back({"100.05", {Msg(1), Msg("two")}});
    ::testing::internal::CaptureStdout();
    QuenbyServerUploderThread(std::move(batch));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.out);
    auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size() - before, c.requests);
    // The body is encoded once and posted again unchanged. In rows with a single request this
    // compares it with itself.
    EXPECT_EQ(reqs.back().body, reqs[before].body);  // the retry sends the same batch
    EXPECT_EQ(Value::parse(reqs.back().body)["timeline_data"]["100.05"][1]["value"], "two");
    // Success has to leave the log untouched, including a success reached through the retry.
    if (c.entry.empty()) {
      EXPECT_EQ(logmanager::CachedLogs().size(), logs_before);
    } else {
      EXPECT_EQ(LastLog(), c.entry);
      EXPECT_EQ(logmanager::CachedLogs().back().logtype, "error");
    }
  }
}

TEST_F(Uploader, SenderDropsSilentlyWithoutSettingsOrBuckets) {
  ::testing::internal::CaptureStdout();
  QuenbyServerUploderThread(Batch{});
  savemanager::SetValue("app_system", "current_access_token", "");
  Batch batch;
  batch.buckets.push_back({"1.0", {Msg(1)}});
  // Passed by copy, because the same batch is needed for the last call.
  QuenbyServerUploderThread(batch);
  // Put back so that the target id alone can stop the next call.
  savemanager::SetValue("app_system", "current_access_token", "n1234tok");
  savemanager::SetValue("app_system", "upload_target_instance_id", 0);
  QuenbyServerUploderThread(batch);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(logmanager::CachedLogs().empty());
}

// The status is 200, yet the stopped transfer yields no response at all, so the sender retries,
// hits the limit again and reports a failed connection. That is why the limit's message appears
// twice.
TEST_F(Uploader, AnswerPastTheCapTakesTheNoAnswerPath) {
  SetRetryTime(0.01);
  fake_.SetScript({{.status = 200, .stream_bytes = 4 * http::kServiceMaxBody}});
  Batch batch;
  batch.buckets.push_back({"1.0", {Msg(1)}});
  ::testing::internal::CaptureStdout();
  QuenbyServerUploderThread(std::move(batch));
  const std::string cap = "Answer body larger than the limit of 8 MiB; transfer stopped\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            cap + "|Retry Send Tolvane\n" + cap + "- Connection Faild\n");
  EXPECT_EQ(LastLog(), (std::vector<std::string>{"UploadError", "- Connection Faild"}));
}

// A clock whose sleep fails: the retry wait of a sender meets it.
class BrokenSleepClock final : public platform::Clock {
 public:
  // `standard` picks what the sleep throws: a std::exception, whose message can be reported, or a
  // plain int, which reaches the catch-all handler.
  explicit BrokenSleepClock(bool standard) : standard_(standard) {}
  double MonotonicSeconds() override { return 0; }
  double WallSeconds() override { return 1700000000.0; }
  void SleepFor(double) override {
    if (standard_) throw std::runtime_error("sleep failed");
    throw 42;
  }
  // Returns the state of the condition at once, without waiting.
  bool WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, double,
                 const std::function<bool()>& done) override {
    return done();
  }

 private:
  bool standard_;
};

// The 502 sends the sender into its retry wait, where the clock throws. That happens before the
// retry line is printed and before a second post, so the output is the error text alone.
TEST_F(Uploader, FailureInsideASenderBecomesAnUploadErrorEntry) {
  SetRetryTime(0.01);
  fake_.SetScript({{.status = 502}});
  for (bool standard : {true, false}) {
    const std::string text = standard ? "sleep failed" : "unknown error";
    SCOPED_TRACE(text);
    platform::SetClockForTesting(std::make_shared<BrokenSleepClock>(standard));
    Batch batch;
    batch.buckets.push_back({"1.0", {Msg(1)}});
    ::testing::internal::CaptureStdout();
    // In production this function is the body of a detached thread, where an escaping exception
    // would end the process.
    EXPECT_NO_THROW(QuenbyServerUploderThread(std::move(batch)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), text + "\n");
    EXPECT_EQ(LastLog(), (std::vector<std::string>{"UploadError", text}));
    EXPECT_EQ(logmanager::CachedLogs().back().logtype, "error");
    // The clock is global, so the broken one is taken out before the next pass and before the
    // fixture is torn down.
    platform::SetClockForTesting(nullptr);
  }
}

// The loop on a fake clock: each Tick() lets exactly one interval pass.
class UploaderLoopTest : public Uploader {
 protected:
  void SetUp() override {
    Uploader::SetUp();
    // Has to come before InitUploader reads it. With 0 there is no retry wait, which would sleep
    // on the fake clock until the test moved it.
    savemanager::SetValue("app_system", "upload_retry_time", 0);
    InitUploader();
    StartTolvaneUploader();
  }
  // The loop thread uses the fake clock, a member of this fixture, so it is joined before the
  // members are destroyed.
  void TearDown() override { Shutdown(); }
  // The loop counts a sender before it counts the tick, so once the tick is seen, waiting for zero
  // senders cannot finish too early. On return the batch has been sent or given up.
  void Tick() {
    TickWithoutWaitingForSenders();
    WaitForSendersForTesting();
  }
  void TickWithoutWaitingForSenders() {
    // A sleeping loop has already fixed its next due time. Advancing earlier could move the clock
    // before the loop reads it as its starting point, and the tick would come an interval late.
    WaitUntil([&] { return clock_->sleepers() == 1; });
    // Read before the advance; read afterwards, it might already include the tick being waited
    // for.
    uint64_t n = TickCountForTesting();
    clock_->Advance(GetUploadInterval());
    WaitUntil([&] { return TickCountForTesting() > n; });
  }
  void Shutdown() {
    // A test may shut down itself; TearDown then does nothing more.
    if (shut_) return;
    shut_ = true;
    std::atomic<bool> done{false};
    // Keeps the fake clock moving during the join, so a loop waiting for its due time gets there
    // within about ten steps of 0.1 s even without the wake-up.
    std::thread nudge([&] {
      while (!done) {
        clock_->Advance(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    ShutdownTolvaneUploader();
    done = true;
    nudge.join();
  }
  quenby::testing::ScopedFakeClock clock_{1000.0};
  bool shut_ = false;
};

// What counts is the switch at the moment of the tick: off drops the whole buffer, while off and
// on again between two ticks loses nothing.
TEST_F(UploaderLoopTest, StartStopSequences) {
  StartUploader();
  Tick();  // nothing added: no request
  EXPECT_TRUE(fake_.requests().empty());

  AddTolvaneMessage(Msg(1));
  StopUploader();
  Tick();  // uploading off at the tick: dropped, buffer emptied
  EXPECT_TRUE(PeekBufferForTesting().empty());
  EXPECT_TRUE(fake_.requests().empty());

  StartUploader();
  // The fake clock stands still between this line and the add, so both compute the same key.
  std::string key = BucketKey(clock_->WallSeconds());
  AddTolvaneMessage(Msg(2));
  StopUploader();
  StartUploader();
  Tick();  // on again before the tick: sent
  ASSERT_TRUE(fake_.WaitForRequests(1));
  auto body = Value::parse(fake_.requests()[0].body);
  EXPECT_EQ(body["timeline_data"], Value({{key, Value::array({Msg(2)})}}));
  EXPECT_EQ(fake_.requests()[0].path, "/api/tolvane/instance/set/inst");

  AddTolvaneMessage(Msg(3));
  // A bucket is 0.05 s wide, so a step of 0.06 s leaves it wherever in the bucket it starts.
  clock_->SetWall(clock_->WallSeconds() + 0.06);
  key = BucketKey(clock_->WallSeconds());
  AddTolvaneMessage(Msg(4));
  Tick();
  ASSERT_EQ(fake_.requests().size(), 2u);
  body = Value::parse(fake_.requests()[1].body);
  EXPECT_EQ(body["timeline_data"].size(), 2u);
  EXPECT_EQ(body["timeline_data"][key], Value::array({Msg(4)}));
}

TEST_F(UploaderLoopTest, ShutdownDropsBufferedMessages) {
  StartUploader();
  Tick();
  AddTolvaneMessage(Msg(1));
  AddTolvaneMessage(Msg(2));
  ::testing::internal::CaptureStdout();
  Shutdown();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ShutdownTolvaneUploader\n");
  // Counts on a copy of the buffer, so looking does not disturb it.
  auto count = [] {
    size_t n = 0;
    for (const auto& [k, v] : PeekBufferForTesting().buckets) n += v.size();
    return n;
  };
  EXPECT_EQ(count(), 2u);
  // Shut-down stops the loop but does not switch uploading off, so adding still passes the check.
  AddTolvaneMessage(Msg(3));  // still fills the buffer; nothing sends it
  EXPECT_EQ(count(), 3u);
  // Real time, to let a request sent by mistake arrive before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fake_.requests().empty());
  // The started flag is not cleared by shut-down, so the loop cannot be started again in this
  // process.
  EXPECT_THROW(StartTolvaneUploader(), std::runtime_error);
}

TEST_F(UploaderLoopTest, AddingNeverWaitsForAnUploadInFlight) {
  fake_.SetScript({{.status = 200, .delay = 5}});
  StartUploader();
  for (int i = 0; i < 1000; ++i) AddTolvaneMessage(Msg(i));
  // The steps of a tick without the wait for senders, which would sit out the 5 s answer this test
  // needs pending.
  WaitUntil([&] { return clock_->sleepers() == 1; });
  uint64_t n = TickCountForTesting();
  clock_->Advance(GetUploadInterval());
  WaitUntil([&] { return TickCountForTesting() > n; });
  ASSERT_TRUE(fake_.WaitForRequests(1));  // the answer is still 5 s away
  AddTolvaneMessage(Msg(-1));
  EXPECT_EQ(SendersInFlightForTesting(), 1);  // returned while the upload is in flight
  // The thousand earlier messages left with the swapped-out buffer, so the new one is alone in a
  // fresh bucket.
  EXPECT_EQ(PeekBufferForTesting().buckets.at(0).second.size(), 1u);
  WaitForSendersForTesting();
}

TEST_F(UploaderLoopTest, SendersInFlightAreBoundedAndTheBufferKeepsTheRest) {
  fake_.SetScript({{.status = 200, .hold = true}});  // a service that answers late
  StartUploader();
  // With three senders allowed this makes five ticks: the first three each take their message, the
  // last two find no free sender and leave theirs, so two stay in the buffer.
  const int ticks = kMaxSendersInFlight + 2;
  for (int i = 0; i < ticks; ++i) {
    AddTolvaneMessage(Msg(i));
    // A tick that leaves the buffer in place is counted as well; otherwise this would wait until
    // its deadline.
    TickWithoutWaitingForSenders();
    EXPECT_LE(SendersInFlightForTesting(), kMaxSendersInFlight) << "tick " << i;
  }
  ASSERT_TRUE(fake_.WaitForRequests(kMaxSendersInFlight));
  EXPECT_EQ(SendersInFlightForTesting(), kMaxSendersInFlight);
  EXPECT_EQ(fake_.requests().size(), static_cast<size_t>(kMaxSendersInFlight));
  size_t kept = 0;
  for (const auto& [k, v] : PeekBufferForTesting().buckets) kept += v.size();
  EXPECT_EQ(kept, 2u);  // the ticks that found every sender busy took nothing

  fake_.ReleaseHeld();
  WaitForSendersForTesting();
  Tick();  // a sender is free again: the kept messages go now
  std::vector<int> values;
  for (const auto& r : fake_.requests()) {
    const Value body = Value::parse(r.body);
    for (const auto& [key, msgs] : body["timeline_data"].items())
      for (const auto& m : msgs) values.push_back(m["value"].get<int>());
  }
  // The held senders ran side by side, so the order in which their requests arrived is not fixed.
  std::sort(values.begin(), values.end());
  std::vector<int> all(ticks);
  for (int i = 0; i < ticks; ++i) all[i] = i;
  EXPECT_EQ(values, all);  // each message sent once, none lost
}

// Messages spread over many buckets and several batches (an interval holds
// 20 buckets, each filled in many text blocks) all arrive, each once, in the
// order they were added, with the buckets in their time order.
TEST_F(UploaderLoopTest, NoMessageLostOrReorderedAcrossBucketsAndBatches) {
  StartUploader();
  const std::string pad(100, 'x');
  int seq = 0;
  std::vector<std::string> keysSent;
  for (int tick = 0; tick < 3; ++tick) {
    const double start = clock_->WallSeconds();
    for (int bucket = 0; bucket < 20; ++bucket) {
      clock_->SetWall(start + 0.05 * bucket + 0.01);  // inside the bucket, clear of its edges
      keysSent.push_back(BucketKey(clock_->WallSeconds()));
      // Sizes grow from 200 to 1150 messages. Each bucket therefore outgrows the size hint taken
      // from the one before, and the first bucket of the next batch gets a hint that is far too
      // large.
      for (int i = 0; i < 200 + 50 * bucket; ++i) AddTolvaneMessage(Msg(seq++, pad));
    }
    // Waits for the sender, so the three batches arrive one after another and can be read in order
    // without sorting.
    Tick();
  }
  ASSERT_TRUE(fake_.WaitForRequests(3));
  // The sequence number expected next, carried across buckets and requests, so a gap, a repeat or
  // a swap fails at the first wrong message.
  int next = 0;
  std::vector<std::string> keysSeen;
  for (const auto& req : fake_.requests()) {
    Value body = Value::parse(req.body);
    for (const auto& [key, msgs] : body["timeline_data"].items()) {
      keysSeen.push_back(key);
      for (const auto& m : msgs) {
        ASSERT_EQ(m["value"], next) << "bucket " << key;
        ASSERT_EQ(m["eventkey"], pad);
        ++next;
      }
    }
  }
  // Catches messages lost at the very end, which the loop above would not notice.
  EXPECT_EQ(next, seq);
  EXPECT_EQ(keysSeen, keysSent);
}

// A flood that outruns the service is paced, never trimmed: while more
// message text than the budget waits (in the buffer or in a batch whose
// answer is late), a sender waiting for room stays waiting, and it goes on
// as soon as that batch is done; every message is still sent once.
TEST_F(UploaderLoopTest, HeldTextOverTheBudgetPacesSendersUntilItIsSent) {
  fake_.SetScript({{.status = 200, .hold = true}});
  StartUploader();
  // A message takes more than 100 bytes of text, so fifty hold over 5000 and pass this budget
  // several times over.
  SetHeldBytesBudgetForTesting(1000);
  const int n = 50;
  for (int i = 0; i < n; ++i) AddTolvaneMessage(Msg(i));
  EXPECT_TRUE(OverHeldBytesBudget());
  WaitForRoomToBuffer(0.01);  // a bounded wait returns even without room

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    // This limit is real time, not the fake clock's, so the ticks below cannot use it up.
    WaitForRoomToBuffer(600);
    waited = true;
  });
  // Moves the text from the buffer to a sender, which does not lower the held count; that happens
  // when the sender ends.
  TickWithoutWaitingForSenders();
  ASSERT_TRUE(fake_.WaitForRequests(1));
  EXPECT_TRUE(OverHeldBytesBudget());  // the batch in flight still counts
  EXPECT_FALSE(waited);
  fake_.ReleaseHeld();
  waiter.join();  // long before its 600 s: the sender's end made room
  // A sender releases its bytes before it signs off, so the waiter can be back while the sender
  // still counts as running.
  WaitForSendersForTesting();
  EXPECT_FALSE(OverHeldBytesBudget());

  std::vector<int> values;
  for (const auto& r : fake_.requests()) {
    const Value body = Value::parse(r.body);
    for (const auto& [key, msgs] : body["timeline_data"].items())
      for (const auto& m : msgs) values.push_back(m["value"].get<int>());
  }
  std::vector<int> all(n);
  for (int i = 0; i < n; ++i) all[i] = i;
  // No sorting needed: everything went in one batch, which keeps the order of adding.
  EXPECT_EQ(values, all);
  // The budget belongs to the process-wide state and would outlast this test.
  SetHeldBytesBudgetForTesting(kHeldBytesBudget);
}

// Between ticks the loop sleeps until the next one is due; shut-down must
// not wait for it (the fake clock is never moved here).
TEST_F(UploaderLoopTest, ShutdownWakesTheSleepingLoopAtOnce) {
  // The loop has to be asleep already; otherwise it could see the flag on its own and the wake-up
  // would go untested.
  WaitUntil([&] { return clock_->sleepers() == 1; });
  // Keeps TearDown from shutting down a second time.
  shut_ = true;
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  // On a thread of its own, so that a join that does not return cannot block the test itself.
  std::thread stopper([&] {
    ShutdownTolvaneUploader();
    done = true;
  });
  WaitUntil([&] { return done.load(); });
  // Reached even when the wait above has failed, since that failure returns from the helper alone.
  // Moving the clock brings the loop to its due time, where it sees the flag, and the join below
  // can finish.
  if (!done) {  // the loop would sleep forever: let it go so the test ends
    while (!done) {
      clock_->Advance(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  stopper.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ShutdownTolvaneUploader\n");
}

}  // namespace
}  // namespace quenby::uploader
