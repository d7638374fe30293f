// File log lines, batches, the flush rule and the rotation of the log folder.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "support/fake_clock.h"
#include "support/log_text.h"
#include "support/private_mounts.h"
#include "support/store_env.h"

namespace quenby::savemanager {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileText;
using testing::StoreEnv;
using testing::WriteFileText;

class FileLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // 2023-11-14 22:13:20.250000 UTC
  testing::ScopedFakeClock clock{1700000000.25};
  StoreEnv env;
};

TEST_F(FileLog, LineLayout) {
  const std::string ts26 = "2023-11-14 22:13:20.250000";
  EXPECT_EQ(FormatLogLine(ts26, "Log", "m"), ts26 + "   Log      m\n");
  EXPECT_EQ(FormatLogLine(ts26, "Warn", "m"), ts26 + "   Warn     m\n");
  EXPECT_EQ(FormatLogLine(ts26, "Error", ""), ts26 + "   Error    \n");
  EXPECT_EQ(FormatLogLine("2023-11-14 22:13:20", "Log", "{x}\nnext"),
            "2023-11-14 22:13:20" + std::string(10, ' ') + "Log      {x}\nnext\n");
  EXPECT_EQ(LogTimestamp(1700000000.0), "2023-11-14 22:13:20");
  EXPECT_EQ(LogTimestamp(1700000000.5), "2023-11-14 22:13:20.500000");
  EXPECT_EQ(LogTimestamp(1700000000.000001), "2023-11-14 22:13:20.000001");
}

// The log file stays text: C0 control characters other than tab, line feed
// and carriage return, DEL, and bytes that are not valid UTF-8, are written
// as \x{hh}, C1 control characters as \u{hh}; everything else stays as it is.
TEST_F(FileLog, ControlBytesAndBrokenUtf8AreWrittenAsEscapes) {
  const struct {
    const char* name;
    std::string message;
    std::string written;
  } cases[] = {
      {"plain text", "a b:{c}\\u0000", "a b:{c}\\u0000"},
      {"tab, line feed, carriage return", "a\tb\r\nc", "a\tb\r\nc"},
      {"NUL bytes", std::string("a\0b\0", 4), "a\\x{00}b\\x{00}"},
      {"other C0 controls", "\x01\x03\x08\x1b[0m\x1c\x1f",
       "\\x{01}\\x{03}\\x{08}\\x{1b}[0m\\x{1c}\\x{1f}"},
      {"DEL", "a\x7f", "a\\x{7f}"},
      {"valid UTF-8 of every length",
       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"C1 controls, the terminal's CSI among them",
       "a\xC2\x80\xC2\x85\xC2\x9B[2J\xC2\x9F"
       "b",
       "a\\u{80}\\u{85}\\u{9b}[2J\\u{9f}b"},
      {"the characters around the C1 block stay", "\xC2\x7F\xC2\xA0\xC3\x80\xC2",
       "\\x{c2}\\x{7f}\xC2\xA0\xC3\x80\\x{c2}"},
      {"escape texts already in a line stay", "\\u{9b} \\x{00} \\u009b", "\\u{9b} \\x{00} \\u009b"},
      {"lone bytes",
       "a\xff"
       "b\x80",
       "a\\x{ff}b\\x{80}"},
      {"overlong forms", "\xC0\xAF\xE0\x80\xAF", "\\x{c0}\\x{af}\\x{e0}\\x{80}\\x{af}"},
      {"a surrogate", "\xED\xA0\x80", "\\x{ed}\\x{a0}\\x{80}"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\x{f4}\\x{90}\\x{80}\\x{80}"},
      {"a sequence cut short",
       "\xE6\x97"
       "a\xE6\x97",
       "\\x{e6}\\x{97}a\\x{e6}\\x{97}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logline::LogFileText(c.message), c.written) << c.name;
    EXPECT_EQ(FormatLogLine("t", "Log", c.message),
              "t" + std::string(28, ' ') + "Log      " + c.written + "\n")
        << c.name;
    EXPECT_EQ(testing::LogTextFault(c.written), "") << c.name;
  }

  // Any line logged, a plugin's too, reaches the file so.
  TextLog({std::string("plugin says \0\x01\xff\xC2\x9B", 17)});
  const std::string log = (textfileio::WriteLogFile(), ReadFileText(textfileio::LOG_PATH()));
  EXPECT_NE(log.find("Log      plugin says \\x{00}\\x{01}\\x{ff}\\u{9b}\n"), std::string::npos)
      << log;
  EXPECT_EQ(testing::LogTextFault(log), "");
}

TEST_F(FileLog, BatchesSkipNonTextItems) {
  TextLog({"a", 5, nullptr, Value::array({"b"})});
  TextLogWarn({});
  TextLogError({""});
  textfileio::WriteLogFile();
  EXPECT_EQ(ReadFileText(textfileio::LOG_PATH()),
            "\n2023-11-14 22:13:20.250000   Log      a\n"
            "\n"
            "\n2023-11-14 22:13:20.250000   Error    \n");
  EXPECT_EQ(textfileio::LOG_PATH().filename(), "2023-11-14.txt");
}

TEST_F(FileLog, FlushRule) {
  for (int i = 0; i < 10; ++i) TextLog({"line"});
  EXPECT_EQ(textfileio::LogBufferSize(), 20u);
  EXPECT_FALSE(fs::exists(textfileio::LOG_PATH())) << "20 entries are not written";
  TextLog({"line"});
  EXPECT_EQ(textfileio::LogBufferSize(), 0u);
  std::string text = ReadFileText(textfileio::LOG_PATH());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);

  std::vector<Value> thirty(30, Value("x"));
  TextLog(thirty);  // 31 entries from an empty buffer: written whole at once
  EXPECT_EQ(textfileio::LogBufferSize(), 0u);
  text = ReadFileText(textfileio::LOG_PATH());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22 + 31);
}

