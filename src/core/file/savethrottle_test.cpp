// The save throttle on its own: the window, the content hash, the version
// shortcut and the trailing time, on a fake clock.
#include "core/file/savethrottle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/fake_clock.h"

namespace quenby::textfileio {
namespace {

// A store stand-in that counts snapshots and records writes.
struct Store {
  Value content = Value::object();
  uint64_t version = 0;
  int snapshots = 0;
  std::vector<Value> written;
  bool failWrite = false;

  std::optional<double> Request(SaveThrottle& t) {
    return t.Request(
        version,
        [this] {
          ++snapshots;
          return content;
        },
        [this](Value v) {
          if (failWrite) throw std::runtime_error("disk full");
          written.push_back(std::move(v));
        });
  }
  void Set(const char* key, Value v) {
    content[key] = std::move(v);
    ++version;
  }
};

TEST(SaveThrottle, WindowHoldsBackAChangeAndNamesWhenItWouldPass) {
  testing::ScopedFakeClock clock;
  SaveThrottle t;
  Store s;
  s.Set("a", 1);
  EXPECT_EQ(s.Request(t), std::nullopt);
  ASSERT_EQ(s.written.size(), 1u);
  const double wroteAt = clock->MonotonicSeconds();

  clock->Advance(0.05);
  s.Set("a", 2);
  std::optional<double> due = s.Request(t);
  ASSERT_TRUE(due.has_value());
  EXPECT_GT(*due, wroteAt + 0.1);
  EXPECT_LT(*due, wroteAt + 0.1 + 1e-3);
  EXPECT_EQ(s.written.size(), 1u);

  clock->Advance(0.05);  // exactly 0.1 s after the write: still inside
  EXPECT_TRUE(s.Request(t).has_value());
  clock->Advance(*due - clock->MonotonicSeconds());
  EXPECT_EQ(s.Request(t), std::nullopt);
  ASSERT_EQ(s.written.size(), 2u);
  EXPECT_EQ(s.written.back()["a"], 2);
}

TEST(SaveThrottle, SameContentIsNeitherWrittenNorSnapshotAgain) {
  testing::ScopedFakeClock clock;
  SaveThrottle t;
  Store s;
  s.Set("a", 1);
  s.Request(t);
  const int snapshotsAfterWrite = s.snapshots;
  clock->Advance(1);
  EXPECT_EQ(s.Request(t), std::nullopt);  // same version: known written
  EXPECT_EQ(s.snapshots, snapshotsAfterWrite);
  // A new version with equal content is hashed, found equal, not written.
  s.version++;
  clock->Advance(1);
  EXPECT_EQ(s.Request(t), std::nullopt);
  EXPECT_EQ(s.written.size(), 1u);
}

TEST(SaveThrottle, FailedWriteLeavesTheStateAndResetForgetsIt) {
  testing::ScopedFakeClock clock;
  SaveThrottle t;
  Store s;
  s.Set("a", 1);
  s.failWrite = true;
  EXPECT_THROW(s.Request(t), std::runtime_error);
  s.failWrite = false;
  EXPECT_EQ(s.Request(t), std::nullopt);  // no window was opened: writes now
  EXPECT_EQ(s.written.size(), 1u);

  t.Reset();
  EXPECT_EQ(s.Request(t), std::nullopt);  // same content, yet written afresh
  EXPECT_EQ(s.written.size(), 2u);
}

}  // namespace
}  // namespace quenby::textfileio
