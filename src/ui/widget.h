#pragma once
// Widget handles and the base operations every widget kind shares.
//
// A handle (Widget and the classes derived from it) refers to one Tk window.
// Handles are cheap to copy; copies refer to the same window. A window lives
// until destroy() is called on it or on an ancestor, or its top-level window
// is closed - dropping a handle never destroys its window (like tkinter).
// After the window is gone every call on its handles throws ui::Error
// ("widget destroyed"), except destroy(), exists() and path(), which stay
// safe; its timers, bindings and commands die with it.
//
// Callbacks (commands, bindings, timers) run on the GUI thread; an exception
// escaping one is reported on standard error and the event loop goes on.
// A callback that captures `this` of an object must not outlive the object:
// objects that die before their window should destroy() it.
//
// Every public method may be called from any thread: off the GUI thread the
// call is carried to it and the caller waits (see dispatcher.h).
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/value.h"
#include "ui/option.h"
#include "ui/tcl.h"

namespace quenby::ui {

class Widget {
 public:
  Widget() = default;
  virtual ~Widget() = default;

  // The Tk path of the window that children go into ("" for an empty handle).
  const std::string& path() const;
  // True while the window exists.
  bool exists() const;
  bool valid() const { return node_ != nullptr; }

  // Sets options (names as the widget kind lists them); unknown names and bad
  // values throw ui::Error and change nothing. Redraws once.
  void configure(const Options& options);
  // The option's value as stored (theme default unless set); a command reads
  // as true/false (set or not).
  Value cget(const std::string& option) const;

  // Geometry managers. Options as Tk's, e.g. {{"row", 0}, {"column", 1},
  // {"sticky", "nsew"}, {"padx", 20}, {"pady", {5, 1}}}.
  void grid(const Value& options = Value::object());
  void grid_remove();
  void grid_forget();
  Value grid_info() const;  // object of Tk's grid info ({} when not gridded)
  void grid_columnconfigure(int index, const Value& options);
  void grid_rowconfigure(int index, const Value& options);
  void grid_propagate(bool on);
  void pack(const Value& options = Value::object());
  void pack_forget();
  void place(const Value& options = Value::object());
  void place_forget();

  // Timers owned by this widget: fire once after `ms` milliseconds on the GUI
  // thread unless cancelled or the widget is destroyed first. Returns an id
  // (> 0; 0 when the widget is already gone).
  int after(int ms, std::function<void()> fn);
  void after_cancel(int id);

  // Binds an event sequence ("<Return>", "<Button-1>", "<Configure>") on the
  // widget's input window; add=false replaces this widget's earlier binding of
  // the same sequence.
  void bind(const std::string& sequence, std::function<void(const Event&)> fn, bool add = false);
  void unbind(const std::string& sequence);

  void focus_set();
  void focus_force();
  void lift();
  void lower();
  void destroy();

  int winfo_width() const;
  int winfo_height() const;
  int winfo_reqwidth() const;
  int winfo_reqheight() const;
  bool winfo_ismapped() const;
  int winfo_rootx() const;
  int winfo_rooty() const;
  // The handle of the parent widget (empty for a window without one).
  Widget master() const;

  // Processes pending events (all, or only idle tasks such as redraws).
  void update();
  void update_idletasks();

  // A handle of the live widget at a Tk path ("." is the main window); an
  // empty handle (valid() false) when there is none.
  static Widget FromPath(const std::string& path);

  // Internal: the node behind the handle.
  const std::shared_ptr<internal::Node>& node() const { return node_; }

 protected:
  explicit Widget(std::shared_ptr<internal::Node> node) : node_(std::move(node)) {}
  std::shared_ptr<internal::Node> node_;
};

// Runs a nested event loop until `w` is destroyed or the main window is
// gone (Tk's "wait window"); timers, redraws and calls from other threads go
// on meanwhile. GUI thread only.
void WaitWindow(const Widget& w);

// Processes pending events once (GUI thread; Tk's "update").
void Update();
// Tk's "update idletasks".
void UpdateIdle();

// A rectangle with rounded corners, an optional border and children.
// Options: width, height (empty size; default 200 x 200), corner_radius,
// border_width, fg_color ("transparent": the parent's colour), border_color,
// bg_color (the colour around the corners; default: the parent's).
class Frame : public Widget {
 public:
  Frame() = default;
  Frame(const Widget& master, const Options& options = {});

