/*
 * Checks how the icon path and platform text follow from gui_resource_init(), and that applying
 * the icon to real windows works or raises ui::Error. The state under test is process-wide, so the
 * fixture resets it after each test. The path cases compare text only and need no icon file.
 */
#include "main/gui_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/exepath.h"
#include "ui/tcl.h"

namespace quenby::gui_resource {
namespace {

namespace fs = std::filesystem;

class GuiResource : public ::testing::Test {
 protected:
  void TearDown() override { ResetForTesting(); }
};

TEST_F(GuiResource, InitialValues) {
  EXPECT_EQ(getIconPath(), "");
  EXPECT_EQ(getPlatform(), "windows");
}

TEST_F(GuiResource, PlatformSelectsIconFile) {
  const fs::path root = platform::ExecutableDir();
  const struct {
    const char* platform;
    // The match is exact: "Windows" with a capital and the empty text both take the png.
    const char* file;
  } cases[] = {{"windows", "quenby_localapp_icon.ico"},
               {"linux", "quenby_localapp_icon.png"},
               {"Windows", "quenby_localapp_icon.png"},
               {"", "quenby_localapp_icon.png"}};
  for (const auto& c : cases) {
    gui_resource_init(c.platform);
    EXPECT_EQ(getIconPath(), (root / "resource" / c.file).string()) << c.platform;
    EXPECT_EQ(getPlatform(), c.platform);
  }
}

TEST_F(GuiResource, IconPathIgnoresWorkingDirectory) {
  const fs::path before = fs::current_path();
  gui_resource_init("linux");
  const std::string first = getIconPath();
  // Only the directory differs between the two calls; it is process-wide, so it is put back before
  // the checks.
  fs::current_path(fs::temp_directory_path());
  gui_resource_init("linux");
  fs::current_path(before);
  EXPECT_EQ(getIconPath(), first);
  EXPECT_TRUE(fs::path(first).is_absolute());
}

// Needs a display (the suite runs under xvfb-run).
TEST_F(GuiResource, AppliesPngIconPhotoAndReportsMissingFile) {
  const char* src = std::getenv("QUENBY_SOURCE_DIR");
  SetAppRootForTesting(src ? fs::path(src) : fs::path(QUENBY_SOURCE_DIR));
  gui_resource_init("linux");

  ui::MainWindow main;
  ui::Toplevel other(main);
  EXPECT_NO_THROW(ApplyWindowIcon(main));
  EXPECT_NO_THROW(ApplyWindowIcon(other));

  // The override is read only inside gui_resource_init(), hence the second call; the missing
  // folder shows up when Tk opens the file.
  SetAppRootForTesting(fs::temp_directory_path() / "no such folder");
  gui_resource_init("linux");
  EXPECT_THROW(ApplyWindowIcon(other), ui::Error);
}

}  // namespace
}  // namespace quenby::gui_resource
