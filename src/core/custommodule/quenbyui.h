#pragma once
// The host module "quenbyui": the widget set for plugin code.
//
// Plugins build their own widgets inside pluginHelper.guiMaster (a
// quenbyui.Frame wrapping the plugin's frame) with these kinds, whose
// keyword options are the widget set's option names:
//   Frame, ScrollableFrame, Label, Button, Entry, RadioButton,
//   SegmentedButton (widgets: Kind(master, **options)), StringVar(value="").
// Every widget has configure(**options), cget(name), grid/pack/place(**opts)
// and their _forget/_remove forms, grid_rowconfigure / grid_columnconfigure
// (index, **opts), after(ms, func) / after_cancel(id), bind(sequence, func,
// add=False) / unbind(sequence), focus_set(), destroy(), exists(),
// winfo_width(), winfo_height(); Button/RadioButton.invoke(),
// Entry.get/insert/delete, SegmentedButton.get/set,
// RadioButton.select/deselect, ScrollableFrame.yview_moveto.
// run_on_gui(func) runs func on the GUI thread and returns its result.
//
// Threads: every call may come from any thread. Off the GUI thread the work
// is carried to it and the caller waits with the global lock released.
// Commands, bindings and timers run on the GUI thread with the global lock
// held; an error in one is printed and the event loop goes on. Once the
// main loop has ended every call raises RuntimeError in plugin code, and so
// does a call on a destroyed widget or with a bad option.
#include <pybind11/embed.h>

#include "ui/widget.h"

namespace quenby::quenbyui {

namespace py = pybind11;

// Makes the module and puts it into the host's module table under
// "quenbyui", so that the plugin import hook's host-module step serves it.
// Idempotent. Requires pyembed::Start(); takes the global lock itself.
void Install();

// The plugin-language quenbyui.Frame for `frame`. GIL required; Install()
// must have run.
py::object WrapFrame(const ui::Frame& frame);

}  // namespace quenby::quenbyui
