#pragma once
// The widget set: themed widgets over Tk 8.6, embedded from C++.
//
// Usage
//   #include "ui/ui.h"
//   namespace ui = quenby::ui;
//
//   ui::MainWindow app;                       // starts Tk on this thread
//   ui::SetAppearanceMode("system");          // "light" / "dark" / "system"
//   app.geometry("900x600");
//   app.title("QuenbyApp");
//   app.grid_rowconfigure(0, {{"weight", 1}});
//
//   // A box is a class derived from a frame; children are members made with
//   // the box as master and placed with grid/pack/place.
//   class StatusBox : public ui::Frame {
//    public:
//     explicit StatusBox(const ui::Widget& master)
//         : ui::Frame(master, {{"border_width", 2}}),
//           caption(*this, {{"text", "StreamTime"}}),
//           stop(*this, {{"text", "Stop"}, {"command", [this] { onStop(); }}}) {
//       caption.grid({{"row", 0}, {"column", 0}, {"padx", 10}, {"sticky", "w"}});
//       stop.grid({{"row", 1}, {"column", 0}, {"pady", {5, 0}}});
//       after(100, [this] { tick(); });      // timers belong to the widget
//     }
//     ui::Label caption;
//     ui::Button stop;
//     ...
//   };
//   StatusBox box(app);
//   box.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
//   box.configure({{"border_color", ui::Pair("#cf2c2c", "#a91414")}});
//   app.mainloop();                           // until the window is closed
//
// Options are named as in the widget kinds' comments (fg_color, text_color,
// corner_radius, border_width, hover_color, font, ...). Colours are one
// colour, a (light, dark) pair via ui::Pair, or "transparent"; fonts are lists
// like {"DejaVu Sans", 20} built as Value::array or with ui::Font.
//
// Threads: Tk lives on the GUI thread. Every widget method may be called from
// any thread; off the GUI thread it is carried there and waits (dispatcher.h),
// running the installed wait hooks around the wait. After mainloop() has returned such
// calls fail with ui::Error at once.
//
// Errors: ui::Error for Tcl errors, bad options, calls on destroyed widgets.
// Exceptions escaping callbacks are reported on standard error; the loop goes
// on. Nothing outside ever becomes Tcl script: every command is a word list.
//
// Testing: tcl::Call({"winfo", "ismapped", w.path()}) and friends query Tk.
#include "ui/dispatcher.h"
#include "ui/tcl.h"
#include "ui/theme.h"
#include "ui/widget.h"
