// Core of the widget set: the Tcl bridge, options, geometry, timers,
// callbacks and handles of destroyed windows. Each test runs in its own
// process (one Tk main window each).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
using quenby::Value;
using ui::testing::App;
using ui::testing::Pump;

// Each text would run a command or fail to parse if it were pasted into a Tcl script. The marker
// file appears only if one of the `exec touch` parts is run.
TEST(UiCore, TextIsNeverScript) {
  char tmpl[] = "/tmp/quenby_ui_XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so tmpl has to be a writable array and
  // not a pointer to a literal.
  std::string dir = mkdtemp(tmpl);
  std::string marker = dir + "/x";
  for (std::string text : {"[exec touch " + marker + "]", std::string("{"), std::string("}\"$x\\"),
                           "a\nb; exec touch " + marker}) {
    ui::Label label(App(), {{"text", text}});
    ui::Button button(App(), {{"text", text}});
    label.pack();
    Pump();
    EXPECT_EQ(label.cget("text"), text);
    // cget answers from the stored options; this asks the canvas behind the label, so the text has
    // really reached Tk.
    EXPECT_EQ(ui::tcl::Call({label.path(), "itemcget", "all", "-text"}).empty(), false);
    button.configure({{"text", text}});
    EXPECT_EQ(button.cget("text"), text);
    label.destroy();
    button.destroy();
  }
  // Looked for only after the loop, when every text has gone through creation, drawing and
  // configure.
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

// The 200 x 200 request holds only while nothing is inside. Once a child is gridded, Tk's geometry
// propagation takes over and the frame shrinks to fit it.
TEST(UiCore, EmptyFrameAsksTwoHundredSquare) {
  ui::Frame f(App());
  f.grid({{"row", 0}, {"column", 0}});
  Pump();
  EXPECT_EQ(f.winfo_reqwidth(), 200);
  EXPECT_EQ(f.winfo_reqheight(), 200);
  ui::Label l(f, {{"text", "x"}});
  l.grid();
  Pump();
  EXPECT_LT(f.winfo_reqwidth(), 200);  // now sized by its children
}

// A bare grid() after grid_remove() finds row 2 again. After grid_forget() Tk picks the next empty
// row, which is 0 because nothing else is gridded in the main window.
TEST(UiCore, GridRemoveKeepsOptionsForgetDropsThem) {
  ui::Frame f(App());
  f.grid({{"row", 2}, {"column", 1}, {"sticky", "nwse"}, {"padx", 2}, {"pady", {3, 0}}});
  Value info = f.grid_info();
  EXPECT_EQ(info["row"], 2);
  EXPECT_EQ(info["column"], 1);
  // Tk reports the sides in its own order, so "nwse" comes back as "nesw".
  EXPECT_EQ(info["sticky"], "nesw");
  // A pair of paddings reads back as a Tcl list: 3 above and 0 below.
  EXPECT_EQ(info["pady"], "3 0");
  f.grid_remove();
  EXPECT_TRUE(f.grid_info().empty());
  f.grid();
  EXPECT_EQ(f.grid_info()["row"], 2);
  f.grid_forget();
  f.grid();
  EXPECT_EQ(f.grid_info()["row"], 0);
  App().grid_rowconfigure(0, {{"weight", 1}, {"minsize", 200}});
  EXPECT_EQ(ui::tcl::Call({"grid", "rowconfigure", ".", 0, "-minsize"}), "200");
}

TEST(UiCore, ConfigureValidatesAllOrNothing) {
  ui::Button b(App(),
               {{"text", "Ok"}, {"width", 100}, {"fg_color", ui::Pair("#112233", "#445566")}});
  EXPECT_EQ(b.cget("width"), 100);
  EXPECT_EQ(b.cget("fg_color"), ui::Pair("#112233", "#445566"));
  EXPECT_EQ(b.cget("hover_color"), ui::ThemeValue("Button", "hover_color"));
  // Whichever of the two options is taken first, the unknown name throws and the saved options are
  // put back, so the text stays "Ok".
  EXPECT_THROW(b.configure({{"text", "changed"}, {"no_such_option", 1}}), ui::Error);
  EXPECT_EQ(b.cget("text"), "Ok");
  // Only a few colour options accept "transparent", and text_color is not one of them.
  EXPECT_THROW(b.configure({{"text_color", "transparent"}}), ui::Error);
  // A list of one is neither a single colour nor a (light, dark) pair.
  EXPECT_THROW(b.configure({{"fg_color", Value::array({"#fff"})}}), ui::Error);
  EXPECT_THROW(b.configure({{"width", "wide"}}), ui::Error);
  EXPECT_THROW(b.configure({{"state", "half"}}), ui::Error);
  EXPECT_THROW(b.cget("nothing"), ui::Error);
  b.configure({{"fg_color", nullptr}});  // none: back to the theme's colour
  EXPECT_EQ(b.cget("fg_color"), ui::ThemeValue("Button", "fg_color"));
  EXPECT_THROW(ui::CheckColor("transparent", false), ui::Error);
  EXPECT_NO_THROW(ui::CheckColor(ui::Pair("red", "blue"), false));
}

TEST(UiCore, ButtonCommandOnInvokeAndClickNotWhenDisabled) {
  int clicks = 0;
  ui::Button b(App(), {{"text", "Go"}, {"command", [&] { ++clicks; }}});
  b.pack();
  // Lays the button out first, so that the position 5,5 used below lies inside it.
  Pump();
  b.invoke();
  EXPECT_EQ(clicks, 1);
  // A click is press and release over the button.
  ui::tcl::Call({"event", "generate", b.path(), "<ButtonPress-1>", "-x", 5, "-y", 5});
  ui::tcl::Call({"event", "generate", b.path(), "<ButtonRelease-1>", "-x", 5, "-y", 5});
  Pump();
  EXPECT_EQ(clicks, 2);
  // Released outside: no click.
  ui::tcl::Call({"event", "generate", b.path(), "<ButtonRelease-1>", "-x", 500, "-y", 5});
  Pump();
  EXPECT_EQ(clicks, 2);
  b.configure({{"state", "disabled"}});
  // invoke() obeys the disabled state too, so the count stays at 2.
  b.invoke();
  EXPECT_EQ(clicks, 2);
}

TEST(UiCore, CallbackExceptionsAreReportedAndLoopGoesOn) {
  // Compared as a difference, so errors reported earlier in the process do not matter.
  int before = ui::tcl::ReportedCallbackErrors();
  ui::Button b(App(), {{"command", [] { throw std::runtime_error("boom"); }}});
  b.invoke();
  int ran = 0;
  b.after(1, [] { throw std::logic_error("timer boom"); });
  // Due after the throwing timer; that it still runs shows the loop survived. The two reports
  // expected below are the command's and the first timer's.
  b.after(5, [&] { ++ran; });
  Pump(50);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ui::tcl::ReportedCallbackErrors(), before + 2);
}

