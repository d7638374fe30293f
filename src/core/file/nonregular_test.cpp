// Files of the data folder that are not regular files (FIFOs above all)
// never block: each gets its failure path and a console line naming it.
// Temporary save files left by a crash are removed at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "support/store_env.h"

namespace quenby::textfileio {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::StoreEnv;
using testing::WriteFileText;

void MakeFifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p;
}

// Should the code under test open a FIFO and wait, this opens the other ends
// after a long grace period, so the test fails instead of hanging the suite.
class FifoRescue {
 public:
  explicit FifoRescue(std::vector<fs::path> fifos) : fifos_(std::move(fifos)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      if (cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
      rescued_ = true;
      for (const auto& f : fifos_) {
        int fd = ::open(f.c_str(), O_RDWR | O_NONBLOCK);  // frees both kinds of waiter
        if (fd >= 0) held_.push_back(fd);
      }
    });
  }
  ~FifoRescue() {
    Finish();
    for (int fd : held_) ::close(fd);
  }
  // True when the code under test had to be freed.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return rescued_;
  }

 private:
  std::vector<fs::path> fifos_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> rescued_{false};
  std::vector<int> held_;
  std::thread thread_;
};

TEST(NonRegularFiles, FifoAsSaveFileLoadsEmptyAndTheNextSaveWrites) {
  StoreEnv env;
  MakeFifo(env.saveFile());
  FifoRescue rescue({env.saveFile()});
  ::testing::internal::CaptureStdout();
  savemanager::LoadAppData();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(rescue.Finish()) << "loading waited on the FIFO";
  EXPECT_NE(out.find(env.saveFile().string() + " is not a regular file"), std::string::npos) << out;
  EXPECT_EQ(savemanager::SnapshotForTesting(), Value::object());
  savemanager::SetValue("n", "k", 1);
  savemanager::Shutdown();
  EXPECT_TRUE(fs::is_regular_file(env.saveFile()));
  std::string log = ReadFileText(LOG_PATH());
  // The day's log says what the console says, not that the file is missing.
  EXPECT_NE(
      log.find("Savefile cannot be read: " + env.saveFile().string() + " is not a regular file\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("Savefile not found."), std::string::npos) << log;
  EXPECT_NE(ReadFileText(env.saveFile()).find("\"k\": 1"), std::string::npos);
}

TEST(NonRegularFiles, FifoAsLogFileFailsTheWriteOnceSaidAndKeepsTheBuffer) {
  StoreEnv env;
  MakeFifo(LOG_PATH());
  // With a reader at the other end, opening for writing would succeed:
  // the kind is what refuses it, and nothing goes into the pipe.
  int reader = ::open(LOG_PATH().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  FifoRescue rescue({LOG_PATH()});
  ::testing::internal::CaptureStdout();
  savemanager::TextLog({"a"});
  EXPECT_THROW(WriteLogFile(), FileError);
  EXPECT_THROW(WriteLogFile(), FileError);
  ::close(reader);  // now without a reader
  EXPECT_THROW(WriteLogFile(), FileError);
  savemanager::SetValue("n", "k", 1);
  EXPECT_THROW(savemanager::Shutdown(), FileError);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(rescue.Finish()) << "a log write waited on the FIFO";
  const std::string line = "Log file " + LOG_PATH().string() +
                           " is not a regular file: log lines are not written to it\n";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << "said once";
  EXPECT_EQ(LogBufferSize(), 2u) << "the batch stays buffered";
  EXPECT_NE(ReadFileText(SAVE_PATH()).find("\"k\": 1"), std::string::npos)
      << "the final save came before the log write";
}

TEST(NonRegularFiles, PluginScanSkipsFifoManifestAndSource) {
  StoreEnv env;
  const fs::path base = PLUGIN_PATH();
  MakeFifo(base / "a_manifest" / "plugin.json");
  WriteFileText(base / "b_source" / "plugin.json",
                R"({"plugin_name": "FifoSource", "plugin_file": "main.py"})");
  MakeFifo(base / "b_source" / "main.py");
  WriteFileText(base / "c_good" / "plugin.json",
                R"({"plugin_name": "Good", "plugin_file": "main.py"})");
  WriteFileText(base / "c_good" / "main.py", "x = 1\n");
  FifoRescue rescue({base / "a_manifest" / "plugin.json", base / "b_source" / "main.py"});
  ::testing::internal::CaptureStdout();
  auto records = loadRawPluginData();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(rescue.Finish()) << "the scan waited on a FIFO";
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].plugin_name, "Good");
  for (const char* p : {"a_manifest/plugin.json", "b_source/main.py"})
    EXPECT_NE(out.find((base / p).string() + " is not a regular file"), std::string::npos) << out;
}

TEST(StaleSaveTemps, OnlyOurLeftOversAreRemovedAtLoad) {
  StoreEnv env;
  const fs::path dir = env.dataDir();
  WriteFileText(env.saveFile(), R"({"n": {"k": 1}})");
  const fs::path ours1 = dir / "quenbyappdata.json.tmp-Ab3xY9";
  const fs::path ours2 = dir / "quenbyappdata.json.tmp-000000";
  const fs::path held = dir / "quenbyappdata.json.tmp-HELD01";  // a save under way
  const std::vector<fs::path> kept = {
      dir / "quenbyappdata.json.tmp-abc12",    // not mkostemp's six
      dir / "quenbyappdata.json.tmp-abc1234",  // nor seven
      dir / "quenbyappdata.json.tmp-ab_12.",   // nor these letters
      dir / "other.json.tmp-abcdef",           // not the save file's
      dir / "quenbyappdata.json.damaged-20250101-000000",
      held,
  };
  for (const auto& p : {ours1, ours2}) WriteFileText(p, "{half");
  for (const auto& p : kept) WriteFileText(p, "x");
  const fs::path fifo = dir / "quenbyappdata.json.tmp-FIFO01";
  MakeFifo(fifo);
  const fs::path link = dir / "quenbyappdata.json.tmp-LINK01";
  fs::create_symlink(dir / "other.json.tmp-abcdef", link);
  int holder = ::open(held.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  ::testing::internal::CaptureStdout();
  savemanager::LoadAppData();
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_FALSE(fs::exists(ours1));
  EXPECT_FALSE(fs::exists(ours2));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fs::symlink_status(fifo)));
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(out, "LoadAppData\nRemoved 2 temporary save file(s) left by an interrupted save in " +
                     dir.string() + "\nRotationLogFile\n");
  EXPECT_EQ(savemanager::GetValue("n", "k"), 1);

  // Nothing more to remove: no line at all.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(RemoveStaleSaveTemps().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Once its writer let go, the held file is a left-over like the others.
  ::close(holder);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RemoveStaleSaveTemps(), std::vector<fs::path>{held});
  ::testing::internal::GetCapturedStdout();
}

TEST(StaleSaveTemps, NameMatchesWhatTheWriterMakes) {
  // A save that fails after its temp file was made leaves nothing; one
  // whose process dies would leave a file of exactly this form.
  StoreEnv env;
  std::string seen;
  SetSaveFaultForTesting([&](std::string_view step) {
    if (step != "fsync") return;
    for (auto& e : fs::directory_iterator(env.dataDir()))
      if (e.path().filename().string().find(".tmp-") != std::string::npos)
        seen = e.path().filename().string();
  });
  savemanager::SetValue("n", "k", 1);
  SetSaveFaultForTesting(nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.rfind("quenbyappdata.json.tmp-", 0), 0u);
  // The same name left behind is recognised as ours.
  WriteFileText(env.dataDir() / seen, "{half");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(RemoveStaleSaveTemps().size(), 1u);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quenby::textfileio
