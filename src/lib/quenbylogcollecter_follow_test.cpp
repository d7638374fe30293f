// The collector reads only what was appended, yet answers exactly as a read
// of the whole file does. Every call here is made twice: by the collector and
// by the whole-file reader it replaced (tests/support/logcollector_reference.h),
// on the same files, and the two answers (or errors) must be equal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "lib/quenbylogcollecter.h"
#include "platform/clock.h"
#include "support/fake_clock.h"
#include "support/logcollector_reference.h"

namespace fs = std::filesystem;
using namespace quenby;
using quenbylogcollecter::Match;
using quenbylogcollecter::QuenbyLogCollecter;
using quenbylogcollecter::ReadError;

namespace {

// Whole seconds of this size are exact in a double, so an age of 61 set against a limit of 60 or
// 61 is never blurred by rounding.
const double kNow = 2000000000.0;
// Passed as the duration it means no age limit: in the "age limit" case a file aged 61 s is
// refused at 60 but read with this value.
const double kNaN = std::nan("");

// What a call gave: its matches, or the error it raised.
struct Outcome {
  // Stays empty when the call throws, since the assignment in Capture is then never reached.
  std::vector<Match> matches;
  std::optional<ReadError::Kind> kind;
  std::string what, path, bytes;
  int err = 0;
  long long badOffset = 0;

  // Compares the error details as well as the matches, so a collector that fails with the right
  // kind but another offset or other bytes still counts as different.
  bool operator==(const Outcome& o) const {
    return matches == o.matches && kind == o.kind && what == o.what && path == o.path &&
           bytes == o.bytes && err == o.err && badOffset == o.badOffset;
  }
};

// Shows only part of an error: path, bytes and err are compared but not printed, as bytes can be a
// whole file. Two outcomes that print alike may therefore differ in one of those three.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.kind)
    return os << "error " << static_cast<int>(*o.kind) << " " << o.what << " at " << o.badOffset;
  os << "[";
  for (auto& [k, r] : o.matches)
    os << "(" << ::testing::PrintToString(k) << ", " << ::testing::PrintToString(r) << ")";
  return os << "]";
}

// Catches ReadError alone. Another exception type passes through and fails the test instead of
// being compared as an answer.
Outcome Capture(const std::function<std::vector<Match>()>& call) {
  Outcome o;
  try {
    o.matches = call();
  } catch (const ReadError& e) {
    o.kind = e.kind;
    o.what = e.what();
    o.path = e.path;
    o.bytes = e.bytes;
    o.err = e.err;
    o.badOffset = e.badOffset;
  }
  return o;
}

// A log folder whose files are changed the ways a log can change, each with
// a modification time set explicitly (seconds before the fake clock's now).
class LogFolder {
 public:
  explicit LogFolder(const fs::path& dir) : dir_(dir) { fs::create_directories(dir_); }

