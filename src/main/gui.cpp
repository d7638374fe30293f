#include "main/gui.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "core/file/savemanager.h"
#include "main/gui_resource.h"
#include "main/gui_window/updateWindow.h"
#include "main/plugin_manager/plugin_observer.h"
#include "platform/endsignals.h"
#include "ui/tcl.h"
#include "ui/theme.h"

namespace quenby::gui {
namespace {

constexpr const char* kDefaultSize = "900x600";
constexpr long kMaxSide = 16384;

bool IsSide(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const long v = std::stol(s);
  return v >= 1 && v <= kMaxSide;
}

}  // namespace

std::string CutSizeFromGeometry(const std::string& geometry) {
  std::string s = geometry;
  std::replace(s.begin(), s.end(), '+', ' ');
  std::replace(s.begin(), s.end(), '-', ' ');
  return s.substr(0, s.find(' '));
}

bool IsWindowSizeText(const std::string& size) {
  const auto x = size.find('x');
  if (x == std::string::npos) return false;
  return IsSide(size.substr(0, x)) && IsSide(size.substr(x + 1));
}

std::optional<std::string> SizeToStore(const std::string& geometry, bool mapped) {
  if (!mapped) return std::nullopt;
  std::string size = CutSizeFromGeometry(geometry);
  if (!IsWindowSizeText(size)) return std::nullopt;
  return size;
}

std::string WindowSizeOrDefault(const Value& stored) {
  if (stored.is_string() && IsWindowSizeText(stored.get<std::string>()))
    return stored.get<std::string>();
  return kDefaultSize;
}

std::string AppearanceModeOrDefault(const Value& stored) {
  if (stored.is_string()) return stored.get<std::string>();
  return "system";
}

App::App(bool updateAvailable) : ui::MainWindow() {
  ui::SetAppearanceMode(AppearanceModeOrDefault(
      savemanager::GetValueAsWriteDefault("app_system", "appearance_mode", "system")));
  ui::SetDefaultColorTheme("blue");
  geometry(WindowSizeOrDefault(
      savemanager::GetValueAsWriteDefault("app_system", "app_window_size", kDefaultSize)));
  minsize(600, 500);
  title("QuenbyApp");
  gui_resource::ApplyWindowIcon(*this);
  grid_rowconfigure(0, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
  currentScene = nullptr;
  main_scene = std::make_unique<mainScene::MainScene>(*this, [this] { openSettingScene(); });
  // The settings scene is not part of the first frame: it is built right
  // after the window is on screen, or at once when it is asked for first.
  // Its store defaults are written here, where it used to be built.
  settingsScene::SettingsScene::WriteStoreDefaults();
  bind(
      "<Map>",
      [this](const ui::Event& e) {
        if (e.widget == path() && !settings_scene)
          after(1, [this] { buildSettingsSceneAfterMap(); });
      },
      true);
  openMainScene();
  // The size is saved when the window reports one: an idle window costs
  // nothing, where a timer would ask X for the geometry ten times a second.
  sizeSave_ = std::make_unique<eventThrottle::EventThrottle>(
      kSizeSaveInterval, [this] { update_pos(); },
      [this](int ms, std::function<void()> fn) { after(ms, std::move(fn)); });
  const auto onReport = [this](const ui::Event& e) {
    // The main window's tag reaches every window inside it too.
    if (e.widget == path()) sizeSave_->Event();
  };
  bind("<Configure>", onReport, true);
  bind("<Map>", onReport, true);
  if (updateAvailable) updateWindow::UpdateWindow window(*this);
}

void App::showScene(ui::Widget& scene) {
  if (currentScene) currentScene->grid_remove();
  scene.grid({{"row", 0}, {"column", 0}, {"sticky", "nwse"}, {"padx", 0}, {"pady", 0}});
  currentScene = &scene;
}

void App::openMainScene() { showScene(*main_scene); }

void App::openSettingScene() {
  buildSettingsScene();
  showScene(*settings_scene);
}

void App::buildSettingsScene() {
  if (settings_scene) return;
  settings_scene =
      std::make_unique<settingsScene::SettingsScene>(*this, [this] { openMainScene(); });
}

void App::buildSettingsSceneAfterMap() {
  try {
    buildSettingsScene();
  } catch (...) {
    // Still part of building the window: the start-up fails as it would
    // have in the constructor (LunchGUI raises it), and the window closes.
    buildError = std::current_exception();
    destroy();
  }
}

void App::update_pos() {
  if (auto size = SizeToStore(geometry(), winfo_ismapped()))
    savemanager::SetValue("app_system", "app_window_size", *size);
}

namespace {
std::atomic<bool> g_mainLoopEnded{false};
}  // namespace

void LunchGUI() {
  // A signal to end that came during the start-up ends the run here, before
  // the window and the plugins, the same way as one that comes later.
  if (!platform::endsignals::Requested()) {
    App app(false);
    // One to end closes the window as the window system's close button
    // does: the main loop ends and the shut-down follows. One that came
    // while the window was built is read at once.
    const int wake = platform::endsignals::WakeFd();
    if (wake >= 0) {
      ui::tcl::WatchReadable(wake, [&app] {
        platform::endsignals::Drain();
        app.destroy();
      });
    }
    app.mainloop();
    if (wake >= 0) ui::tcl::UnwatchReadable(wake);
    if (app.buildError) std::rethrow_exception(app.buildError);
  }
  g_mainLoopEnded = true;
  plugin_observer::ShutdownPluginThreads();
}

bool MainLoopEnded() { return g_mainLoopEnded; }

}  // namespace quenby::gui