TEST_F(FileLog, EmptyWriteCreatesTheFileAndRunsAppend) {
  ::testing::internal::CaptureStdout();
  textfileio::WriteLogFile();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Create new Logfile\n");
  EXPECT_EQ(ReadFileText(textfileio::LOG_PATH()), "");
  TextLog({"run 1"});
  textfileio::WriteLogFile();
  TextLog({"run 2"});
  textfileio::WriteLogFile();
  std::string text = ReadFileText(textfileio::LOG_PATH());
  EXPECT_NE(text.find("run 1\n\n"), std::string::npos);
  EXPECT_NE(text.find("run 2\n"), std::string::npos);
}

TEST_F(FileLog, RunPastMidnightKeepsTheFirstDaysFile) {
  clock->SetWall(1700006399.0);  // 23:59:59
  textfileio::SetAppPathForTesting(env.appPath());
  clock->Advance(2);
  TextLog({"after midnight"});
  textfileio::WriteLogFile();
  EXPECT_EQ(textfileio::LOG_PATH().filename(), "2023-11-14.txt");
  EXPECT_NE(ReadFileText(textfileio::LOG_PATH()).find("2023-11-15 00:00:01"), std::string::npos);
}

TEST_F(FileLog, FailedWriteKeepsTheBuffer) {
  fs::create_directories(env.appPath());
  WriteFileText(env.dataDir(), "blocks the data folder");
  std::vector<Value> many(25, Value("x"));
  EXPECT_NO_THROW(TextLog(many));
  EXPECT_EQ(textfileio::LogBufferSize(), 26u);
  fs::remove(env.dataDir());
  textfileio::WriteLogFile();
  EXPECT_EQ(textfileio::LogBufferSize(), 0u);
}

