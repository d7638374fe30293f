#pragma once
// The settings scene: a menu column ("General", "Tokens", "Stream", and
// "Back" at its foot) beside exactly one of three pages.
//
//   settings_scene = std::make_unique<settingsScene::SettingsScene>(
//       *this, [this] { openMainScene(); });
//
// The scene is built once with the main window and never rebuilt; the main
// window grids and hides it. Building it builds all three pages and shows
// the General page; the Tokens page reads the saved tokens then, while the
// Stream page asks the service only when it is shown. Every showing of a
// page (every menu click, also on the page already shown) runs its onMount.
//
// Errors: a page's constructor error leaves the scene's constructor; an
// error of onMount during a click is reported by the widget set after the
// page has been gridded.
//
// Thread-safety: GUI thread only. Objects here capture `this` in their
// commands: they are neither copied nor moved, and a scene dropped while its
// window lives destroys the window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datamodel.h"
#include "core/storevalue.h"
#include "main/gui_window/subflame/settingsFlame.h"
#include "ui/widget.h"

namespace quenby::settingsScene {

// What the scene needs of a page: a scrollable frame with onMount, run at
// every showing.
class SettingsPage : public ui::ScrollableFrame {
 public:
  SettingsPage(const ui::Widget& master, const ui::Options& options)
      : ui::ScrollableFrame(master, options) {}
  ~SettingsPage() override;
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;
  virtual void onMount() = 0;
};

// Appearance mode.
class GeneralSetting : public SettingsPage {
 public:
  explicit GeneralSetting(const ui::Widget& master, const ui::Options& options = {});
  void onMount() override {}

  std::unique_ptr<settingsFlame::AppAppearanceModeFlame> app_lightmode_flame;
};

// Saved access tokens ("app_system" `access_token`, an object: entry key ->
// token text, in order of adding) and the current one
// (`current_access_token`). Shows at most 10 tokens; a token that does not
// decode leaves its slot empty. A stored `access_token` that is not an
// object counts as no saved tokens (and is left as it is until a token is
// added).
class TokenSetting : public SettingsPage {
 public:
  static constexpr int kRows = 10;

  explicit TokenSetting(const ui::Widget& master, const ui::Options& options = {});
  // Re-reads both store keys (writing their defaults) and refills the page.
  void onMount() override;
  // "+ AddToken": asks for a token; a text that decodes is saved (and made
  // current when it is the only one).
  void addAccessToken();
  // Stores `jwt_token` as the current token and refills.
  void setCurrentAccessToken(const std::string& jwt_token);
  // Asks for confirmation, then removes the entry (clearing the current
  // token when it is the removed entry's text) and refills.
  void deleteAccessTokenForm(const std::string& delete_token_key,
                             const std::string& delete_token_header);

  std::vector<std::unique_ptr<settingsFlame::AccessTokenFlame>> listFrames;
  ui::Button addAccessTokenButton;
  ui::Label current_access_token_place_label;
  ui::Label current_access_token_label;
  ui::Label nothing_token_label;
  Value currentAccessToken;  // as read by the last onMount
  Value savedAccessTokens;   // as read by the last onMount (an object)
};

// The user's stream instances from the service and the upload target
// (`upload_target_instance_id`). Every showing reloads from the service on
// the GUI thread (at most about 3 s).
class StreamInstanceSetting : public SettingsPage {
 public:
  static constexpr int kRows = 10;

  explicit StreamInstanceSetting(const ui::Widget& master, const ui::Options& options = {});
  // Reads the target, reloads the instances, refills labels and rows.
  void onMount() override;
  // Asks the service; sets api_error and, when the answer holds the
  // instance list, replaces instaneList. Never throws.
  void LoadTolvaneInstances();
  // Stores the instance's id as the target, then shows the page again.
  void setTargetInstance(const datamodel::StreamInstance& instance_info);

  // The id map in the service's order; a repeated id keeps its first place
  // and takes the later record.
  class InstanceMap {
   public:
    void clear();
    void put(const std::string& id, datamodel::StreamInstance record);
    const datamodel::StreamInstance* find(const std::string& id) const;
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    const std::vector<std::pair<std::string, datamodel::StreamInstance>>& items() const {
      return items_;
    }

   private:
    std::vector<std::pair<std::string, datamodel::StreamInstance>> items_;
    std::unordered_map<std::string, size_t> index_;
  };

  Value currentTargetInstanceid;  // null until shown
  InstanceMap instaneList;
  std::optional<std::string> api_error;
  ui::Label current_target_instance_label;
  ui::Label current_access_token_flame_label;
  ui::Label nothing_instance_label;
  std::vector<std::unique_ptr<settingsFlame::StreamInstanceInfoFlame>> listFrames;
  ui::Label api_error_label;
};

// The menu column; keeps its callbacks only as its buttons' commands, and
// shows the General page once at the end of its construction.
class MenuButtonWidget : public ui::Frame {
 public:
  MenuButtonWidget(const ui::Widget& master, std::function<void()> openMainScene,
                   std::function<void()> openGeneralSettings,
                   std::function<void()> openTokenSettings,
                   std::function<void()> openInstanceSettings);
  ~MenuButtonWidget() override;
  MenuButtonWidget(const MenuButtonWidget&) = delete;
  MenuButtonWidget& operator=(const MenuButtonWidget&) = delete;

  ui::Button generalButton, tokenlButton, instanceButton;
  ui::Frame spaceFrame1;
  ui::Button backButton;
};

class SettingsScene : public ui::Frame {
 public:
  // `master`: the main window; `openMainScene`: shows the main scene
  // ("Back"). The scene does not grid itself.
  SettingsScene(const ui::Widget& master, std::function<void()> openMainScene);
  ~SettingsScene() override;
  SettingsScene(const SettingsScene&) = delete;
  SettingsScene& operator=(const SettingsScene&) = delete;

  // The store reads, with their defaults, that building the scene makes, in
  // the same order and without any widget: a window that builds the scene
  // later calls it where the scene would have been built, so the store and
  // the save file come out the same however soon the window is closed.
  static void WriteStoreDefaults();

  // The menu buttons' commands: grid that page (removing the one shown) and
  // run its onMount.
  void openGeneralSettings();
  void openTokenSettings();
  void openInstanceSettings();

  SettingsPage* currentMenu = nullptr;
  std::unique_ptr<GeneralSetting> generalSettings;
  std::unique_ptr<TokenSetting> tokenSettings;
  std::unique_ptr<StreamInstanceSetting> instanceSettings;
  std::unique_ptr<MenuButtonWidget> menuButtons;

 private:
  void openPage(SettingsPage& page);
};

}  // namespace quenby::settingsScene
