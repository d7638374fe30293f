#pragma once
// Stand-in for the settings scene until the real one lands: a frame with a
// Back button that returns to the main scene. Same constructor shape.
#include <functional>

#include "ui/widget.h"

namespace quenby::settingsScene {

class SettingsScene : public ui::Frame {
 public:
  SettingsScene(const ui::Widget& master, std::function<void()> openMainScene);
  SettingsScene(const SettingsScene&) = delete;
  SettingsScene& operator=(const SettingsScene&) = delete;

  ui::Button back_button;
};

}  // namespace quenby::settingsScene
