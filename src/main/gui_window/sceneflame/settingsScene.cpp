#include "main/gui_window/sceneflame/settingsScene.h"

namespace quenby::settingsScene {

SettingsScene::SettingsScene(const ui::Widget& master, std::function<void()> openMainScene)
    : ui::Frame(master) {
  back_button = ui::Button(*this, {{"text", "Back"}, {"command", std::move(openMainScene)}});
  back_button.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"pady", 10}, {"sticky", "nw"}});
}

}  // namespace quenby::settingsScene
