/*
 * Builds a small window with one label, leaving its icon and keyboard focus to timers that fire
 * after construction.
 */
#include "main/gui_window/updateWindow.h"

#include "main/gui_resource.h"

namespace quenby::updateWindow {

UpdateWindow::UpdateWindow(const ui::Widget& master, const ui::Options& options)
    : ui::Toplevel(master, options) {
  geometry("400x500");
  // Timers capture a handle, not `this`: nothing keeps the object alive.
  ui::Window self = *this;
  // The lambda is mutable because a captured copy is otherwise const inside the call.
  after(1, [self]() mutable { gui_resource::ApplyWindowIcon(self); });
  after(201, [self]() mutable { gui_resource::ApplyWindowIcon(self); });
  label = ui::Label(*this, {{"text", "UpdateWindow"}});
  label.pack({{"padx", 20}, {"pady", 20}});
  after(100, [self]() mutable { self.focus_set(); });
}

void UpdateWindow::setIcon() { gui_resource::ApplyWindowIcon(*this); }

}  // namespace quenby::updateWindow