// While the log file cannot be written its lines wait in memory, at most
// about 4 MiB of them: the oldest whole batches go, and the first write that
// works again says how many lines were given up, then writes the rest in
// order.
TEST_F(FileLog, HeldLinesAreBoundedAndWrittenWhenWritingWorksAgain) {
  fs::create_directories(env.dataDir());
  WriteFileText(env.dataDir() / "log", "blocks the log folder");
  ::testing::internal::CaptureStdout();
  const std::string pad(2000, 'p');
  const int batches = 3000;  // about 6 MB of lines
  for (int i = 0; i < batches; ++i)
    TextLog({"batch " + std::to_string(i) + " a " + pad, "batch " + std::to_string(i) + " b"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Log file cannot be written: "), out.rfind("Log file cannot be written: "))
      << "said once";
  const size_t held = textfileio::LogBufferSize();
  EXPECT_EQ(held % 3, 0u) << "whole batches only";
  EXPECT_LE(held / 3 * pad.size(), 4u << 20) << "at most about 4 MiB stay";
  EXPECT_GT(held / 3 * pad.size(), 3u << 20) << "and not much less";

  fs::remove(env.dataDir() / "log");
  clock->Advance(textfileio::kLogRetrySeconds);  // the held lines' next try
  TextLog({"after"});
  EXPECT_EQ(textfileio::LogBufferSize(), 0u);
  const std::string log = ReadFileText(textfileio::LOG_PATH());
  const size_t kept = (held + 3) / 3 - 1;  // batches of the held lines
  const size_t dropped = batches - kept;
  EXPECT_EQ(log.rfind("\n" + FormatLogLine("2023-11-14 22:13:22.250000", "Warn",
                                           std::to_string(2 * dropped) +
                                               " log lines were dropped while the log file "
                                               "could not be written"),
                      0),
            0u)
      << log.substr(0, 200);
  const size_t first = log.find("batch " + std::to_string(dropped) + " a ");
  const size_t last = log.find("batch " + std::to_string(batches - 1) + " b\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("batch " + std::to_string(dropped - 1) + " b\n"), std::string::npos);
  EXPECT_LT(first, last);
  EXPECT_LT(last, log.find("Log      after\n"));
}

// The batches queued to be kept (the words on failing files) outlive the
// ordinary lines the held log gives up, in their order; a failure that
// lasts so long that even they pass about 1 MiB gives up their oldest too.
TEST_F(FileLog, KeptBatchesOutliveTheLinesGivenUpAndStayBounded) {
  const std::string pad(2000, 'p');
  struct Case {
    const char* name;
    int kept;  // kept batches, each between floods of ordinary lines
    bool allKept;
  } cases[] = {{"a few words", 5, true}, {"words beyond their own bound", 900, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    textfileio::SetAppPathForTesting(env.appPath());  // an empty buffer
    fs::remove_all(env.dataDir() / "log");
    WriteFileText(env.dataDir() / "log", "blocks the log folder");
    for (int k = 0; k < c.kept; ++k) {
      try {
        textfileio::QueueLogFile({"\n", "word " + std::to_string(k) + " " + pad + "\n"}, true);
      } catch (const textfileio::FileError&) {
      }
      for (int i = 0; i < 2500 / std::max(1, c.kept / 5); ++i) {
        try {
          textfileio::QueueLogFile({"\n", "filler " + pad + "\n"});
        } catch (const textfileio::FileError&) {
        }
      }
    }
    fs::remove(env.dataDir() / "log");
    textfileio::WriteLogFile();
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    fs::remove(textfileio::LOG_PATH());
    EXPECT_LT(log.size(), (4u << 20) + (64u << 10)) << "the whole hold stays bounded";
    size_t last = 0;
    int words = 0;
    for (int k = 0; k < c.kept; ++k) {
      const size_t at = log.find("word " + std::to_string(k) + " ");
      if (at == std::string::npos) continue;
      EXPECT_GT(at, last) << "in order";
      last = at;
      ++words;
    }
    if (c.allKept) {
      EXPECT_EQ(words, c.kept);
    } else {
      EXPECT_GT(words, 0);
      EXPECT_LT(words, c.kept);
      EXPECT_NE(log.find("word " + std::to_string(c.kept - 1) + " "), std::string::npos)
          << "the newest stay";
    }
  }
}

// A disk that fills up while the log is written: no half batch stays in the
// file, nothing is written twice, and once there is room again every line
// is there once, in order.
TEST_F(FileLog, ADiskThatFillsMidwayLosesAndDoublesNothing) {
  std::optional<int> status = testing::RunWithPrivateMounts([&] {
    const fs::path data = env.dataDir();
    if (!testing::MountFullDisk(data.string(), 256 << 10, 16 << 10)) return testing::kCannotMount;
    ::testing::internal::CaptureStdout();
    const std::string pad(300, 'p');
    for (int i = 0; i < 200; ++i) TextLog({"line " + std::to_string(i) + " " + pad});
    std::string out = ::testing::internal::GetCapturedStdout();
    int rc = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "%s\n%s\n", what, out.c_str());
        rc = 1;
      }
    };
    check(out.find("No space left on device") != std::string::npos, "the reason is not said");
    const std::string partial = ReadFileText(textfileio::LOG_PATH());
    check(partial.empty() || partial.back() == '\n', "a line was cut");
    fs::remove(data / ".filler");
    textfileio::WriteLogFile();
    const std::string log = ReadFileText(textfileio::LOG_PATH());
    size_t at = 0;
    for (int i = 0; i < 200; ++i) {
      const std::string line = "Log      line " + std::to_string(i) + " " + pad + "\n";
      size_t next = log.find(line, at);
      check(next != std::string::npos, "a line is missing or out of order");
      if (next == std::string::npos) break;
      check(log.find(line, next + 1) == std::string::npos, "a line was written twice");
      at = next + line.size();
    }
    ::umount2(data.c_str(), MNT_DETACH);
    return rc;
  });
  if (!status) GTEST_SKIP() << "no right to mount here";
  EXPECT_EQ(*status, 0) << "see the lines above";
}

// Log lines may hold what the user typed and the dump of a damaged save
// file: the folder and the day's file are this user's alone, also when an
// older version made them readable to all.
TEST_F(FileLog, FolderAndFileAreThisUsersAlone) {
  fs::create_directories(env.dataDir() / "log");
  fs::permissions(env.dataDir() / "log", fs::perms(0755));
  WriteFileText(textfileio::LOG_PATH(), "old\n");
  fs::permissions(textfileio::LOG_PATH(), fs::perms(0644));
  TextLog({"x"});
  textfileio::WriteLogFile();
  EXPECT_EQ(static_cast<int>(fs::status(env.dataDir() / "log").permissions()), 0700);
  EXPECT_EQ(static_cast<int>(fs::status(textfileio::LOG_PATH()).permissions()), 0600);
  EXPECT_EQ(ReadFileText(textfileio::LOG_PATH()).rfind("old\n", 0), 0u);
}

// ---- rotation --------------------------------------------------------------------

void MakeLogs(const fs::path& dir, int count, std::vector<std::string>* byAgeNewestFirst) {
  fs::create_directories(dir);
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < count; ++i) {
    // Names need not be dates; one upper-case extension counts too.
    fs::path p = dir / (i == 3 ? "NOTES.TXT" : "log" + std::to_string(i) + ".txt");
    WriteFileText(p, "x");
    fs::last_write_time(p, now - std::chrono::hours(i));
    if (byAgeNewestFirst) byAgeNewestFirst->push_back(p.string());
  }
}

