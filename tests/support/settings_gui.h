#pragma once
// Fixture for tests that drive the settings pages and the modal dialogs as
// a user would: a private data folder for the store, the window icon from
// the source tree, the process's main window, and a guard that closes a
// dialog nobody arranged to answer (and fails the test), so a forgotten
// answer cannot hang the test. The guard goes by what happened, never by
// how long a dialog was open: under load an answered dialog can stay open
// for seconds. Header-only; GUI thread only.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "lib/app_dialog.h"
#include "main/gui_resource.h"
#include "support/temp_dir.h"
#include "ui/tcl.h"
#include "ui/test_support.h"
#include "ui/ui.h"

namespace quenby::testing {

class SettingsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    textfileio::SetAppPathForTesting(dir_.path());
    savemanager::ResetStoreForTesting();
    gui_resource::SetAppRootForTesting(QUENBY_SOURCE_DIR);
    gui_resource::gui_resource_init("linux");
    app_ = &ui::testing::App();
    ui::SetAppearanceMode("light");
    errors_before_ = ui::tcl::ReportedCallbackErrors();
    app_dialog::SetDialogReadyHookForTesting(Unanswered);
  }

  void TearDown() override { app_dialog::SetDialogReadyHookForTesting(nullptr); }

  // A dialog whose widgets appeared with no answer arranged: nobody will
  // close it, so the guard does (from the event loop), and the test fails.
  static void Unanswered(ui::Toplevel& dialog) {
    const std::string path = dialog.path();
    ADD_FAILURE() << "guard: dialog " << path << " opened with no answer arranged";
    dialog.after(0, [path] { ui::tcl::TryCall({"destroy", path}); });
  }

  // Runs `act` on the next dialog shortly after its widgets appear (from the
  // event loop, as a user's action would come).
  void AnswerNextDialog(std::function<void(ui::Toplevel&)> act) {
    app_dialog::SetDialogReadyHookForTesting([act](ui::Toplevel& dialog) {
      auto run = act;  // replacing the hook destroys this closure
      app_dialog::SetDialogReadyHookForTesting(Unanswered);
      dialog.after(30, [run, &dialog] { run(dialog); });
    });
  }

  // Paths of the top-level windows under the main window.
  static std::vector<std::string> OpenDialogs() {
    std::vector<std::string> out;
    std::string kids = ui::tcl::Call({"winfo", "children", "."});
    Tcl_Obj* list = Tcl_NewStringObj(kids.c_str(), -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** items = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &n, &items);
    for (int i = 0; i < n; ++i) {
      std::string p = Tcl_GetString(items[i]);
      if (ui::tcl::Call({"winfo", "class", p}) == "Toplevel") out.push_back(p);
    }
    Tcl_DecrRefCount(list);
    return out;
  }

  // Presses the window's close box (its WM_DELETE_WINDOW handler).
  static void PressCloseBox(const ui::Window& w) {
    std::string handler = ui::tcl::Call({"wm", "protocol", w.path(), "WM_DELETE_WINDOW"});
    ASSERT_FALSE(handler.empty());
    ui::tcl::Call({handler});
  }

  // The window that would get typed keys of `w`'s top level.
  static std::string FocusOf(const ui::Window& w) {
    return ui::tcl::Call({"focus", "-lastfor", w.path()});
  }

  int NewCallbackErrors() const { return ui::tcl::ReportedCallbackErrors() - errors_before_; }

  TempDir dir_;
  ui::MainWindow* app_ = nullptr;
  int errors_before_ = 0;
};

}  // namespace quenby::testing
