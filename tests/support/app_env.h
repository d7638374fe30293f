#pragma once
// In-process set-up for tests of the main window and its boxes: a private
// data folder, the icon files of the source tree, and a way to let the GUI
// run its timers for a while. One main window per process (each test runs
// in its own process).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/file/textfileio.h"
#include "main/gui_resource.h"
#include "support/temp_dir.h"
#include "ui/widget.h"

namespace quenby::testing {

class AppEnv {
 public:
  AppEnv() {
    textfileio::SetAppPathForTesting(data_.path());
    const char* src = std::getenv("QUENBY_SOURCE_DIR");
    gui_resource::SetAppRootForTesting(src ? std::filesystem::path(src)
                                           : std::filesystem::path(QUENBY_SOURCE_DIR));
    gui_resource::gui_resource_init("linux");
  }
  ~AppEnv() { gui_resource::ResetForTesting(); }
  const std::filesystem::path& dataRoot() const { return data_.path(); }

 private:
  TempDir data_;
};

// Runs the GUI's events and timers for `ms` milliseconds of real time.
inline void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    ui::Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the GUI until `done` holds or `ms` passed; the final answer of done.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ui::Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quenby::testing
