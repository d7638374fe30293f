#pragma once
// The application's main window: the stored appearance mode and size, the
// two scenes sharing one grid cell, the size save on resize, and LunchGUI(),
// which runs the GUI for the start-up sequence.
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/storevalue.h"
#include "main/gui_window/eventThrottle.h"
#include "main/gui_window/sceneflame/mainScene.h"
#include "main/gui_window/sceneflame/settingsScene.h"
#include "ui/widget.h"

namespace quenby::gui {

// The main window. Making it opens the display and builds the main scene
// (which loads and starts every plugin) and shows it; the settings scene,
// which the first frame does not show, is built just after the window is
// first mapped, or when openSettingScene() needs it earlier.
// GUI thread only. Throws when the display cannot be opened or the window
// icon cannot be read; the start-up then ends.
class App : public ui::MainWindow {
 public:
  explicit App(bool updateAvailable = false);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Show one scene in the window's single cell and hide the other; the
  // hidden scene keeps its state.
  void openMainScene();
  void openSettingScene();
  // Stores the window's reported size (never its position) as
  // app_window_size, unless the window is not mapped. Run when the window
  // reports a new size or is mapped (<Configure>, <Map>), at most once per
  // kSizeSaveInterval; the last report of a burst is saved at the end of
  // its interval.
  void update_pos();

  static constexpr double kSizeSaveInterval = 0.1;
  // Builds the settings scene unless it exists (not gridded).
  void buildSettingsScene();

  ui::Widget* currentScene = nullptr;
  std::unique_ptr<mainScene::MainScene> main_scene;
  // Null until the window was first mapped (or the scene first shown).
  std::unique_ptr<settingsScene::SettingsScene> settings_scene;
  // A failure of the settings scene's build after the map; the window is
  // then destroyed and LunchGUI raises it like a constructor error.
  std::exception_ptr buildError;

 private:
  void showScene(ui::Widget& scene);

  std::unique_ptr<eventThrottle::EventThrottle> sizeSave_;
  void buildSettingsSceneAfterMap();
};

// Makes the App (updateAvailable false), runs the GUI main loop until the
// main window is closed, then stops the plugin threads and the watchdog
// (ShutdownPluginThreads) and returns. Main thread.
// A signal to end (platform::endsignals) closes the window as a close
// does; one that came before this call makes no window at all.
// A failure of ShutdownPluginThreads reaches the caller, which can tell it
// from a failed start by MainLoopEnded().
void LunchGUI();

// True once LunchGUI's main loop has returned (the window was closed).
bool MainLoopEnded();

// Window size helpers, pure and display-free.

// The size part of a Tk geometry text "WxH+X+Y": every '+' and '-' counts
// as a blank and the text before the first blank is kept ("900x600+-5+3"
// -> "900x600"; a text without any gives itself).
std::string CutSizeFromGeometry(const std::string& geometry);

// True for "<width>x<height>" with both numbers decimal digits only and in
// 1..16384, the sizes a real screen can report. Larger windows can end the
// process with an X error, so they are treated as invalid too.
bool IsWindowSizeText(const std::string& size);

// What the size save stores for a reported geometry: the cut size when it
// is a valid size text and the window is mapped, else nothing (an unmapped
// Tk window reports "1x1+0+0", which must not overwrite the saved size).
std::optional<std::string> SizeToStore(const std::string& geometry, bool mapped);

// The stored `app_window_size` to apply: the value when it is a valid size
// text, else the default "900x600".
std::string WindowSizeOrDefault(const Value& stored);

// The stored `appearance_mode` to apply: the text as stored (the widget set
// decides what it means), or "system" when it is not a text.
std::string AppearanceModeOrDefault(const Value& stored);

}  // namespace quenby::gui