  void Append(const std::string& name, const std::string& bytes, double age = 0) {
    // O_APPEND without O_TRUNC keeps the inode and the earlier bytes, which is what makes this a
    // growing log and not a new one. An empty `bytes` just creates the file.
    int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // Has to follow the write, because writing sets the modification time to the real clock, which
    // has nothing to do with the fake one.
    Touch(name, age);
  }
  // A new file (new inode) moved over the old one, as an atomic rewrite does.
  void Replace(const std::string& name, const std::string& bytes, double age = 0) {
    std::string tmp = Path(name) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // The rename also removes the .tmp name, so the folder listing in Check doesn't meet it.
    ASSERT_EQ(::rename(tmp.c_str(), Path(name).c_str()), 0);
    Touch(name, age);
  }
  // Same inode, cut to `size` bytes.
  void Truncate(const std::string& name, off_t size, double age = 0) {
    ASSERT_EQ(::truncate(Path(name).c_str(), size), 0);
    Touch(name, age);
  }
  void Touch(const std::string& name, double age) {
    double t = kNow - age;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(t));
    // The fraction left by floor becomes nanoseconds: an age of 0.25 gives t = 1999999999.75,
    // stored as 1999999999 s and 750000000 ns.
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((t - std::floor(t)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), times, 0), 0);
  }
  // A missing file counts as size 0, so the random test can compute its cut points without a
  // separate check.
  off_t Size(const std::string& name) const {
    struct stat st {};
    return ::stat(Path(name).c_str(), &st) == 0 ? st.st_size : 0;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it must be a writable copy and not a
    // pointer to the literal.
    char tmpl[] = "/tmp/collecterfollowXXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    quenbylogcollecter::ResetForTesting();
    platform::SetClockForTesting(std::make_shared<quenby::testing::FakeClock>(kNow));
    // Built here and not in a constructor because the folder's path depends on the temporary home
    // made above. This is why folder_ is an optional.
    folder_.emplace(home_ / "AppData/LocalLow/VRChat/VRChat");
  }
  void TearDown() override {
    platform::SetClockForTesting(nullptr);
    fs::remove_all(home_);
  }

 public:
  // One call by the collector and by the whole-file reader; both must agree.
  Outcome Check(const std::vector<std::string>& keywords, double duration = kNaN) {
    // A new object for each call: the read positions must live outside it, or the second Check on
    // a file would report the old lines again.
    QuenbyLogCollecter c;
    Outcome now = Capture([&] { return c.LoadVRCLog(keywords, duration); });
    // Takes the folder from the collector, so both readers look at the same place. Nothing may
    // change the files between the two calls.
    Outcome whole = Capture([&] { return reference_.LoadVRCLog(c.logdir, keywords, duration); });
    EXPECT_EQ(now, whole);
    // Equal answers could hide a wrong count that shows only later.
    for (const auto& entry : fs::directory_iterator(c.logdir)) {
      // Goes over the whole folder, not just the newest file, because counts are kept per file and
      // one that is out of use for now must still be right when its file becomes the newest again.
      std::string path = entry.path().string();
      EXPECT_EQ(quenbylogcollecter::ReadedLineCountForTesting(path), reference_.Count(path))
          << path;
    }
    // Returned so that a case can also state the literal answer. Without that, a mistake shared by
    // both readers would go unnoticed.
    return now;
  }

  // Public, like Check, because the cases reach the fixture through a FollowTest&, and a derived
  // test class may not use protected members through a reference to its base.
  LogFolder& folder() { return *folder_; }

  fs::path home_;
  std::optional<LogFolder> folder_;
  // Keeps counts of its own, so it must be cleared whenever ResetForTesting clears the
  // collector's. Clearing only one makes the next Check fail.
  quenby::testing::ReferenceLogCollector reference_;
};

// The parentheses of the call keep the commas of a braced list from splitting the arguments of
// EXPECT_EQ, and the parameter gives the braces a type.
std::vector<Match> M(std::vector<Match> m) { return m; }

