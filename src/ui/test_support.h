#pragma once
// Helpers for tests of GUI code: one main window per test process and an
// event pump. Header-only; GUI thread only.
#include <chrono>
#include <thread>

#include "ui/ui.h"

namespace quenby::ui::testing {

// The process's main window, made on first use on the calling thread.
inline MainWindow& App() {
  static MainWindow* app = [] {
    auto* w = new MainWindow();
    w->geometry("600x500+0+0");
    return w;
  }();
  return *app;
}

// Processes events for about `ms` milliseconds (at least one full update).
inline void Pump(int ms = 0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    Update();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (std::chrono::steady_clock::now() < end);
  Update();
}

}  // namespace quenby::ui::testing
