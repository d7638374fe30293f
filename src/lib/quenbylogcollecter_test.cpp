/*
 * Checks the collector's answers on small logs written step by step into a temporary home folder,
 * first from C++ and then from Python. The fixture sets HOME, clears the shared read state and
 * fixes the clock before a test creates its collector. File times are given explicitly relative to
 * that clock, which decides both the newest file and the age limit. Read positions carry over from
 * call to call, so most expectations depend on the calls before them and the steps can't be
 * reordered. The last test does without the fixture and checks what loading prints.
 */
#include "lib/quenbylogcollecter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/pyembed.h"
#include "support/fake_clock.h"
#include "platform/clock.h"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace quenby;
using quenbylogcollecter::Match;
using quenbylogcollecter::QuenbyLogCollecter;

namespace {

class CollecterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/collecterXXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    quenbylogcollecter::ResetForTesting();
    clock_ = std::make_shared<quenby::testing::FakeClock>(2000000000.0);
    platform::SetClockForTesting(clock_);
  }
  void TearDown() override {
    platform::SetClockForTesting(nullptr);
    fs::remove_all(home_);
  }
  fs::path LogDir() const { return home_ / "AppData/LocalLow/VRChat/VRChat"; }
  // Creates the folder on demand, which lets a test begin with no log folder at all. By default
  // the file is rewritten; `append` makes it grow instead.
  fs::path Write(const std::string& name, const std::string& bytes, double mtime,
                 bool append = false) {
    fs::create_directories(LogDir());
    fs::path p = LogDir() / name;
    // Binary mode keeps CR and LF as given. The stream is a temporary that closes at the end of
    // this statement, so its last write can't disturb the time set below.
    std::ofstream(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
    struct utimbuf t {
      static_cast<time_t>(mtime), static_cast<time_t>(mtime)
    };
    utime(p.c_str(), &t);
    return p;
  }
  fs::path home_;
  std::shared_ptr<quenby::testing::FakeClock> clock_;
};

const double kNow = 2000000000.0;

}  // namespace

TEST_F(CollecterTest, FollowsTheNewestFileAcrossCalls) {
  QuenbyLogCollecter c;
  EXPECT_EQ(c.logdir, LogDir().string());
  EXPECT_TRUE(c.LoadVRCLog({"a"}).empty());  // no folder yet

  Write("output_log_old.txt", "a old\n", kNow - 100);
  // Has the latest time of the log files here but ends in .bak, so it must be passed over. The
  // .TXT file written below is chosen, which shows that the case of the extension doesn't matter.
  Write("notes.TXT.bak", "a nope\n", kNow);
  fs::create_directories(LogDir() / "dir.txt");  // not a regular file
  Write("output_log_new.TXT", "a\nb\n", kNow - 10);
  EXPECT_EQ(c.LoadVRCLog({"a"}), (std::vector<Match>{{"a", ""}}));
  EXPECT_TRUE(c.LoadVRCLog({"a"}).empty()) << "unchanged file";

  // A line still being written is examined again once finished.
  Write("output_log_new.TXT", "c\nPlayer lef", kNow - 5, true);
  EXPECT_EQ(c.LoadVRCLog({"Player"}), (std::vector<Match>{{"Player", " lef"}}));
  // The pieces are "a", "b", "c" and the open "Player lef", so the count is 4 and stays 4 here.
  // The next append ends that line, and it is examined again as "Player left".
  Write("output_log_new.TXT", "t", kNow - 4, true);
  EXPECT_TRUE(c.LoadVRCLog({"Player"}).empty()) << "no new line feed, same piece count";
  Write("output_log_new.TXT", "\r\nx Player joined y\r\n", kNow - 3, true);
  EXPECT_EQ(c.LoadVRCLog({"joined", "Player"}),
            (std::vector<Match>{{"Player", " left"}, {"joined", " y"}, {"Player", " joined y"}}));

  // A second collector shares the read state.
  QuenbyLogCollecter other;
  // A keyword counts once per piece, at its first occurrence, so the second "Player" is part of
  // the rest and not a match of its own.
  Write("output_log_new.TXT", "Player x Player z\n", kNow - 2, true);
  EXPECT_EQ(other.LoadVRCLog({"Player"}), (std::vector<Match>{{"Player", " x Player z"}}));
  EXPECT_TRUE(c.LoadVRCLog({"Player"}).empty());
}

