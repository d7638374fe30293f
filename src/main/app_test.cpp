// The main window in-process, under the suite's X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include <sys/stat.h>

#include "core/file/savemanager.h"
#include "core/logmanager.h"
#include "core/file/textfileio.h"
#include "core/file/tokenprotect.h"
#include "main/gui.h"
#include "main/gui_window/sceneflame/mainScene.h"
#include "support/app_env.h"
#include "support/temp_dir.h"
#include "ui/dispatcher.h"
#include "ui/tcl.h"
#include "ui/theme.h"

namespace quenby::gui {
namespace {

using quenby::testing::AppEnv;
using quenby::testing::PumpFor;
using quenby::testing::PumpUntil;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainScene::SetPluginSourceForTesting(
        {[](const ui::Widget&) { return std::vector<mainScene::ModelPtr>{}; }, nullptr});
  }
  static Value Stored(const char* key) { return savemanager::GetValue("app_system", key); }
  static bool Gridded(const ui::Widget& w) { return !w.grid_info().empty(); }
  static std::string Size(const App& app) { return CutSizeFromGeometry(app.geometry()); }

  AppEnv env_;
};

TEST_F(AppTest, FirstStartWritesDefaultsAndOpensAt900x600) {
  App app;
  EXPECT_EQ(Stored("appearance_mode"), "system");
  EXPECT_EQ(Stored("app_window_size"), "900x600");
  EXPECT_EQ(app.title(), "QuenbyApp");
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  PumpFor(50);
  EXPECT_EQ(Size(app), "900x600");
  EXPECT_EQ(app.currentScene, app.main_scene.get());
  EXPECT_TRUE(Gridded(*app.main_scene));
  EXPECT_FALSE(Gridded(*app.settings_scene));
}

// The first frame shows only the main scene: the settings scene comes right
// after the map, built as it would have been in the constructor, while its
// store defaults are written in the constructor as before.
TEST_F(AppTest, SettingsSceneFollowsTheFirstMapWithItsDefaultsWrittenBefore) {
  App app;
  EXPECT_EQ(app.settings_scene, nullptr);
  EXPECT_TRUE(Stored("current_access_token").is_null());
  EXPECT_EQ(Stored("access_token"), Value::object());
  ASSERT_TRUE(PumpUntil([&] { return app.settings_scene != nullptr; }, 30000));
  EXPECT_TRUE(app.winfo_ismapped());
  EXPECT_EQ(app.currentScene, app.main_scene.get());
  EXPECT_FALSE(Gridded(*app.settings_scene));
  auto& scene = *app.settings_scene;
  EXPECT_EQ(scene.currentMenu, scene.generalSettings.get());
  EXPECT_TRUE(Gridded(*scene.generalSettings));
  EXPECT_FALSE(Gridded(*scene.tokenSettings));
  EXPECT_FALSE(Gridded(*scene.instanceSettings));
  app.openSettingScene();
  EXPECT_EQ(app.currentScene, &scene);  // the same scene, not a second one
}

class AppSizeTest : public AppTest,
                    public ::testing::WithParamInterface<std::pair<Value, std::string>> {};

TEST_P(AppSizeTest, OpensAtAndStores) {
  // Named members, not a structured binding: the lambda below captures
  // `opens`, which clang accepts only from version 16.
  const Value& stored = GetParam().first;
  const std::string& opens = GetParam().second;
  savemanager::SetValue("app_system", "app_window_size", stored);
  App app;
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  PumpFor(50);
  EXPECT_EQ(Size(app), opens);
  EXPECT_TRUE(PumpUntil([&] { return Stored("app_window_size") == opens; }));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppSizeTest,
                         ::testing::Values(std::pair<Value, std::string>{"1000x700", "1000x700"},
                                           std::pair<Value, std::string>{"300x200", "600x500"},
                                           std::pair<Value, std::string>{"huge", "900x600"},
                                           std::pair<Value, std::string>{1234, "900x600"},
                                           std::pair<Value, std::string>{"100000x100000",
                                                                         "900x600"}));

TEST_F(AppTest, NegativePositionStoresOnlyTheSize) {
  App app;
  app.geometry("800x550+-40+-30");
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  EXPECT_TRUE(PumpUntil([&] { return Stored("app_window_size") == "800x550"; }));
}