// The ways a log's bytes arrive that a reader of appended bytes can get
// wrong, each with the answers a whole read gives.
TEST_F(FollowTest, CutsAcrossAppendsReadAsAWholeReadDoes) {
  const std::string jp = "\xE6\x97\xA5";
  struct Case {
    const char* name;
    std::function<void(FollowTest&, LogFolder&)> run;
  };
  // The expected answers follow one rule. Line ends cut the text into pieces, and what follows the
  // last line end is a piece too, even if empty. When the number of pieces has grown, a call
  // examines from the last piece counted before, which was still open; when it hasn't, nothing is
  // reported.
  const Case cases[] = {
      {"CRLF split between two appends",
       [](FollowTest& t, LogFolder& f) {
         // The CR already ends a line, giving the pieces "k a" and "", so the count is 2. The LF
         // that comes next must add no piece: the text then has 3 ("k a", "k b", ""), and
         // examination starts at "k b".
         f.Append("log.txt", "k a\r");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " a"}}));
         f.Append("log.txt", "\nk b\r\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " b"}})) << "the LF closes the CR's line end";
         f.Append("log.txt", "\r");
         EXPECT_EQ(t.Check({"k"}).matches, M({})) << "an empty line";
         f.Append("log.txt", "k c\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " c"}}));
       }},
      {"lone CR, then more text",
       [](FollowTest& t, LogFolder& f) {
         // Counts run 2 ("k1", "k"), then 3 ("k1", "k2", ""), then still 3 with "k3" open, so that
         // call reports nothing. The final CRLF makes 4 and "k3" is examined as a finished line.
         f.Append("log.txt", "k1\rk");
         t.Check({"k"});
         f.Append("log.txt", "2\r");
         t.Check({"k"});
         f.Append("log.txt", "k3");
         EXPECT_EQ(t.Check({"k"}).matches, M({})) << "the open piece grew, no new line end";
         f.Append("log.txt", "\r\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", "3"}}));
       }},
      {"multi-byte character split between appends",
       [&jp](FollowTest& t, LogFolder& f) {
         // The lone lead byte is held back, so the piece reads as "k ". The second byte changes
         // nothing visible; the third completes the character and the piece is examined again in
         // full.
         f.Append("log.txt", "k " + jp.substr(0, 1));
         EXPECT_EQ(t.Check({"k", jp}).matches, M({{"k", " "}}));
         f.Append("log.txt", jp.substr(1, 1));
         t.Check({"k", jp});
         f.Append("log.txt", jp.substr(2) + "x\n" + jp + "\n");
         EXPECT_EQ(t.Check({"k", jp}).matches, M({{"k", " " + jp + "x"}, {jp, "x"}, {jp, ""}}));
       }},
      {"keyword split between appends",
       [](FollowTest& t, LogFolder& f) {
         // "Player jo" is reported while open and once more when finished. Within one piece the
         // matches follow the order of the keyword list, so "joined" comes before "Player".
         f.Append("log.txt", "x\nPlayer jo");
         EXPECT_EQ(t.Check({"joined", "Player"}).matches, M({{"Player", " jo"}}));
         f.Append("log.txt", "ined Bob\n");
         EXPECT_EQ(t.Check({"joined", "Player"}).matches,
                   M({{"joined", " Bob"}, {"Player", " joined Bob"}}));
       }},
      {"empty file, then lines",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "");
         EXPECT_EQ(t.Check({"k"}).matches, M({}));
         // The empty file already counted as one piece, so nothing is examined here. The error
         // appears only after "k\n" raises the count to 2.
         EXPECT_EQ(t.Check({""}), Outcome{}) << "unchanged: no piece examined, so no error";
         f.Append("log.txt", "k\n");
         EXPECT_EQ(t.Check({""}).kind, ReadError::Kind::kEmptyKeyword);
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", ""}})) << "the failed call kept the count";
       }},
      {"switch to a newer file and back",
       [](FollowTest& t, LogFolder& f) {
         f.Append("a.txt", "k a1\n", 20);
         t.Check({"k"});
         // "k b2" is open, so it is reported now and again as "k b2!" once its line ends. In
         // between, a.txt resumes from its own count of 2 and yields only "k a2".
         f.Append("b.txt", "k b1\nk b2", 10);
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " b1"}, {"k", " b2"}}));
         f.Append("a.txt", "k a2\n", 0);  // the old file is the newest again
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " a2"}}));
         f.Append("b.txt", "!\n", 0);
         f.Touch("a.txt", 5);
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " b2!"}}));
       }},
      {"age limit",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "k1\n", 61);
         // A refused call leaves the count alone, which is why the next accepted call returns both
         // lines. An age equal to the limit is accepted, as 61 against 61 shows.
         EXPECT_EQ(t.Check({"k"}, 60).matches, M({}));
         f.Append("log.txt", "k2\n", 61);
         EXPECT_EQ(t.Check({"k"}, 61).matches, M({{"k", "1"}, {"k", "2"}}));
         f.Append("log.txt", "k3\n", 61);
         EXPECT_EQ(t.Check({"k"}, 60).matches, M({}));
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", "3"}}));
       }},
      {"truncated, shrunk, then grown again",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "k1\nk2\nk3\nk4\n");
         t.Check({"k"});
         // The count falls from 5 to 3 with the file. Had it stayed at 5, the three lines appended
         // next would make 6 pieces and only "k7" would be reported.
         f.Truncate("log.txt", 6);  // "k1\nk2\n": fewer pieces than counted
         EXPECT_EQ(t.Check({"k"}).matches, M({}));
         f.Append("log.txt", "k5\nk6\nk7\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", "5"}, {"k", "6"}, {"k", "7"}}));
       }},
      {"cut to nothing and rewritten longer between two calls",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "k old one\nk old two\n");
         t.Check({"k"});
         f.Truncate("log.txt", 0);
         // The file has grown since the last call although its old text is gone. The old count of
         // 3 still applies, so the first two of the new lines are skipped and the answer starts at
         // "k new three".
         f.Append("log.txt", "k new one\nk new two\nk new three\nk new four\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " new three"}, {"k", " new four"}}));
       }},
      {"replaced by another file of the same size",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "k aaaa\nk bbbb\n");
         t.Check({"k"});
         // Both texts are 14 bytes long, so size alone can't reveal the change. The old count is 3
         // and the new text has 4 pieces, so examination starts at the third, "k e".
         f.Replace("log.txt", "k cc\nk dd\nk e\n");
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", " e"}}));
       }},
      {"invalid bytes appended, then cut off",
       [](FollowTest& t, LogFolder& f) {
         f.Append("log.txt", "k1\nk2 \xFF\n");
         EXPECT_EQ(t.Check({"k"}).kind, ReadError::Kind::kDecode);
         f.Truncate("log.txt", 3);
         EXPECT_EQ(t.Check({"k"}).matches, M({{"k", "1"}}));
         f.Append("log.txt", "k3 \xC3\x28\n");
         Outcome bad = t.Check({"k"});
         EXPECT_EQ(bad.kind, ReadError::Kind::kDecode);
         // "k1\n" takes 3 bytes and "k3 " another 3, so the bad byte is at 6. Counted from the
         // appended part alone it would be 3.
         EXPECT_EQ(bad.badOffset, 6) << "the offset in the whole file";
         EXPECT_EQ(bad.bytes, "k1\nk3 \xC3\x28\n") << "the whole file's bytes";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quenbylogcollecter::ResetForTesting();
    reference_ = {};
    fs::remove_all(folder().dir());
    fs::create_directories(folder().dir());
    c.run(*this, folder());
  }
}

