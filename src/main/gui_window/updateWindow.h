#pragma once
// The small window that tells of an available update. The main window opens
// it only when made with updateAvailable true, which the update check never
// reports yet.
#include "ui/widget.h"

namespace quenby::updateWindow {

// A 400x500 top-level window with one label "UpdateWindow". It keeps no
// state; it lives until closed or until its master closes. GUI thread only.
class UpdateWindow : public ui::Toplevel {
 public:
  explicit UpdateWindow(const ui::Widget& master, const ui::Options& options = {});

  // Applies the window-icon rule to this window. The constructor arms it at
  // 1 ms and again at 201 ms.
  void setIcon();

  ui::Label label;
};

}  // namespace quenby::updateWindow