TEST_F(AppTest, NoSaveFileWriteWhileNothingChanges) {
  App app;
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  PumpFor(400);  // sizes stored, first writes done
  const auto file = textfileio::SAVE_PATH();
  ASSERT_TRUE(std::filesystem::exists(file));
  const auto before = std::filesystem::last_write_time(file);
  const auto requests = savemanager::SaveRequestCountForTesting();
  PumpFor(600);
  // The size is saved when the window reports one: an idle window makes no
  // request at all.
  EXPECT_EQ(savemanager::SaveRequestCountForTesting(), requests);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST_F(AppTest, EveryResizeIsStoredAndTheLastOfABurstToo) {
  App app;
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  PumpFor(200);
  // A burst faster than the save interval: the size it ends at is stored.
  for (int w : {700, 720, 740, 760}) {
    app.geometry(std::to_string(w) + "x640");
    PumpFor(10);
  }
  EXPECT_TRUE(PumpUntil([&] { return Stored("app_window_size") == "760x640"; }));
  PumpFor(150);
  EXPECT_EQ(Stored("app_window_size"), "760x640");
  EXPECT_TRUE(PumpUntil([&] { return Size(app) == "760x640"; }));
  // A lone resize later on.
  app.geometry("800x600");
  EXPECT_TRUE(PumpUntil([&] { return Stored("app_window_size") == "800x600"; }));
}

TEST_F(AppTest, UnmappedWindowDoesNotOverwriteTheStoredSize) {
  App app;
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  app.withdraw();
  PumpUntil([&] { return !app.winfo_ismapped(); });
  savemanager::SetValue("app_system", "app_window_size", "777x555");
  PumpFor(400);
  EXPECT_EQ(Stored("app_window_size"), "777x555");
}

TEST_F(AppTest, AppearanceModeFromStore) {
  savemanager::SetValue("app_system", "appearance_mode", "Dark");
  App app;
  EXPECT_EQ(ui::GetAppearanceSetting(), "dark");
}

TEST_F(AppTest, NonTextAppearanceModeFallsBackToSystem) {
  savemanager::SetValue("app_system", "appearance_mode", 7);
  App app;
  EXPECT_EQ(ui::GetAppearanceSetting(), "system");
}

TEST_F(AppTest, SceneRoundTripKeepsState) {
  App app;
  auto& menu = *app.main_scene->menu_frame;
  menu.OnStartStream();
  menu.setting_button.invoke();
  EXPECT_EQ(app.currentScene, app.settings_scene.get());
  EXPECT_FALSE(Gridded(*app.main_scene));
  EXPECT_TRUE(Gridded(*app.settings_scene));
  app.openMainScene();
  EXPECT_EQ(app.currentScene, app.main_scene.get());
  EXPECT_TRUE(Gridded(*app.main_scene));
  EXPECT_FALSE(Gridded(*app.settings_scene));
  EXPECT_EQ(menu.stream_button.cget("text"), "Stop Streaming");
  EXPECT_TRUE(Gridded(menu.stop_stream_button));
  app.openMainScene();  // showing the shown scene again changes nothing
  EXPECT_TRUE(Gridded(*app.main_scene));
  menu.OnStopStream();
}

// Top-level windows other than the main window.
std::vector<std::string> Toplevels() {
  std::vector<std::string> out;
  Tcl_Obj* list = ui::tcl::CallObj({"winfo", "children", "."});
  int n = 0;
  Tcl_Obj** items = nullptr;
  Tcl_ListObjGetElements(nullptr, list, &n, &items);
  std::vector<std::string> children;
  for (int i = 0; i < n; ++i) children.push_back(Tcl_GetString(items[i]));
  for (const auto& c : children)
    if (ui::tcl::Call({"winfo", "toplevel", c}) == c) out.push_back(c);
  return out;
}

TEST_F(AppTest, UpdateWindowOnlyWhenAsked) {
  {
    App app(false);
    EXPECT_TRUE(Toplevels().empty());
    app.destroy();
  }
}

TEST_F(AppTest, UpdateWindowOpensOnceWhenAvailable) {
  App app(true);
  const auto tops = Toplevels();
  ASSERT_EQ(tops.size(), 1u);
  PumpFor(300);
  EXPECT_EQ(CutSizeFromGeometry(ui::tcl::Call({"wm", "geometry", tops[0]})), "400x500");
}

// The failure entries are read in the log panel, whose rows do not wrap: in
// the default window every line of them shows whole, the reason included,
// for a data folder path of 60 characters. Each setup meets the failures it
// can together: a key folder that cannot be made (tokens neither read nor
// protected), a log folder and a save file that cannot be written; or
// another machine's key (the longest reason) and a full disk.
class FailureEntriesTest : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailureEntriesTest, ShowWholeInTheDefaultWindow) {
  const bool otherMachine = GetParam();
  std::filesystem::path appPath = env_.dataRoot();
  appPath /=
      std::string(60 - std::string("/QuenbyAppData").size() - appPath.string().size() - 1, 'd');
  ASSERT_EQ((appPath / "QuenbyAppData").string().size(), 60u);
  tokenprotect::SetKeyDirForTesting(env_.dataRoot() / "elsewhere");
  const std::string stored = tokenprotect::Protect("SECRETcur");
  textfileio::SetAppPathForTesting(appPath);  // the key folder goes beside the data folder
  const std::filesystem::path data = appPath / "QuenbyAppData";
  std::filesystem::create_directories(data);
  if (otherMachine)
    tokenprotect::Protect("x");  // a key of this machine's own
  else
    testing::WriteFileText(appPath / ".test-config", "a file where the key folder belongs");
  testing::WriteFileText(data / "quenbyappdata.json",
                         R"({"app_system": {"current_access_token": ")" + stored + R"("}})");
  savemanager::SetErrorLog(
      [](const std::vector<Value>& texts) { logmanager::PrintLog_error(texts); });
  savemanager::LoadAppData();
  std::vector<std::string> tags = {"TokenLoadError"};
  if (otherMachine) {
    textfileio::SetSaveFaultForTesting([](std::string_view step) {
      if (step != "write") return;
      const std::string tmp = textfileio::SAVE_PATH().string() + ".tmp-Ab3xY9";
      throw textfileio::FileError("cannot write " + tmp + ": No space left on device", tmp,
                                  "No space left on device");
    });
    tags.push_back("SaveFileError");
  } else {
    savemanager::SetValue("app_system", "current_access_token", "SECRETnew");
    std::filesystem::remove_all(data / "log");
    testing::WriteFileText(data / "log", "a file where the log folder belongs");
    savemanager::TextLog(std::vector<Value>(30, Value("line")));
    std::filesystem::permissions(data / "quenbyappdata.json", std::filesystem::perms::owner_read);
    tags.insert(tags.end(), {"TokenSaveError", "LogFileError", "SaveFileError"});
  }