// Seeded random histories of appends (cut at any byte), replacements,
// truncations, rewrites, new files and old files touched again, with random
// keyword lists and age limits; every call is compared with a whole read.
TEST_F(FollowTest, RandomHistoriesMatchAWholeRead) {
  // The one-LF token is listed twice to make it twice as likely. The CR mixes and the two-, three-
  // and four-byte characters are there to be cut in the middle by an append.
  const std::vector<std::string> tokens = {"key",
                                           "k",
                                           "e",
                                           "y",
                                           " ",
                                           "a b",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "\n",
                                           "\xE6\x97\xA5",
                                           "\xC3\xA9",
                                           "\xF0\x9F\x98\x80",
                                           "xxxxxxxxxxxxxxxxxxxxxxx",
                                           "Player joined ",
                                           "\r\r\n\n"};
  // "key", "ey" and "k" overlap in the same text, and "y\nk" can't match because a piece holds no
  // LF.
  const std::vector<std::string> keywordPool = {
      "key", "ey", "k", "\xE6\x97\xA5", "\xC3\xA9", "a b", "y\nk", "\xF0\x9F\x98\x80", "Player"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    quenbylogcollecter::ResetForTesting();
    reference_ = {};
    fs::remove_all(folder().dir());
    fs::create_directories(folder().dir());
    std::mt19937 rng(seed);
    // A plain remainder instead of a standard distribution, whose results may differ between
    // libraries; the generator's own sequence is fixed, so a seed names the same history
    // everywhere. `n` must not be 0.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto chance = [&](unsigned percent) { return rng() % 100 < percent; };

    std::string pending;  // bytes generated but not yet written
    // Returns exactly n bytes and leaves the rest for the next write. With "key" and a three-byte
    // character pending, take(5) ends inside the character and its last byte opens the next take.
    auto take = [&](size_t n) {
      while (pending.size() < n) {
        pending +=
            chance(1) ? std::string(chance(50) ? "\xFF" : "\xC3\x28") : tokens[pick(tokens.size())];
      }
      std::string out = pending.substr(0, n);
      pending.erase(0, n);
      return out;
    };
    int files = 1;
    int current = 0;
    double age = 0;
    auto name = [](int i) { return "output_log_" + std::to_string(i) + ".txt"; };
    folder().Append(name(0), "");

    for (int step = 0; step < 150; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::string file = name(current);
      unsigned op = pick(100);
      // The age persists over steps until it is drawn again. 61 is just past the limit of 60 used
      // below, so some calls are refused while lines pile up.
      if (chance(10)) age = chance(50) ? 0 : 61;
      if (op < 55) {
        folder().Append(file, take(pick(chance(20) ? 200 : 12)), age);
      } else if (op < 62) {
        folder().Replace(file, take(pick(120)), age);
      } else if (op < 72) {
        // The + 1 lets the cut keep the full size and keeps pick from dividing by zero on an empty
        // file.
        folder().Truncate(
            file, static_cast<off_t>(pick(static_cast<size_t>(folder().Size(file)) + 1)), age);
      } else if (op < 78) {  // cut and grown past the old size between two calls
        off_t was = folder().Size(file);
        folder().Truncate(file, static_cast<off_t>(pick(static_cast<size_t>(was) + 1)), age);
        // Adds at least one byte more than the old size, so the file ends up longer wherever it
        // was cut: 10 bytes cut to 4 grow to between 15 and 44.
        folder().Append(file, take(static_cast<size_t>(was) + 1 + pick(30)), age);
      } else if (op < 81) {  // VRChat starts a new log
        current = files++;
        age = 0;
        folder().Append(name(current), take(pick(40)), age);
      } else if (op < 84 && files > 1) {  // an older log becomes the newest again
        current = static_cast<int>(pick(files));
        folder().Append(name(current), take(pick(20)), age);
      }  // else: nothing changed since the last call
      std::vector<std::string> keywords;
      for (size_t k = pick(4); k > 0; --k)
        keywords.push_back(keywordPool[pick(keywordPool.size())]);
      // An empty keyword is an error only if a piece is examined, so both readers must also agree
      // on when that happens.
      if (chance(3)) keywords.insert(keywords.begin() + pick(keywords.size() + 1), "");
      double duration = chance(70) ? kNaN : 60;
      Check(keywords, duration);
      // Later steps build on the state that has just gone wrong, so going on would only bury the
      // first difference.
      if (HasFailure()) return;
    }
  }
}