TEST_F(FileLog, RotationKeepsTwentyNewest) {
  fs::path dir = textfileio::LOG_BASE_PATH();
  std::vector<std::string> files;
  MakeLogs(dir, 25, &files);
  fs::create_directories(dir / "old.txt");  // a folder is never a log
  WriteFileText(dir / "keep.log", "x");     // another extension
  fs::last_write_time(dir / "keep.log", fs::file_time_type::clock::now() - std::chrono::hours(99));
  ::testing::internal::CaptureStdout();
  std::vector<std::string> deleted = textfileio::RotationLogFile();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> expected(files.begin() + 20, files.end());
  EXPECT_EQ(deleted, expected);
  for (const auto& f : expected) EXPECT_FALSE(fs::exists(f));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(files[static_cast<size_t>(i)]));
  EXPECT_TRUE(fs::is_directory(dir / "old.txt"));
  EXPECT_TRUE(fs::exists(dir / "keep.log"));
  EXPECT_EQ(out.rfind("RotationLogFile\nDelete old Logfile\n['", 0), 0u) << out;
  EXPECT_NE(out.find(expected[0]), std::string::npos);
}

int ModeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Every log file the rotation keeps is this user's alone, also those an
// older version made readable to all; a link, another user's file and
// anything but a regular file are left as they are.
TEST_F(FileLog, RotationMakesTheKeptLogsThisUsersAlone) {
  const fs::path dir = textfileio::LOG_BASE_PATH();
  std::vector<std::string> files;
  MakeLogs(dir, 21, &files);
  const fs::perms modes[] = {fs::perms(0644), fs::perms(0666), fs::perms(0604), fs::perms(0400)};
  for (size_t i = 0; i < files.size(); ++i) fs::permissions(files[i], modes[i % 4]);
  const auto recent = fs::file_time_type::clock::now() - std::chrono::minutes(30);
  // A link to a file elsewhere, as new as the kept logs.
  WriteFileText(env.root() / "elsewhere.txt", "x");
  fs::permissions(env.root() / "elsewhere.txt", fs::perms(0644));
  fs::last_write_time(env.root() / "elsewhere.txt", recent);
  fs::create_symlink(env.root() / "elsewhere.txt", dir / "link.txt");
  // A FIFO, never opened for long.
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  fs::permissions(dir / "fifo.txt", fs::perms(0644));
  // Another user's file (only root can make one).
  const bool otherUser = ::chown(files[5].c_str(), 12345, 12345) == 0;
  fs::permissions(files[5], fs::perms(0644));

  ::testing::internal::CaptureStdout();
  const std::vector<std::string> deleted = textfileio::RotationLogFile();
  ::testing::internal::GetCapturedStdout();
  // 22 logs (the link counts as its file): the two oldest go.
  EXPECT_EQ(deleted, std::vector<std::string>(files.begin() + 19, files.end()));
  for (size_t i = 0; i < 19; ++i)
    EXPECT_EQ(ModeOf(files[i]), i == 5 && otherUser ? 0644 : 0600) << files[i];
  EXPECT_EQ(ModeOf(env.root() / "elsewhere.txt"), 0644) << "never through a link";
  EXPECT_EQ(ModeOf(dir / "fifo.txt"), 0644);
}