  App app;  // its store defaults meet the save file that cannot be written
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  const auto& rows = app.main_scene->log_frame->guiLogObjects;
  auto rowText = [&](size_t i) { return rows[i]->logText.cget("text").get<std::string>(); };
  auto shownTags = [&] {
    std::vector<std::string> out;
    for (size_t i = 0; i < rows.size() && rows[i]->shown; ++i)
      out.push_back(rowText(i).substr(0, rowText(i).find('\n')));
    std::sort(out.begin(), out.end());
    return out;
  };
  std::sort(tags.begin(), tags.end());
  ASSERT_TRUE(PumpUntil([&] { return shownTags() == tags; }, 5000))
      << ::testing::PrintToString(shownTags());
  PumpFor(100);
  for (size_t i = 0; i < rows.size() && rows[i]->shown; ++i) {
    const auto& row = *rows[i];
    // The label keeps its natural width and stands 10 pixels in from each
    // side of its row, which is as wide as the panel's view.
    EXPECT_LE(row.logText.winfo_rootx() + row.logText.winfo_reqwidth() + 10,
              row.winfo_rootx() + row.winfo_width())
        << rowText(i);
    EXPECT_EQ(rowText(i).find("SECRET"), std::string::npos);
  }
  textfileio::SetSaveFaultForTesting(nullptr);
  std::filesystem::permissions(data / "quenbyappdata.json", std::filesystem::perms::owner_all);
}

// A save file that could not be loaded is said in the panel when it first
// shows (the user's settings and tokens are gone, and this says why), whole
// in the default window, with where the copy went and none of the file's text.
TEST_F(AppTest, ADamagedSaveFileIsSaidInThePanelWhole) {
  std::filesystem::path appPath = env_.dataRoot();
  appPath /=
      std::string(60 - std::string("/QuenbyAppData").size() - appPath.string().size() - 1, 'd');
  textfileio::SetAppPathForTesting(appPath);
  const std::filesystem::path data = appPath / "QuenbyAppData";
  std::filesystem::create_directories(data);
  testing::WriteFileText(data / "quenbyappdata.json",
                         R"({"app_system": {"current_access_token": "SECRETcur)");
  savemanager::SetErrorLog(
      [](const std::vector<Value>& texts) { logmanager::PrintLog_error(texts); });
  savemanager::LoadAppData();

  App app;
  ASSERT_TRUE(PumpUntil([&] { return app.winfo_ismapped(); }));
  const auto& rows = app.main_scene->log_frame->guiLogObjects;
  auto rowText = [&](size_t i) { return rows[i]->logText.cget("text").get<std::string>(); };
  std::optional<size_t> damaged;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (size_t i = 0; i < rows.size() && rows[i]->shown; ++i)
          if (rowText(i).rfind("SaveFileDamaged\n", 0) == 0) damaged = i;
        return damaged.has_value();
      },
      5000));
  PumpFor(100);
  const auto& row = *rows[*damaged];
  const std::string text = rowText(*damaged);
  EXPECT_LE(row.logText.winfo_rootx() + row.logText.winfo_reqwidth() + 10,
            row.winfo_rootx() + row.winfo_width())
      << text;
  EXPECT_NE(text.find("the app started with empty settings."), std::string::npos) << text;
  EXPECT_NE(text.find("\nin " + data.string()), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Setups, FailureEntriesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AnotherMachinesKeyAndAFullDisk"
                                             : "NoKeyFolderNoLogFolderReadOnlySaveFile";
                         });

}  // namespace
}  // namespace quenby::gui
