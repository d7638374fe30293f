// The modal dialogs (see app_dialog.h). The three share one construction
// sequence; each stays a plain top-level window of the widget set.
#include "lib/app_dialog.h"

#include "main/gui_resource.h"
#include "ui/node.h"
#include "ui/tcl.h"
#include "ui/theme.h"

namespace quenby::app_dialog {
namespace {

// A handle of Tk's default root, the application's main window: the
// dialogs take no master of their own.
class MainWindowHandle : public ui::Widget {
 public:
  MainWindowHandle() : ui::Widget(ui::internal::Find(".")) {
    if (!valid()) throw ui::Error("no main window");
  }
};

std::function<void(ui::Toplevel&)>& ReadyHook() {
  static std::function<void(ui::Toplevel&)> hook;
  return hook;
}

void NotifyReady(ui::Toplevel& dialog) {
  if (ReadyHook()) ReadyHook()(dialog);
}

// A colour given by the caller is checked and kept as given; none takes the
// theme's value of that widget kind.
Value ResolveColor(const Value& given, const char* kind, const char* key) {
  if (given.is_null()) return ui::ThemeValue(kind, key);
  ui::CheckColor(given, /*allowTransparent=*/false);
  return given;
}

// Checked before the window exists, so a refused colour leaves no stray
// window behind.
ui::Options WindowOptions(std::initializer_list<const Value*> colors, const Value& fg_color) {
  for (const Value* c : colors)
    if (!c->is_null()) ui::CheckColor(*c, /*allowTransparent=*/false);
  ui::Options options;
  if (!fg_color.is_null()) options.push_back({"fg_color", fg_color});
  return options;
}

// Steps shared by the three constructors, after the colours are resolved.
template <class Dialog>
void SetUp(Dialog& d) {
  d.title(d._title);
  d.lift();
  d.attributes("-topmost", true);
  d.protocol("WM_DELETE_WINDOW", [&d] { d._on_closing(); });
  d.after(10, [&d] { d._create_widgets(); });
  d.resizable(false, false);
  // Refused until the window is viewable; the widget set retries then.
  d.grab_set();
  d.after(1, [&d] { d.setIcon(); });
  d.after(201, [&d] { d.setIcon(); });
}

template <class Dialog>
void Close(Dialog& d) {
  d.grab_release();
  d.destroy();
}

template <class Dialog>
std::optional<std::string> Wait(Dialog& d) {
  if (d.exists()) d.wait_window(d);
  return d._user_input;
}

template <class Dialog>
void ApplyIcon(Dialog& d) {
  gui_resource::ApplyWindowIcon(ui::tcl::Interp(), d.path());
}

ui::Options LabelOptions(const Value& color, const std::string& text, const Value& font) {
  return {{"width", 300}, {"wraplength", 300}, {"fg_color", "transparent"},
          {"text_color", color}, {"text", text}, {"font", font}};
}

Value Pad(int a, int b) { return Value::array({a, b}); }

// The Ok and Cancel buttons of the input and confirm dialogs differ only in
// their text and what they do.
template <class Dialog>
ui::Options ButtonOptions(Dialog& d, const char* text, std::function<void()> command) {
  return {{"width", 100},
          {"border_width", 0},
          {"fg_color", d._button_fg_color},
          {"hover_color", d._button_hover_color},
          {"text_color", d._button_text_color},
          {"text", text},
          {"font", d._font},
          {"command", std::move(command)}};
}

}  // namespace

void SetDialogReadyHookForTesting(std::function<void(ui::Toplevel&)> hook) {
  ReadyHook() = std::move(hook);
}

// ---------------------------------------------------------------------------
// InputDialog

InputDialog::InputDialog(const InputDialogOptions& o)
    : ui::Toplevel(MainWindowHandle(),
                   WindowOptions({&o.fg_color, &o.text_color, &o.button_fg_color,
                                  &o.button_hover_color, &o.button_text_color, &o.entry_fg_color,
                                  &o.entry_border_color, &o.entry_text_color},
                                 o.fg_color)) {
  _fg_color = ResolveColor(o.fg_color, "Toplevel", "fg_color");
  _text_color = ResolveColor(o.text_color, "Label", "text_color");
  _button_fg_color = ResolveColor(o.button_fg_color, "Button", "fg_color");
  _button_hover_color = ResolveColor(o.button_hover_color, "Button", "hover_color");
  _button_text_color = ResolveColor(o.button_text_color, "Button", "text_color");
  _entry_fg_color = ResolveColor(o.entry_fg_color, "Entry", "fg_color");
  _entry_border_color = ResolveColor(o.entry_border_color, "Entry", "border_color");
  _entry_text_color = ResolveColor(o.entry_text_color, "Entry", "text_color");
  _user_input.reset();
  _title = o.title;
  _text = o.text;
  _font = o.font;
  SetUp(*this);
}

InputDialog::~InputDialog() {
  if (exists()) destroy();
}

void InputDialog::_create_widgets() {
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid({{"row", 0}, {"column", 0}, {"columnspan", 2}, {"padx", 20}, {"pady", 20},
               {"sticky", "ew"}});
  _entry = ui::Entry(*this, {{"width", 230},
                             {"fg_color", _entry_fg_color},
                             {"border_color", _entry_border_color},
                             {"text_color", _entry_text_color},
                             {"font", _font}});
  _entry.grid({{"row", 1}, {"column", 0}, {"columnspan", 2}, {"padx", 20}, {"pady", Pad(0, 20)},
               {"sticky", "ew"}});
  _ok_button = ui::Button(*this, ButtonOptions(*this, "Ok", [this] { _ok_event(); }));
  _ok_button.grid({{"row", 2}, {"column", 0}, {"columnspan", 1}, {"padx", Pad(20, 10)},
                   {"pady", Pad(0, 20)}, {"sticky", "ew"}});
  _cancel_button = ui::Button(*this, ButtonOptions(*this, "Cancel", [this] { _cancel_event(); }));
  _cancel_button.grid({{"row", 2}, {"column", 1}, {"columnspan", 1}, {"padx", Pad(10, 20)},
                       {"pady", Pad(0, 20)}, {"sticky", "ew"}});
  // The entry's timer dies with the entry if the dialog closes first.
  _entry.after(150, [entry = _entry]() mutable { entry.focus_set(); });
  _entry.bind("<Return>", [this](const ui::Event&) { _ok_event(); });
  NotifyReady(*this);
}

void InputDialog::_ok_event() {
  if (_entry.valid() && _entry.exists()) _user_input = _entry.get();
  Close(*this);
}

void InputDialog::_on_closing() { Close(*this); }
void InputDialog::_cancel_event() { Close(*this); }
std::optional<std::string> InputDialog::get_input() { return Wait(*this); }
void InputDialog::setIcon() { ApplyIcon(*this); }

// ---------------------------------------------------------------------------
// ConfirmDialog

ConfirmDialog::ConfirmDialog(const ConfirmDialogOptions& o)
    : ui::Toplevel(MainWindowHandle(),
                   WindowOptions({&o.fg_color, &o.text_color, &o.button_fg_color,
                                  &o.button_hover_color, &o.button_text_color},
                                 o.fg_color)) {
  _fg_color = ResolveColor(o.fg_color, "Toplevel", "fg_color");
  _text_color = ResolveColor(o.text_color, "Label", "text_color");
  _button_fg_color = ResolveColor(o.button_fg_color, "Button", "fg_color");
  _button_hover_color = ResolveColor(o.button_hover_color, "Button", "hover_color");
  _button_text_color = ResolveColor(o.button_text_color, "Button", "text_color");
  _user_input.reset();
  _title = o.title;
  _text = o.text;
  _font = o.font;
  _subtext = o.subtext;
  SetUp(*this);
}

ConfirmDialog::~ConfirmDialog() {
  if (exists()) destroy();
}

void ConfirmDialog::_create_widgets() {
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid({{"row", 0}, {"column", 0}, {"columnspan", 2}, {"padx", 20}, {"pady", Pad(20, 0)},
               {"sticky", "ew"}});
  _sublabel = ui::Label(*this, LabelOptions(_text_color, _subtext, _font));
  _sublabel.grid({{"row", 1}, {"column", 0}, {"columnspan", 2}, {"padx", 20},
                  {"pady", Pad(5, 20)}, {"sticky", "ew"}});
  _ok_button = ui::Button(*this, ButtonOptions(*this, "Ok", [this] { _ok_event(); }));
  _ok_button.grid({{"row", 2}, {"column", 0}, {"columnspan", 1}, {"padx", Pad(20, 10)},
                   {"pady", Pad(0, 20)}, {"sticky", "ew"}});
  _cancel_button = ui::Button(*this, ButtonOptions(*this, "Cancel", [this] { _cancel_event(); }));
  _cancel_button.grid({{"row", 2}, {"column", 1}, {"columnspan", 1}, {"padx", Pad(10, 20)},
                       {"pady", Pad(0, 20)}, {"sticky", "ew"}});
  NotifyReady(*this);
}

void ConfirmDialog::_ok_event() {
  _user_input = "ok";
  Close(*this);
}

void ConfirmDialog::_on_closing() { Close(*this); }
void ConfirmDialog::_cancel_event() { Close(*this); }
std::optional<std::string> ConfirmDialog::get_input() { return Wait(*this); }
void ConfirmDialog::setIcon() { ApplyIcon(*this); }

// ---------------------------------------------------------------------------
// MessageDialog

MessageDialog::MessageDialog(const MessageDialogOptions& o)
    : ui::Toplevel(MainWindowHandle(), WindowOptions({&o.fg_color, &o.text_color}, o.fg_color)) {
  _fg_color = ResolveColor(o.fg_color, "Toplevel", "fg_color");
  _text_color = ResolveColor(o.text_color, "Label", "text_color");
  _user_input.reset();
  _title = o.title;
  _text = o.text;
  _font = o.font;
  SetUp(*this);
}

MessageDialog::~MessageDialog() {
  if (exists()) destroy();
}

void MessageDialog::_create_widgets() {
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid({{"row", 0}, {"column", 0}, {"columnspan", 1}, {"padx", 20}, {"pady", 20},
               {"sticky", "ew"}});
  _ok_button = ui::Button(*this, {{"width", 100},
                                  {"border_width", 0},
                                  {"text", "Ok"},
                                  {"font", _font},
                                  {"command", [this] { _ok_event(); }}});
  _ok_button.grid({{"row", 2}, {"column", 0}, {"columnspan", 1}, {"padx", Pad(20, 10)},
                   {"pady", Pad(20, 20)}, {"sticky", "ew"}});
  NotifyReady(*this);
}

void MessageDialog::_ok_event() {
  _user_input = "ok";
  Close(*this);
}

void MessageDialog::_on_closing() { Close(*this); }
void MessageDialog::_cancel_event() { Close(*this); }
std::optional<std::string> MessageDialog::get_input() { return Wait(*this); }
void MessageDialog::setIcon() { ApplyIcon(*this); }

}  // namespace quenby::app_dialog