TEST_F(FileLog, RotationPassesOverAFileItCannotDelete) {
  std::vector<std::string> files;
  MakeLogs(textfileio::LOG_BASE_PATH(), 22, &files);
  // An immutable file cannot be deleted even by root; skip where the file
  // system or the sandbox does not allow the flag.
  std::string cmd = "chattr +i '" + files[21] + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "chattr +i not available";
  ::testing::internal::CaptureStdout();
  std::vector<std::string> deleted = textfileio::RotationLogFile();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::system(("chattr -i '" + files[21] + "'").c_str());
  EXPECT_EQ(deleted, std::vector<std::string>{files[20]});
  EXPECT_NE(out.find("cannot delete " + files[21]), std::string::npos) << out;
}

TEST_F(FileLog, RotationWithFewFilesOrNoFolder) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(textfileio::RotationLogFile().empty());
  MakeLogs(textfileio::LOG_BASE_PATH(), 20, nullptr);
  EXPECT_TRUE(textfileio::RotationLogFile().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RotationLogFile\nRotationLogFile\n");
}

TEST_F(FileLog, LoadAppDataLogsDeletedFiles) {
  std::vector<std::string> files;
  MakeLogs(textfileio::LOG_BASE_PATH(), 22, &files);
  WriteFileText(env.saveFile(), "{}");
  LoadAppData();
  textfileio::WriteLogFile();
  std::string text = ReadFileText(textfileio::LOG_PATH());
  std::string tail =
      "Log      Load Data\n\n"
      "2023-11-14 22:13:20.250000   Log      Delete old Logfile\n\n"
      "2023-11-14 22:13:20.250000   Log      " +
      files[20] + "\n" + "2023-11-14 22:13:20.250000   Log      " + files[21] + "\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace quenby::savemanager
