#pragma once
// The application's own modal dialogs: InputDialog (one line of text),
// ConfirmDialog (Ok / Cancel) and MessageDialog (Ok).
//
// Each is a top-level window of the widget set, child of the main window,
// raised and kept above other windows, not resizable, holding the input
// grab of the application while it is open. The widgets appear 10 ms after
// construction; the window icon is set 1 ms and 201 ms after it, through the
// icon hook (SetDialogIconHook). The caller
// calls get_input() once, straight after the constructor: it runs a nested
// event loop (timers and redraws go on) until the window is gone, then
// returns the answer.
//
//   auto answer = app_dialog::InputDialog({.title = "Add Accesstoken",
//                                          .text = "Paste AccessToken here"})
//                     .get_input();
//
// Errors: a given colour the widget set refuses (not a colour text or a pair
// of two, or "transparent") throws ui::Error from the constructor, before any
// window is made. Tk errors in the constructor or get_input reach the caller;
// errors in timers and handlers are reported by the widget set and end only
// that handler. When the main window is closed while a dialog waits,
// get_input returns what was answered so far (none).
//
// Thread-safety: GUI thread only. A dialog object serves once and must not
// be moved; its timers and handlers die with its window, and dropping the
// object closes a window that is still open.
#include <functional>
#include <optional>
#include <string>

#include "core/storevalue.h"
#include "ui/widget.h"

namespace quenby::app_dialog {

// The title and text a dialog shows when the caller gives none.
inline constexpr const char* kPlaceholderText = "QuenbyApp";

// Colours: null takes the theme's value; otherwise a colour text or a
// (light, dark) pair (ui::Pair). Font: null for the theme's font, else a
// font description as the widget set takes it.
struct InputDialogOptions {
  Value fg_color = nullptr;            // window background
  Value text_color = nullptr;          // message text
  Value button_fg_color = nullptr;     // both buttons
  Value button_hover_color = nullptr;  // a button under the pointer
  Value button_text_color = nullptr;   // both buttons' text
  Value entry_fg_color = nullptr;      // entry background
  Value entry_border_color = nullptr;  // entry border
  Value entry_text_color = nullptr;    // entry text
  std::string title = kPlaceholderText;
  Value font = nullptr;
  std::string text = kPlaceholderText;
};

struct ConfirmDialogOptions {
  Value fg_color = nullptr;
  Value text_color = nullptr;  // both texts
  Value button_fg_color = nullptr;
  Value button_hover_color = nullptr;
  Value button_text_color = nullptr;
  std::string title = kPlaceholderText;
  Value font = nullptr;
  std::string text = kPlaceholderText;
  std::string subtext;
};

struct MessageDialogOptions {
  Value fg_color = nullptr;
  Value text_color = nullptr;
  std::string title = kPlaceholderText;
  Value font = nullptr;
  std::string text = kPlaceholderText;
};

// What the three dialogs share: the window (titled, on top, fixed size,
// holding the grab), the answer and its wait, the closing handlers, the
// icon, the message label and the Ok button. Not made on its own.
class ModalDialog : public ui::Toplevel {
 public:
  ~ModalDialog() override;
  ModalDialog(const ModalDialog&) = delete;
  ModalDialog& operator=(const ModalDialog&) = delete;

  // Waits until the window is destroyed; the answer, or none.
  std::optional<std::string> get_input();

  // Handlers, open for tests that drive the dialog as a user would. Ok
  // answers "ok" unless the dialog says otherwise; the others answer none.
  virtual void _ok_event();
  void _on_closing();
  void _cancel_event();

  // Resolved colours (theme values where none was given).
  Value _fg_color, _text_color;
  std::optional<std::string> _user_input;
  std::string _title, _text;
  Value _font;
  // Made by _create_widgets, 10 ms after construction.
  ui::Label _label;
  ui::Button _ok_button;

  // Run by the dialog's own timers (10 ms; 1 ms and 201 ms).
  virtual void _create_widgets() = 0;
  void setIcon();

 protected:
  // `windowOptions` were checked already: a refused colour must throw before
  // any window exists.
  explicit ModalDialog(const ui::Options& windowOptions);
  // Resolves the shared colours and keeps the texts and font.
  void TakeCommon(const Value& fg_color, const Value& text_color, const std::string& title,
                  const Value& font, const std::string& text);
  // The construction steps after the fields are set: title, on top, close
  // box, timers, fixed size, grab. Called last by each constructor.
  void OpenWindow();
  // Ends the dialog: releases the grab and destroys the window.
  void Close();
  // Last step of _create_widgets (the test hook below).
  void WidgetsReady();
};

// Asks for one line of text. Ok and the Return key in the entry answer the
// entry's text exactly as typed (maybe empty); Cancel and the close box
// answer none. The entry takes the keyboard focus 150 ms after the widgets
// appear.
class InputDialog : public ModalDialog {
 public:
  explicit InputDialog(const InputDialogOptions& options = {});

  void _ok_event() override;

  Value _button_fg_color, _button_hover_color, _button_text_color, _entry_fg_color,
      _entry_border_color, _entry_text_color;
  ui::Entry _entry;
  ui::Button _cancel_button;

  void _create_widgets() override;
};

// Asks to confirm: "ok" for Ok, none for Cancel and the close box. No key
// is bound and nothing takes the focus.
class ConfirmDialog : public ModalDialog {
 public:
  explicit ConfirmDialog(const ConfirmDialogOptions& options = {});

  Value _button_fg_color, _button_hover_color, _button_text_color;
  std::string _subtext;
  ui::Label _sublabel;
  ui::Button _cancel_button;

  void _create_widgets() override;
};

// Shows one text: "ok" for Ok, none for the close box. Its button keeps the
// theme's colours.
class MessageDialog : public ModalDialog {
 public:
  explicit MessageDialog(const MessageDialogOptions& options = {});

  void _create_widgets() override;
};

// Sets the window icon of a dialog; installed once at start-up by whoever
// knows the application's icon (nullptr removes it). Without one, dialogs
// get no icon of their own. Its errors end only that timer and are reported
// by the widget set. GUI thread.
using DialogIconHook = std::function<void(ui::Toplevel& dialog)>;
void SetDialogIconHook(DialogIconHook hook);

// Tests only: called with each dialog right after its widgets were made
// (nullptr removes the hook), so a test can answer it as a user would.
void SetDialogReadyHookForTesting(std::function<void(ui::Toplevel& dialog)> hook);

}  // namespace quenby::app_dialog
