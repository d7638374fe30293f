// The modal dialogs (see app_dialog.h). ModalDialog holds the construction
// sequence, the answer and the closing; each dialog adds its widgets.
#include "lib/app_dialog.h"

#include <mutex>

#include "ui/theme.h"

namespace quenby::app_dialog {
namespace {

// Tk's default root, the application's main window: the dialogs take no
// master of their own.
ui::Widget MainWindowHandle() {
  // "." is Tk's path for the root window.
  ui::Widget main = ui::Widget::FromPath(".");
  // Runs while the base class is being initialised, so without a main window the exception leaves
  // before a dialog window is made.
  if (!main.valid()) throw ui::Error("no main window");
  return main;
}

std::function<void(ui::Toplevel&)>& ReadyHook() {
  // Created at first use, so it is ready whatever the order in which static objects are
  // initialised. It has no lock, unlike the icon hook.
  static std::function<void(ui::Toplevel&)> hook;
  return hook;
}

// Guards g_iconHook, both when it is replaced and when it is copied for a call.
std::mutex g_iconMu;
DialogIconHook g_iconHook;

// Returns a copy so that the hook runs with the mutex released. A hook that called
// SetDialogIconHook while the lock was held would block on it.
DialogIconHook IconHook() {
  std::lock_guard lock(g_iconMu);
  return g_iconHook;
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
  // Takes pointers to the caller's option fields, which spares copying the values. Null entries
  // are skipped because they stand for the theme's colour.
  for (const Value* c : colors)
    if (!c->is_null()) ui::CheckColor(*c, /*allowTransparent=*/false);
  ui::Options options;
  // A null colour is left out of the options instead of being passed on as null.
  if (!fg_color.is_null()) options.push_back({"fg_color", fg_color});
  return options;
}

ui::Options LabelOptions(const Value& color, const std::string& text, const Value& font) {
  // The wrap length equals the width, so long text continues on a new line instead of widening the
  // label.
  return {{"width", 300},        {"wraplength", 300}, {"fg_color", "transparent"},
          {"text_color", color}, {"text", text},      {"font", font}};
}

// A pair of paddings: left and right for "padx", top and bottom for "pady". Ok uses (20, 10) and
// Cancel (10, 20), which gives 20 at the outer edges and 10 + 10 = 20 between the buttons.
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

// The button colours the input and confirm dialogs take from their options.
template <class Dialog, class Options>
void TakeButtonColors(Dialog& d, const Options& o) {
  // Resolved while the dialog is constructed, because ButtonOptions reads these fields later, when
  // the timer makes the widgets.
  d._button_fg_color = ResolveColor(o.button_fg_color, "Button", "fg_color");
  d._button_hover_color = ResolveColor(o.button_hover_color, "Button", "hover_color");
  d._button_text_color = ResolveColor(o.button_text_color, "Button", "text_color");
}

// The Ok and Cancel buttons side by side on the input and confirm dialogs'
// last row.
template <class Dialog>
void PlaceOkCancel(Dialog& d) {
  // The handlers hold a reference to the dialog, so the object must stay at its address while the
  // window lives. _ok_event is virtual, which lets InputDialog answer with its entry's text.
  d._ok_button = ui::Button(d, ButtonOptions(d, "Ok", [&d] { d._ok_event(); }));
  d._ok_button.grid({{"row", 2},
                     {"column", 0},
                     {"columnspan", 1},
                     {"padx", Pad(20, 10)},
                     {"pady", Pad(0, 20)},
                     {"sticky", "ew"}});
  d._cancel_button = ui::Button(d, ButtonOptions(d, "Cancel", [&d] { d._cancel_event(); }));
  d._cancel_button.grid({{"row", 2},
                         {"column", 1},
                         {"columnspan", 1},
                         {"padx", Pad(10, 20)},
                         {"pady", Pad(0, 20)},
                         {"sticky", "ew"}});
}

}  // namespace

void SetDialogReadyHookForTesting(std::function<void(ui::Toplevel&)> hook) {
  ReadyHook() = std::move(hook);
}

void SetDialogIconHook(DialogIconHook hook) {
  std::lock_guard lock(g_iconMu);
  g_iconHook = std::move(hook);
}

// ---------------------------------------------------------------------------
// ModalDialog

ModalDialog::ModalDialog(const ui::Options& windowOptions)
    : ui::Toplevel(MainWindowHandle(), windowOptions) {}

ModalDialog::~ModalDialog() {
  // The window is usually gone by now, through Close; this covers an object dropped while still
  // open. Its timers and handlers point to this object, so the window must not outlive it.
  if (exists()) destroy();
}

void ModalDialog::TakeCommon(const Value& fg_color, const Value& text_color,
                             const std::string& title, const Value& font, const std::string& text) {
  _fg_color = ResolveColor(fg_color, "Toplevel", "fg_color");
  _text_color = ResolveColor(text_color, "Label", "text_color");
  // Starts without an answer, so closing by any way other than Ok makes get_input return none.
  _user_input.reset();
  _title = title;
  _text = text;
  _font = font;
}

// Must come last in a derived constructor: the timers started here use the fields set before it.
void ModalDialog::OpenWindow() {
  this->title(_title);
  lift();
  attributes("-topmost", true);
  // Tk would otherwise destroy the window itself; this sends the close box through Close, which
  // releases the grab first.
  protocol("WM_DELETE_WINDOW", [this] { _on_closing(); });
  // Delayed instead of called directly, because _create_widgets is virtual and the derived object
  // is still being constructed. The timer fires from the event loop, which get_input runs once the
  // constructor has finished.
  after(10, [this] { _create_widgets(); });
  resizable(false, false);
  // Refused until the window is viewable; the widget set retries then.
  grab_set();
  after(1, [this] { setIcon(); });
  // Sets the icon a second time, after the widgets were made at 10 ms. The hook is looked up anew
  // on each run, so one installed in between is used.
  after(201, [this] { setIcon(); });
}

void ModalDialog::Close() {
  // Released while the window still exists, so that the main window accepts input again.
  grab_release();
  destroy();
}

void ModalDialog::WidgetsReady() {
  if (ReadyHook()) ReadyHook()(*this);
}

void ModalDialog::_ok_event() {
  // The answer must be stored before Close, because destroying the window ends the wait in
  // get_input, which then returns this field.
  _user_input = "ok";
  Close();
}

void ModalDialog::_on_closing() { Close(); }
void ModalDialog::_cancel_event() { Close(); }

std::optional<std::string> ModalDialog::get_input() {
  // Skips the wait if the window is already gone. The answer is kept in the object and outlives
  // the window.
  if (exists()) wait_window(*this);
  return _user_input;
}

void ModalDialog::setIcon() {
  // An empty hook means that none is installed, and the dialog's icon is left alone.
  if (DialogIconHook hook = IconHook()) hook(*this);
}

// ---------------------------------------------------------------------------
// InputDialog

InputDialog::InputDialog(const InputDialogOptions& o)
    : ModalDialog(WindowOptions(
          {&o.fg_color, &o.text_color, &o.button_fg_color, &o.button_hover_color,
           &o.button_text_color, &o.entry_fg_color, &o.entry_border_color, &o.entry_text_color},
          o.fg_color)) {
  TakeCommon(o.fg_color, o.text_color, o.title, o.font, o.text);
  TakeButtonColors(*this, o);
  _entry_fg_color = ResolveColor(o.entry_fg_color, "Entry", "fg_color");
  _entry_border_color = ResolveColor(o.entry_border_color, "Entry", "border_color");
  _entry_text_color = ResolveColor(o.entry_text_color, "Entry", "text_color");
  // The colours, texts and font above must be in place first, since _create_widgets reads them
  // when its timer fires.
  OpenWindow();
}

void InputDialog::_create_widgets() {
  // Equal weights let the two button columns share extra width evenly, and row 0 takes up extra
  // height. The label and the entry span both columns.
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid(
      {{"row", 0}, {"column", 0}, {"columnspan", 2}, {"padx", 20}, {"pady", 20}, {"sticky", "ew"}});
  _entry = ui::Entry(*this, {{"width", 230},
                             {"fg_color", _entry_fg_color},
                             {"border_color", _entry_border_color},
                             {"text_color", _entry_text_color},
                             {"font", _font}});
  _entry.grid({{"row", 1},
               {"column", 0},
               {"columnspan", 2},
               {"padx", 20},
               {"pady", Pad(0, 20)},
               {"sticky", "ew"}});
  PlaceOkCancel(*this);
  // The entry's timer dies with the entry if the dialog closes first.
  _entry.after(150, [entry = _entry]() mutable { entry.focus_set(); });
  // Bound to the entry, so Return answers while the entry has the focus.
  _entry.bind("<Return>", [this](const ui::Event&) { _ok_event(); });
  WidgetsReady();
}

void InputDialog::_ok_event() {
  // Until the 10 ms timer has made the entry there is nothing to read. An Ok that early closes the
  // dialog without an answer, while an entry left empty later answers with empty text.
  if (_entry.valid() && _entry.exists()) _user_input = _entry.get();
  Close();
}

// ---------------------------------------------------------------------------
// ConfirmDialog

ConfirmDialog::ConfirmDialog(const ConfirmDialogOptions& o)
    : ModalDialog(WindowOptions({&o.fg_color, &o.text_color, &o.button_fg_color,
                                 &o.button_hover_color, &o.button_text_color},
                                o.fg_color)) {
  TakeCommon(o.fg_color, o.text_color, o.title, o.font, o.text);
  TakeButtonColors(*this, o);
  // Set before OpenWindow, like the common fields, because the second label is made from it.
  _subtext = o.subtext;
  OpenWindow();
}

void ConfirmDialog::_create_widgets() {
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid({{"row", 0},
               {"column", 0},
               {"columnspan", 2},
               {"padx", 20},
               {"pady", Pad(20, 0)},
               {"sticky", "ew"}});
  // The first label has no padding below and this one has 5 above, so the two texts sit close
  // together as one message.
  _sublabel = ui::Label(*this, LabelOptions(_text_color, _subtext, _font));
  _sublabel.grid({{"row", 1},
                  {"column", 0},
                  {"columnspan", 2},
                  {"padx", 20},
                  {"pady", Pad(5, 20)},
                  {"sticky", "ew"}});
  PlaceOkCancel(*this);
  WidgetsReady();
}

// ---------------------------------------------------------------------------
// MessageDialog

MessageDialog::MessageDialog(const MessageDialogOptions& o)
    : ModalDialog(WindowOptions({&o.fg_color, &o.text_color}, o.fg_color)) {
  // There are no button colours to resolve: the Ok button below is made without colour options.
  TakeCommon(o.fg_color, o.text_color, o.title, o.font, o.text);
  OpenWindow();
}

void MessageDialog::_create_widgets() {
  grid_columnconfigure(0, {{"weight", 1}});
  grid_columnconfigure(1, {{"weight", 1}});
  grid_rowconfigure(0, {{"weight", 1}});
  _label = ui::Label(*this, LabelOptions(_text_color, _text, _font));
  _label.grid(
      {{"row", 0}, {"column", 0}, {"columnspan", 1}, {"padx", 20}, {"pady", 20}, {"sticky", "ew"}});
  // Calls the inherited _ok_event, so the answer is "ok".
  _ok_button = ui::Button(
      *this,
      {{"width", 100}, {"border_width", 0}, {"text", "Ok"}, {"font", _font}, {"command", [this] {
                                                                                _ok_event();
                                                                              }}});
  // Row 2 matches the other dialogs. Row 1 stays empty here and takes no height in the grid.
  _ok_button.grid({{"row", 2},
                   {"column", 0},
                   {"columnspan", 1},
                   {"padx", Pad(20, 10)},
                   {"pady", Pad(20, 20)},
                   {"sticky", "ew"}});
  WidgetsReady();
}

}  // namespace quenby::app_dialog