 protected:
  explicit Frame(std::shared_ptr<internal::Node> node) : Widget(std::move(node)) {}
};

// A vertically scrolling frame: children go inside (use it as their master);
// grid/pack/place place the whole box. The inner area is as wide as the view;
// the mouse wheel scrolls it when the pointer is over it.
// Options: width, height (view size, default 200 x 200), corner_radius,
// border_width, fg_color, border_color, bg_color, scrollbar_fg_color,
// scrollbar_button_color, scrollbar_button_hover_color, orientation
// ("vertical" only).
class ScrollableFrame : public Frame {
 public:
  ScrollableFrame() = default;
  ScrollableFrame(const Widget& master, const Options& options = {});
  // Scrolls so that `fraction` (0..1) of the content is above the view.
  void yview_moveto(double fraction);
  // (top, bottom) fractions of the content in view.
  std::pair<double, double> yview() const;
};

// Text (any length: the window never grows beyond what X can hold).
// Options: text, text_color, font, justify ("left", "center", "right"),
// anchor ("center", "w", "e", "n", "s", "nw", ...), width, height (minimum
// size; default 0 x 28), wraplength (0: no wrapping), fg_color (default
// "transparent"), bg_color, corner_radius, padx, pady, state.
class Label : public Widget {
 public:
  Label() = default;
  Label(const Widget& master, const Options& options = {});
};

// A push button; its command runs when the mouse button is released over it.
// Options: text, command, width, height (default 140 x 28), corner_radius,
// border_width, border_spacing, fg_color, hover_color, border_color,
// text_color, text_color_disabled, bg_color, font, state ("normal",
// "disabled"), hover (bool), anchor.
class Button : public Widget {
 public:
  Button() = default;
  Button(const Widget& master, const Options& options = {});
  // Runs the command as a click would (nothing when disabled).
  void invoke();
};

// A row of mutually exclusive choices. The command gets the chosen text;
// choosing the selected value again does nothing; set() selects without the
// command. Options: values (list of texts), command, width, height,
// corner_radius, border_width, fg_color, selected_color,
// selected_hover_color, unselected_color, unselected_hover_color, text_color,
// text_color_disabled, bg_color, font, state, dynamic_resizing.
class SegmentedButton : public Widget {
 public:
  SegmentedButton() = default;
  SegmentedButton(const Widget& master, const Options& options = {});
  void set(const std::string& value);
  std::string get() const;
};

// A one-line text field. Options: width, height (default 140 x 28),
// corner_radius, border_width, fg_color, border_color, text_color,
// bg_color, font, state, show (a character shown for each one typed), justify. Paste (Control-V,
// middle button) replaces the selection.
class Entry : public Widget {
 public:
  Entry() = default;
  Entry(const Widget& master, const Options& options = {});
  std::string get() const;
  // Index: a character position, or "end" / "insert" (as Tk's).
  void insert(const Value& index, const std::string& text);
  // Deletes characters [first, last); last null: one character.
  void delete_(const Value& first, const Value& last = nullptr);
};

// A Tk-like string variable; thread-safe. Radio buttons watch it.
class StringVar {
 public:
  explicit StringVar(std::string value = "");
  std::string get() const;
  void set(const std::string& value);
  const std::shared_ptr<internal::VarState>& state() const { return state_; }

 private:
  std::shared_ptr<internal::VarState> state_;
};

// One choice of a group sharing a StringVar; selected while the variable
// holds its value. Clicking sets the variable, then runs the command.
// Options: text, command, variable, value, width (default 100), height (22),
// radiobutton_width, radiobutton_height, corner_radius,
// border_width_unchecked, border_width_checked, fg_color, border_color,
// hover_color, text_color, text_color_disabled, bg_color, font, state.
class RadioButton : public Widget {
 public:
  RadioButton() = default;
  RadioButton(const Widget& master, const Options& options = {});
  void select();    // sets the variable to the value, no command
  void deselect();  // clears the variable if it holds the value
  void invoke();    // as a click
};

// Shared by the main window and top-level windows.
class Window : public Widget {
 public:
  void title(const std::string& text);
  std::string title() const;
  // "WxH", "+X+Y" or "WxH+X+Y" in window units; sizes are capped where X can
  // no longer hold a window.
  void geometry(const std::string& spec);
  // Current "WxH+X+Y" in window units.
  std::string geometry() const;
  void minsize(int width, int height);
  void maxsize(int width, int height);
  void resizable(bool width, bool height);
  // Window-manager protocol handler ("WM_DELETE_WINDOW"); an empty function
  // restores the default (destroy the window).
  void protocol(const std::string& name, std::function<void()> fn);
  // Reads an image file (PNG, GIF, PPM) into a photo and sets it as this
  // window's icon. Throws ui::Error when the file cannot be read.
  void iconphoto(const std::string& file);
  // wm attributes, e.g. attributes("-topmost", true); attributes("-topmost").
  void attributes(const std::string& name, const Value& value);
  Value attributes(const std::string& name) const;
  void withdraw();
  void deiconify();
  // The global input grab. Before the window is viewable (not mapped yet, or
  // a mouse button held) Tk refuses it: it is then retried every 20 ms until
  // taken, released or the window is gone. Returns true when taken now.
  bool grab_set();
  void grab_release();
  // Runs a nested event loop until `w` (default: this window) is destroyed
  // or the main window is gone. GUI thread only.
  void wait_window(const Widget& w = Widget());

 protected:
  Window() = default;
  explicit Window(std::shared_ptr<internal::Node> node) : Widget(std::move(node)) {}
};

// The application's main window ("."); one per process. Making it starts
// the GUI on the calling thread. Options: fg_color.
class MainWindow : public Window {
 public:
  explicit MainWindow(const Options& options = {});
  // Runs the event loop until the main window is destroyed (closed), then
  // ends the cross-thread dispatcher. GUI thread.
  void mainloop();
};

// A separate window. Options: fg_color.
class Toplevel : public Window {
 public:
  Toplevel() = default;
  Toplevel(const Widget& master, const Options& options = {});
};

}  // namespace quenby::ui
