// The modal dialogs driven as a user would: buttons, typing, Return, the
// close box; under Xvfb, with a guard timer against a dialog that never ends.
#include "lib/app_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/settings_gui.h"

// Options are written with designated initializers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "ui/theme.h"

namespace quenby::app_dialog {
namespace {

using quenby::testing::SettingsGuiTest;
namespace ui = quenby::ui;

// Adds nothing to its base; it gives these tests their own suite name, and app_ comes from
// SettingsGuiTest.
class DialogTest : public SettingsGuiTest {};

// How the user ends an input dialog, and what get_input answers.
struct InputCase {
  // Printed with a failed expectation, since all cases share one loop body.
  const char* name;
  std::function<void(InputDialog&)> act;
  // An empty string is an answer, while nullopt means the dialog was dismissed, so the two must
  // not be merged.
  std::optional<std::string> want;
};

TEST_F(DialogTest, InputDialogAnswers) {
  const InputCase cases[] = {
      {"ok with text",
       [](InputDialog& d) {
         // The blanks on both sides are expected back: get_input must not trim what was typed.
         d._entry.insert("end", "  abc  ");
         d._ok_button.invoke();
       },
       "  abc  "},
      {"ok with empty entry", [](InputDialog& d) { d._ok_button.invoke(); }, ""},
      {"cancel after typing",
       [](InputDialog& d) {
         // Text is already in the entry here, so the nullopt shows that cancelling discards it.
         d._entry.insert("end", "abc");
         d._cancel_button.invoke();
       },
       std::nullopt},
      {"close box", [](InputDialog& d) { PressCloseBox(d); }, std::nullopt},
      {"unicode text",
       [](InputDialog& d) {
         // One three-byte UTF-8 character, then Tcl command brackets and an unbalanced brace. Text
         // spliced into a Tcl script would be evaluated or break the parse, so getting it back
         // byte for byte shows it was passed as plain data.
         d._entry.insert("end", "\xE3\x81\x82[exec ls]{");
         d._ok_button.invoke();
       },
       "\xE3\x81\x82[exec ls]{"},
  };
  for (const auto& c : cases) {
    // Installed before the dialog is built, because get_input blocks this thread until something
    // ends the dialog. Capturing c by reference is fine: get_input returns within the same
    // iteration. The cast relies on the next dialog being an InputDialog.
    AnswerNextDialog([&c](ui::Toplevel& t) { c.act(static_cast<InputDialog&>(t)); });
    InputDialog dialog({.title = "Add Accesstoken", .text = "Paste AccessToken here"});
    EXPECT_EQ(dialog.get_input(), c.want) << c.name;
    // The C++ object is still alive here; it is the window that must be gone once get_input has
    // returned.
    EXPECT_FALSE(dialog.exists()) << c.name;
  }
  EXPECT_TRUE(OpenDialogs().empty());
}

TEST_F(DialogTest, ReturnKeyInFocusedEntryActsAsOk) {
  AnswerNextDialog([](ui::Toplevel& t) {
    auto& d = static_cast<InputDialog&>(t);
    // Typing goes where the focus is once about 160 ms have passed.
    d.after(200, [&d] {
      // Asked of Tk rather than assumed: the focus must lie on the inner Entry widget, not on the
      // toplevel itself.
      const std::string focus = FocusOf(d);
      EXPECT_NE(focus, d.path());
      EXPECT_EQ(ui::tcl::Call({"winfo", "class", focus}), "Entry");
      d._entry.insert("end", " tok ");
      // No window manager under Xvfb hands the application the focus.
      ui::tcl::Call({"focus", "-force", focus});
      // Tk sends key events to the window that has the focus, so this one reaches the entry only
      // after the forced focus above.
      ui::tcl::Call({"event", "generate", focus, "<KeyPress-Return>", "-keysym", "Return"});
    });
  });
  InputDialog dialog({.title = "t", .text = "x"});
  EXPECT_EQ(dialog.get_input(), " tok ");
}

TEST_F(DialogTest, WindowIsModalTopmostFixedAndTitled) {
  AnswerNextDialog([](ui::Toplevel& t) {
    auto& d = static_cast<InputDialog&>(t);
    d.after(100, [&d] {
      EXPECT_EQ(ui::tcl::Call({"grab", "current"}), d.path());
      // "-topmost" reads back only what a window manager confirmed: none
      // runs under Xvfb, so it is not checked here.
      EXPECT_EQ(ui::tcl::Call({"wm", "resizable", d.path()}), "0 0");
      EXPECT_EQ(ui::tcl::Call({"wm", "title", d.path()}), "Add Accesstoken");
      EXPECT_EQ(d._label.cget("text"), "Paste AccessToken here");
      // Nested in the first timer, so the dialog is cancelled about 350 ms after it was answered
      // (100 + 250).
      EXPECT_EQ(d._label.cget("wraplength"), 300);
      // Past both icon timers (1 ms and 201 ms): the icon was set cleanly.
      d.after(250, [&d] { d._cancel_button.invoke(); });
    });
  });
  InputDialog dialog({.title = "Add Accesstoken", .text = "Paste AccessToken here"});
  EXPECT_EQ(dialog.get_input(), std::nullopt);
  // A grab left behind would keep the rest of the application from receiving input.
  EXPECT_EQ(ui::tcl::Call({"grab", "current"}), "");
  EXPECT_EQ(NewCallbackErrors(), 0);
}

TEST_F(DialogTest, ColoursDefaultToThemeAndStandAlone) {
  InputDialog plain;
  EXPECT_EQ(plain._text_color, ui::ThemeValue("Label", "text_color"));
  EXPECT_EQ(plain._button_fg_color, ui::ThemeValue("Button", "fg_color"));
  EXPECT_EQ(plain._entry_border_color, ui::ThemeValue("Entry", "border_color"));
  // get_input is never called in this test, so each dialog is ended directly through its handler.
  plain._cancel_event();

  // Setting one colour must not disturb the others: those not named still come from the theme.
  InputDialog red({.text_color = "#ff0000"});
  EXPECT_EQ(red._text_color, "#ff0000");
  EXPECT_EQ(red._fg_color, ui::ThemeValue("Toplevel", "fg_color"));
  EXPECT_EQ(red._entry_text_color, ui::ThemeValue("Entry", "text_color"));
  red._on_closing();

  ConfirmDialog confirm({.text_color = ui::Pair("#111111", "#eeeeee")});
  EXPECT_EQ(confirm._text_color, ui::Pair("#111111", "#eeeeee"));
  EXPECT_EQ(confirm._button_text_color, ui::ThemeValue("Button", "text_color"));
  confirm._cancel_event();
}

// Covers a colour name, an array of three and a number. A constructor that throws never has its
// own class's destructor run, so the last check makes sure that no half-built window stays open.
TEST_F(DialogTest, RefusedColourThrowsAndLeavesNoWindow) {
  EXPECT_THROW(InputDialog({.entry_fg_color = "transparent"}), ui::Error);
  EXPECT_THROW(ConfirmDialog({.button_fg_color = Value::array({"a", "b", "c"})}), ui::Error);
  EXPECT_THROW(MessageDialog({.fg_color = 5}), ui::Error);
  EXPECT_TRUE(OpenDialogs().empty());
}

TEST_F(DialogTest, ConfirmDialogAnswers) {
  struct Case {
    const char* name;
    std::function<void(ConfirmDialog&)> act;
    std::optional<std::string> want;
  } cases[] = {
      {"ok", [](ConfirmDialog& d) { d._ok_button.invoke(); }, "ok"},
      {"cancel", [](ConfirmDialog& d) { d._cancel_button.invoke(); }, std::nullopt},
      {"close box", [](ConfirmDialog& d) { PressCloseBox(d); }, std::nullopt},
  };
  for (const auto& c : cases) {
    AnswerNextDialog([&c](ui::Toplevel& t) {
      auto& d = static_cast<ConfirmDialog&>(t);
      // Checked in every case before act runs, while the label still exists.
      EXPECT_EQ(d._sublabel.cget("text"), "Token: abc");
      c.act(d);
    });
    ConfirmDialog dialog({.title = "Delete Confirm",
                          .text = "Are you sure you want to delete this access token?",
                          .subtext = "Token: abc"});
    EXPECT_EQ(dialog.get_input(), c.want) << c.name;
  }
}

TEST_F(DialogTest, ConfirmAndMessageIgnoreReturnAndEscape) {
  AnswerNextDialog([](ui::Toplevel& t) {
    for (const char* key : {"Return", "Escape"}) {
      ui::tcl::Call({"event", "generate", t.path(), "<KeyPress-" + std::string(key) + ">"});
    }
    ui::testing::Pump(20);
    // Must come before _ok_event: a Return that wrongly confirmed would also yield "ok", so the
    // answer alone could not reveal it.
    EXPECT_TRUE(t.exists());
    static_cast<ConfirmDialog&>(t)._ok_event();
  });
  ConfirmDialog confirm({.title = "c"});
  EXPECT_EQ(confirm.get_input(), "ok");
}

TEST_F(DialogTest, MessageDialogAnswers) {
  AnswerNextDialog([](ui::Toplevel& t) { static_cast<MessageDialog&>(t)._ok_button.invoke(); });
  MessageDialog ok({.title = "m", .text = "hello"});
  EXPECT_EQ(ok.get_input(), "ok");

  AnswerNextDialog([](ui::Toplevel& t) { PressCloseBox(static_cast<MessageDialog&>(t)); });
  MessageDialog closed({.title = "m", .text = "hello"});
  EXPECT_EQ(closed.get_input(), std::nullopt);
}

TEST_F(DialogTest, ClosedBeforeItsTimersFireLeavesNoError) {
  ConfirmDialog quick({.title = "q"});
  quick._cancel_event();  // before the 1, 10 and 201 ms timers
  // The dialog has already ended, so get_input must return at once instead of waiting for an event
  // that will not come.
  EXPECT_EQ(quick.get_input(), std::nullopt);
  // 300 ms outlasts the last timer at 201 ms, so one that still ran against the destroyed window
  // would show up in the error count.
  ui::testing::Pump(300);
  EXPECT_EQ(NewCallbackErrors(), 0);
}

TEST_F(DialogTest, ClosingMainWindowWhileWaitingReturnsNone) {
  // Tk destroys child windows along with their parent, so the dialog vanishes without any of its
  // own handlers being chosen by the user.
  AnswerNextDialog([this](ui::Toplevel&) { app_->destroy(); });
  InputDialog dialog({.title = "t"});
  EXPECT_EQ(dialog.get_input(), std::nullopt);
  EXPECT_FALSE(dialog.exists());
}

// The icon comes only from the installed hook, once per icon timer, for
// each kind of dialog; without a hook the dialog runs without one.
TEST_F(DialogTest, IconHookIsAppliedToEachDialogTwice) {
  std::vector<std::string> iconed;
  SetDialogIconHook([&iconed](ui::Toplevel& d) { iconed.push_back(d.path()); });
  // Factories rather than finished dialogs, since each must be built after its answer is
  // installed.
  const std::function<std::unique_ptr<ModalDialog>()> makers[] = {
      [] { return std::make_unique<InputDialog>(InputDialogOptions{.title = "i"}); },
      [] { return std::make_unique<ConfirmDialog>(ConfirmDialogOptions{.title = "c"}); },
      [] { return std::make_unique<MessageDialog>(MessageDialogOptions{.title = "m"}); },
  };
  for (const auto& make : makers) {
    iconed.clear();
    // Past both icon timers (1 ms and 201 ms).
    AnswerNextDialog([](ui::Toplevel& t) {
      t.after(250, [&t] { static_cast<ModalDialog&>(t)._cancel_event(); });
    });
    std::unique_ptr<ModalDialog> dialog = make();
    // Taken before get_input, while the window still exists.
    const std::string path = dialog->path();
    EXPECT_EQ(dialog->get_input(), std::nullopt) << path;
    // One entry per icon timer, both naming this dialog.
    EXPECT_EQ(iconed, (std::vector<std::string>{path, path}));
  }

  // The hook holds a reference to the local iconed, so it must be removed before this test
  // returns.
  SetDialogIconHook(nullptr);
  iconed.clear();
  AnswerNextDialog(
      [](ui::Toplevel& t) { t.after(250, [&t] { static_cast<MessageDialog&>(t)._ok_event(); }); });
  MessageDialog plain({.title = "m"});
  EXPECT_EQ(plain.get_input(), "ok");
  EXPECT_TRUE(iconed.empty());
  EXPECT_EQ(NewCallbackErrors(), 0);
}

}  // namespace
}  // namespace quenby::app_dialog