TEST_F(CollecterTest, AgeLimitAndKeywordErrors) {
  QuenbyLogCollecter c;
  Write("log.txt", "k1 one\nk2\n", kNow - 61);
  EXPECT_TRUE(c.LoadVRCLog({"k1"}, 60).empty()) << "older than 60 s";
  EXPECT_EQ(c.LoadVRCLog({"k1"}, 61).size(), 1u) << "count unchanged by the refused call";
  // New text is needed before the empty keyword below, because the error is raised only when there
  // is a piece to examine.
  Write("log.txt", "k1 two\n", kNow - 61, true);
  try {
    c.LoadVRCLog({""});
    FAIL() << "empty keyword";
  } catch (const quenbylogcollecter::ReadError& e) {
    EXPECT_EQ(e.kind, quenbylogcollecter::ReadError::Kind::kEmptyKeyword);
  }
  EXPECT_EQ(c.LoadVRCLog({"k1"}), (std::vector<Match>{{"k1", " two"}}))
      << "failed call kept the count";
  Write("log.txt", "k1 three\n", kNow - 61, true);
  EXPECT_TRUE(c.LoadVRCLog({}).empty());
  EXPECT_TRUE(c.LoadVRCLog({"k1"}).empty()) << "a call without keywords still advances";
}

TEST_F(CollecterTest, IncompleteUtf8TailIsNotYetWritten) {
  QuenbyLogCollecter c;
  std::string jp = "\xE6\x97\xA5";  // one three-byte character
  Write("log.txt", "k " + jp + "\nk " + jp.substr(0, 2), kNow);
  // The two bytes of the unfinished character are held back, so the second piece reads as "k ".
  // Once the third byte and the LF arrive, that piece is reported again with the whole character.
  EXPECT_EQ(c.LoadVRCLog({"k"}), (std::vector<Match>{{"k", " " + jp}, {"k", " "}}));
  Write("log.txt", jp.substr(2) + "\n", kNow, true);
  EXPECT_EQ(c.LoadVRCLog({"k"}), (std::vector<Match>{{"k", " " + jp}}));
  // Invalid bytes elsewhere are an error, and the count stays.
  Write("log.txt", "k \xFF\n", kNow, true);
  EXPECT_THROW(c.LoadVRCLog({"k"}), quenbylogcollecter::ReadError);
}

TEST_F(CollecterTest, PluginLanguageInterface) {
  pyembed::Start();
  // Declared before the dict, so it is destroyed after it and the Python objects are released
  // while the lock is still held.
  pyembed::GilAcquire gil;
  Write("log.txt", "a\nb a2\n", kNow);
  py::dict g;
  g["c"] = quenbylogcollecter::NewPythonCollecter();
  // r2 is empty because r1 has already read the file, and r3 because the folder doesn't exist. The
  // two bad calls pass a keyword that isn't a string and a duration that isn't a number.
  py::exec(R"(
r1 = c.LoadVRCLog(['a'])
r2 = c.LoadVRCLog(targetKeyWords=['a'], searchDuration=10)
c.logdir = c.logdir + '/missing'
r3 = c.LoadVRCLog()
errors = []
for args in ([[1]], [['a'], 'x']):
    try:
        c.LoadVRCLog(*args)
    except TypeError:
        errors.append('TypeError')
)",
           g);
  EXPECT_EQ(py::repr(g["r1"]).cast<std::string>(), "[['a', ''], ['a', '2']]");
  EXPECT_EQ(py::repr(g["r2"]).cast<std::string>(), "[]");
  EXPECT_EQ(py::repr(g["r3"]).cast<std::string>(), "[]");
  EXPECT_EQ(py::repr(g["errors"]).cast<std::string>(), "['TypeError', 'TypeError']");

  fs::remove_all(LogDir());
  Write("log.txt", "ok\n\xC3\x28\n", kNow);
  // The script pointed the previous collector at a missing folder, where it would find no file and
  // raise nothing.
  g["c"] = quenbylogcollecter::NewPythonCollecter();
  try {
    py::exec("c.LoadVRCLog(['ok'])", g);
    FAIL() << "invalid UTF-8";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_UnicodeDecodeError));
  }
}

TEST(CollecterLoad, PrintsTheAppDataPathOnce) {
  // Must come before Load, since the printed path is built from HOME.
  setenv("HOME", "/home/someone", 1);
  ::testing::internal::CaptureStdout();
  quenbylogcollecter::Load();
  quenbylogcollecter::Load();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "APPDATA_PATH=/home/someone/AppData\n");
  EXPECT_EQ(quenbylogcollecter::APPDATA_PATH(), "/home/someone/AppData");
}
