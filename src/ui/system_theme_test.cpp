// The desktop's dark preference: asked once a run, begun early, read late.
#include "ui/system_theme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/temp_dir.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace {

using quenby::testing::ReadFileText;
using quenby::testing::TempDir;

// A stand-in for gsettings that notes each run in `runs` and prints `out`
// (and `err` on its standard error), then exits with `status`.
std::vector<std::string> FakeDesktop(const std::filesystem::path& runs, const std::string& out,
                                     const std::string& err = "", int status = 0) {
  return {"/bin/sh",
          "-c",
          "echo run >> \"$1\"; printf '%s' \"$2\"; printf '%s' \"$3\" >&2; exit \"$4\"",
          "sh",
          runs.string(),
          out,
          err,
          std::to_string(status)};
}

int Runs(const std::filesystem::path& runs) {
  std::istringstream in(ReadFileText(runs));
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class SystemThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* gtk = std::getenv("GTK_THEME");
    if (gtk) savedGtk_ = gtk;
    unsetenv("GTK_THEME");
    ResetSystemDarkQueryForTesting();
  }
  void TearDown() override {
    ResetSystemDarkQueryForTesting();
    SetSystemDarkCommandForTesting({});
    if (savedGtk_)
      setenv("GTK_THEME", savedGtk_->c_str(), 1);
    else
      unsetenv("GTK_THEME");
  }
  std::filesystem::path RunsFile() const { return dir_.path() / "runs"; }

  TempDir dir_;
  std::optional<std::string> savedGtk_;
};

TEST_F(SystemThemeTest, AskedOnceHoweverOftenTheModeNeedsIt) {
  SetSystemDarkCommandForTesting(FakeDesktop(RunsFile(), "'prefer-dark'\n"));
  BeginSystemDarkQuery();
  BeginSystemDarkQuery();
  EXPECT_TRUE(SystemDarkAnswer());
  EXPECT_TRUE(SystemDarkAnswer());
  // Every way the widget set reaches the system mode uses the same answer.
  EXPECT_TRUE(SetAppearanceMode("system"));
  EXPECT_EQ(GetAppearanceMode(), "Dark");
  EXPECT_TRUE(SetAppearanceMode("light"));
  EXPECT_TRUE(SetAppearanceMode("System"));
  EXPECT_EQ(GetAppearanceMode(), "Dark");
  EXPECT_TRUE(SystemPrefersDark());
  EXPECT_EQ(Runs(RunsFile()), 1);
}

TEST_F(SystemThemeTest, FirstNeedBeginsTheQuestionWhenNobodyDid) {
  SetSystemDarkCommandForTesting(FakeDesktop(RunsFile(), "'prefer-dark'\n"));
  EXPECT_EQ(GetAppearanceMode(), "Dark");
  EXPECT_TRUE(SetAppearanceMode("system"));
  EXPECT_EQ(GetAppearanceMode(), "Dark");
  EXPECT_EQ(Runs(RunsFile()), 1);
}

TEST_F(SystemThemeTest, AnswersOfTheDesktop) {
  const struct {
    const char* out;
    const char* err;
    int status;
    bool dark;
  } cases[] = {
      {"'prefer-dark'\n", "", 0, true},
      {"'default'\n", "", 0, false},
      {"'prefer-light'\n", "", 0, false},
      {"", "", 0, false},
      // No such key (an older desktop): the error text is not the answer.
      {"", "No such key 'prefer-dark'\n", 1, false},
  };
  for (const auto& c : cases) {
    ResetSystemDarkQueryForTesting();
    SetSystemDarkCommandForTesting(FakeDesktop(RunsFile(), c.out, c.err, c.status));
    BeginSystemDarkQuery();
    EXPECT_EQ(SystemDarkAnswer(), c.dark) << c.out << c.err;
  }
}

TEST_F(SystemThemeTest, MissingCommandFallsBackToLight) {
  SetSystemDarkCommandForTesting({(dir_.path() / "no-such-gsettings").string()});
  BeginSystemDarkQuery();
  EXPECT_FALSE(SystemDarkAnswer());
  EXPECT_FALSE(SystemDarkAnswer());
}

TEST_F(SystemThemeTest, GtkThemeRule) {
  const struct {
    const char* theme;
    bool dark;
    int runs;  // the desktop is not asked when the theme already says dark
  } cases[] = {
      {"Adwaita:dark", true, 0},
      {"Adwaita:DARK", true, 0},
      {"Adwaita", false, 1},
      {"dark", false, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(RunsFile());
    ResetSystemDarkQueryForTesting();
    setenv("GTK_THEME", c.theme, 1);
    SetSystemDarkCommandForTesting(FakeDesktop(RunsFile(), "'default'\n"));
    BeginSystemDarkQuery();
    EXPECT_EQ(SystemDarkAnswer(), c.dark) << c.theme;
    EXPECT_EQ(Runs(RunsFile()), c.runs) << c.theme;
  }
}

// Beginning does not wait for the command: here the command cannot end
// before the test, after BeginSystemDarkQuery returned, writes its answer.
TEST_F(SystemThemeTest, BeginReturnsWhileTheCommandRuns) {
  const std::filesystem::path fifo = dir_.path() / "answer";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SetSystemDarkCommandForTesting({"/bin/cat", fifo.string()});
  BeginSystemDarkQuery();
  const int fd = open(fifo.c_str(), O_WRONLY);  // waits for the command to open it
  ASSERT_GE(fd, 0);
  const std::string answer = "'prefer-dark'\n";
  ASSERT_EQ(write(fd, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  close(fd);
  EXPECT_TRUE(SystemDarkAnswer());
}

}  // namespace
}  // namespace quenby::ui