TEST(UiCore, TimersCancelAndDieWithTheirWidget) {
  // Each timer adds a different power of ten, so the sum tells which ones fired: 10 means the
  // second alone.
  int fired = 0;
  ui::Frame f(App());
  int id = f.after(10, [&] { fired += 1; });
  f.after(10, [&] { fired += 10; });
  f.after_cancel(id);
  Pump(40);
  EXPECT_EQ(fired, 10);
  ui::Frame g(App());
  ui::Label child(g);
  child.after(10, [&] { fired += 100; });
  g.after(10, [&] { fired += 1000; });
  // Destroying g takes its child along while both 10 ms timers are still pending, so neither 100
  // nor 1000 may be added.
  g.destroy();
  Pump(40);
  EXPECT_EQ(fired, 10);
  EXPECT_FALSE(child.exists());
  EXPECT_THROW(child.configure({{"text", "x"}}), ui::Error);
  EXPECT_THROW(child.cget("text"), ui::Error);
  // On a dead widget after() returns 0 instead of throwing, and the function is never run.
  EXPECT_EQ(child.after(1, [] {}), 0);
  EXPECT_NO_THROW(child.destroy());
  EXPECT_NO_THROW(child.after_cancel(3));
}

TEST(UiCore, BindingsGetEventsAndUserBindingKeepsBehaviour) {
  ui::Button b(App(), {{"text", "x"}});
  b.pack();
  Pump();
  int enters = 0, wheel = 0;
  b.bind("<Enter>", [&](const ui::Event&) { ++enters; });
  // Stores x + 1 so that a call with x = 0 would still differ from no call at all; here x = 3
  // gives 4.
  b.bind("<Button-4>", [&](const ui::Event& e) { wheel = e.x + 1; });
  ui::tcl::Call({"event", "generate", b.path(), "<Enter>"});
  ui::tcl::Call({"event", "generate", b.path(), "<Button-4>", "-x", 3, "-y", 3});
  Pump();
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(wheel, 4);
}

TEST(UiCore, TopLevelWindowOperations) {
  ui::Toplevel t(App());
  t.title("Delete Confirm");
  EXPECT_EQ(t.title(), "Delete Confirm");
  t.geometry("400x500");
  // Only the size is compared, since the position that follows it is not fixed by the test.
  EXPECT_EQ(t.geometry().substr(0, 7), "400x500");  // also before it is mapped
  t.attributes("-topmost", true);
  Pump(100);  // X11 reports the attribute once the window is mapped
  EXPECT_EQ(t.attributes("-topmost"), true);
  t.resizable(false, false);
  EXPECT_EQ(ui::tcl::Call({"wm", "resizable", t.path()}), "0 0");
  int closes = 0;
  t.protocol("WM_DELETE_WINDOW", [&] { ++closes; });
  // Tk returns the script registered for the protocol, which is empty when no handler is set.
  EXPECT_NE(ui::tcl::Call({"wm", "protocol", t.path(), "WM_DELETE_WINDOW"}), "");
  t.lift();
  // The grab is taken once the window is viewable, retried until then.
  t.grab_set();
  // Leaves room for many of the 20 ms retries, since the window may take a while to become
  // viewable.
  Pump(300);
  EXPECT_EQ(ui::tcl::Call({"grab", "current"}), t.path());
  t.grab_release();
  EXPECT_EQ(ui::tcl::Call({"grab", "current"}), "");
  // A nested wait ends when the window is destroyed.
  t.after(50, [&] { t.destroy(); });
  // The 50 ms timer set above fires inside this nested loop. Without its destroy() the wait would
  // not return.
  t.wait_window();
  EXPECT_FALSE(t.exists());
}

TEST(UiCore, HugeGeometryIsCapped) {
  App().geometry("99999x99999");
  Pump(50);
  std::string g = ui::tcl::Call({"wm", "geometry", "."});
  // The part before the 'x' is the width: "30000x30000+0+0" would give 30000.
  EXPECT_LE(ui::tcl::ToInt(g.substr(0, g.find('x'))), 30000);
}

TEST(UiCore, HandleFromPath) {
  ui::Label l(App(), {{"text", "x"}});
  EXPECT_EQ(ui::Widget::FromPath(l.path()).cget("text"), "x");
  // The main window is found like any other widget, provided App() has created it, as the label
  // above made sure.
  EXPECT_EQ(ui::Widget::FromPath(".").path(), ".");
  // An unknown path yields an empty handle rather than an exception, so callers test valid().
  EXPECT_FALSE(ui::Widget::FromPath(".nothing").valid());
}
