// The file descriptor that closes itself, and the atomic write's clean-up.
#include "core/file/posixfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <type_traits>

#include "support/temp_dir.h"

namespace quenby::textfileio {
namespace {

namespace fs = std::filesystem;

// With two owners of one number, the second close could hit a file opened in between.
static_assert(!std::is_copy_constructible_v<UniqueFd>);
static_assert(!std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd>);

// F_GETFD changes nothing and fails on a number that is not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Hands one descriptor through a move construction and a move assignment, then checks by its raw
// number that it stays open until the last owner goes.
TEST(UniqueFd, ClosesOnceWhereverItEnds) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd a(first);
    a = UniqueFd(second);  // the descriptor it held is closed at once
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(a.Close(), 0);
    EXPECT_FALSE(IsOpen(second));
    // Nothing is open any more, so Close returns 0 without a system call.
    EXPECT_EQ(a.Close(), 0);
  }
}

// The hook runs just before its step, so the three rounds fail with an empty temporary file, a
// written one, and a synced and closed one.
TEST(AtomicWrite, AFailedStepLeavesTheTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "data.json";
  AtomicWrite(target, "old", nullptr);
  for (const char* failing : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(failing);
    EXPECT_THROW(AtomicWrite(target, "new",
                             [failing](std::string_view step) {
                               if (step == failing) throw FileError("injected");
                             }),
                 FileError);
    EXPECT_EQ(ReadRegularFile(target, 100), "old");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is the target itself, so a temporary file left behind would make it two.
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
}  // namespace quenby::textfileio