// A 1 KiB append to a large log costs a read of about 1 KiB, not of the file.
TEST_F(FollowTest, ReadsOnlyWhatWasAppended) {
  std::string line = "2026.01.01 00:00:00 Log        -  [Behaviour] OnPlayerJoined Someone\r\n";
  std::string big;
  while (big.size() < (4u << 20)) big += line;
  folder().Append("log.txt", big);
  Check({"OnPlayerJoined"});
  EXPECT_FALSE(quenbylogcollecter::LastReadForTesting().incremental);
  EXPECT_GE(quenbylogcollecter::LastReadForTesting().bytesRead, static_cast<long long>(big.size()));

  // Exactly 1024 bytes: 1000 + 13 + 2 + 9. The unfinished end leaves an open piece for the next
  // call to deal with.
  folder().Append("log.txt", std::string(1000, 'x') + " OnPlayerLeft\r\nhalf a li");
  EXPECT_EQ(Check({"OnPlayerLeft"}).matches, M({{"OnPlayerLeft", ""}}));
  auto read = quenbylogcollecter::LastReadForTesting();
  EXPECT_TRUE(read.incremental);
  EXPECT_LT(read.bytesRead, 8 * 1024) << "the head's check, the open piece and the 1 KiB";

  Check({"OnPlayerLeft"});  // nothing new
  EXPECT_TRUE(quenbylogcollecter::LastReadForTesting().incremental);
  EXPECT_LT(quenbylogcollecter::LastReadForTesting().bytesRead, 8 * 1024);

  // Starts with the same 4 MiB as the old file, so a matching beginning must not be enough to go
  // on from the old position.
  folder().Replace("log.txt", big + "ne\n");
  Check({"OnPlayerLeft"});
  EXPECT_FALSE(quenbylogcollecter::LastReadForTesting().incremental) << "another file: read whole";
}

// Several plugin threads polling one growing log at once see every line
// reported exactly once between them. Appends happen between the rounds of
// calls, so every line is whole when it is read.
TEST_F(FollowTest, ConcurrentCallersShareOnePosition) {
  constexpr int kReaders = 4, kRounds = 300, kLinesPerRound = 7;
  folder().Append("log.txt", "");
  // Four readers and the appending thread meet here twice a round: once when the lines are
  // written, once when all have read. Dropping either meeting would let appends overlap reads.
  std::barrier sync(kReaders + 1);
  std::mutex mu;
  // A multiset, so that a line handed to two readers is kept twice and shows up in the size check
  // at the end.
  std::multiset<std::string> seen;
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      // One collector per thread, so the position they share can't be held in the object.
      QuenbyLogCollecter c;
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();  // lines appended
        auto got = c.LoadVRCLog({"line "});
        {
          std::lock_guard<std::mutex> lock(mu);
          for (auto& m : got) seen.insert(m.second);
        }
        sync.arrive_and_wait();  // round read
      }
    });
  }
  std::set<std::string> expected;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kLinesPerRound; ++k) {
      // Numbers run on across rounds (round 2, k 3 gives 17), so all 2100 lines are distinct and a
      // repeat can only come from the collector.
      std::string n = std::to_string(round * kLinesPerRound + k);
      folder().Append("log.txt", "line " + n + "\r\n");
      expected.insert(n);
    }
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  // After the joins no reader is left, so `seen` can be read without the lock.
  for (auto& t : readers) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), expected);
  EXPECT_EQ(seen.size(), expected.size()) << "no line reported twice";
}

}  // namespace
