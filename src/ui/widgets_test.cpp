// The widget kinds: entry, segmented button, radio buttons with a string
// variable, scrollable frame; appearance modes and the size guard.
#include <gtest/gtest.h>
#include <tk.h>
#include <X11/Xlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
using quenby::Value;
using ui::testing::App;
using ui::testing::Pump;

namespace {
// Coordinates are relative to the widget's own window. The press and the release are both
// generated before Pump() lets queued work run, so callers can check the results straight away.
void Click(const ui::Widget& w, int x, int y) {
  ui::tcl::Call({"event", "generate", w.path(), "<ButtonPress-1>", "-x", x, "-y", y});
  ui::tcl::Call({"event", "generate", w.path(), "<ButtonRelease-1>", "-x", x, "-y", y});
  Pump();
}
// The entry's path() names the surrounding widget; the Tk entry that holds the text, the selection
// and the keyboard focus is its child ".e".
std::string InnerEntry(const ui::Entry& e) { return e.path() + ".e"; }
}  // namespace

TEST(UiEntry, EditReturnFocusAndPasteReplacingTheSelection) {
  ui::Entry e(App(), {{"width", 230}});
  e.pack();
  Pump(50);
  e.insert(0, "hello world");
  EXPECT_EQ(e.get(), "hello world");
  // The end index is exclusive: 0 to 6 removes "hello " and leaves "world". Without an end, one
  // character goes.
  e.delete_(0, 6);
  EXPECT_EQ(e.get(), "world");
  e.delete_(0);
  EXPECT_EQ(e.get(), "orld");
  // The open brace and the brackets would upset a Tcl script, so this shows that text arrives as a
  // plain word and is not evaluated.
  e.insert("end", " [exec x] {");
  EXPECT_EQ(e.get(), "orld [exec x] {");
  e.focus_set();
  Pump();
  // The -lastfor form names the window that gets the focus when its toplevel has it, so the answer
  // does not depend on the desktop having focused the test window.
  EXPECT_EQ(ui::tcl::Call({"focus", "-lastfor", "."}), InnerEntry(e));
  int returns = 0;
  e.bind("<Return>", [&](const ui::Event&) { ++returns; });
  e.focus_force();  // key events go to the focus window
  Pump();
  ui::tcl::Call({"event", "generate", InnerEntry(e), "<Return>"});
  Pump();
  EXPECT_EQ(returns, 1);
  // Paste replaces the selected text.
  e.delete_(0, "end");
  e.insert(0, "abcdef");
  ui::tcl::Call({"clipboard", "clear"});
  ui::tcl::Call({"clipboard", "append", "XY"});
  // The range 1 to 3 selects "bc" in "abcdef", so pasting "XY" must give "aXYdef" and not insert
  // beside the selection.
  ui::tcl::Call({InnerEntry(e), "selection", "range", 1, 3});
  ui::tcl::Call({InnerEntry(e), "icursor", 3});
  ui::tcl::Call({"event", "generate", InnerEntry(e), "<<Paste>>"});
  Pump();
  EXPECT_EQ(e.get(), "aXYdef");
  EXPECT_EQ(e.cget("width"), 230);
}

TEST(UiSegmentedButton, SetIsSilentClicksRunTheCommandOnce) {
  std::vector<std::string> calls;
  ui::SegmentedButton s(App(), {{"values", Value::array()},
                                {"command", [&](const std::string& v) { calls.push_back(v); }}});
  // The button starts with no values and gets them later, so set() has to work on tabs that
  // arrived through configure().
  s.configure({{"values", Value::array({"alpha", "beta"})}});
  s.set("alpha");
  s.pack();
  Pump(50);
  EXPECT_EQ(s.get(), "alpha");
  EXPECT_TRUE(calls.empty());
  int w = s.winfo_width();
  // Five pixels from the right edge lies in the last tab and five from the left in the first,
  // whatever width the font gives them.
  Click(s, w - 5, 10);  // the second tab
  EXPECT_EQ(calls, std::vector<std::string>{"beta"});
  EXPECT_EQ(s.get(), "beta");
  Click(s, w - 5, 10);  // again: nothing
  EXPECT_EQ(calls.size(), 1u);
  Click(s, 5, 10);
  EXPECT_EQ(calls.back(), "alpha");
  s.configure({{"values", Value::array({"gamma"})}});
  EXPECT_EQ(s.get(), "");  // the chosen value is gone
  // A bare string is refused even though it could be read as a single value; the option takes an
  // array.
  EXPECT_THROW(s.configure({{"values", "gamma"}}), ui::Error);
}

// The command reads the variable rather than a captured value, so seeing "dark" proves that the
// variable is set before the command runs.
TEST(UiRadioButton, SharedVariableSelectsOneAndCommandSeesTheValue) {
  ui::StringVar var("system");
  std::vector<std::string> seen;
  std::vector<ui::RadioButton> radios;
  for (const char* v : {"system", "light", "dark"})
    radios.emplace_back(App(), ui::Options{{"text", v},
                                           {"variable", var},
                                           {"value", v},
                                           {"command", [&] { seen.push_back(var.get()); }}});
  for (auto& r : radios) r.pack();
  Pump(50);
  Click(radios[2], 5, 10);
  EXPECT_EQ(var.get(), "dark");
  EXPECT_EQ(seen, std::vector<std::string>{"dark"});
  radios[1].select();  // no command
  EXPECT_EQ(var.get(), "light");
  EXPECT_EQ(seen.size(), 1u);
  radios[0].deselect();  // not selected: no change
  EXPECT_EQ(var.get(), "light");
  radios[1].deselect();
  EXPECT_EQ(var.get(), "");
  // Set from another thread while the loop runs.
  std::atomic<bool> done{false};
  // Setting the variable off the GUI thread needs that thread to serve the call. The main thread
  // therefore pumps until done is set and joins only then; joining first could leave both threads
  // waiting on each other.
  std::thread th([&] {
    var.set("unknown");
    done = true;
  });
  while (!done) Pump(1);
  th.join();
  EXPECT_EQ(var.get(), "unknown");
}

// The handle stands for two windows: geometry calls such as grid() act on the outer box, while
// sf.path() is the content that holds the rows.
TEST(UiScrollableFrame, PlacesTheBoxScrollsTheContentAndCapsItsHeight) {
  ui::ScrollableFrame sf(App(), {{"height", 150}});
  sf.grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}});
  App().grid_columnconfigure(0, {{"weight", 1}});
  EXPECT_EQ(sf.grid_info()["row"], 0);  // the box is gridded
  sf.grid_columnconfigure(0, {{"weight", 1}});
  std::vector<ui::Label> rows;
  for (int i = 0; i < 30; ++i) {
    rows.emplace_back(sf, ui::Options{{"text", "row " + std::to_string(i)}});
    rows.back().grid({{"row", i}, {"column", 0}, {"sticky", "ew"}});
  }
  Pump(100);
  // The content is as wide as the view.
  std::string view = ui::tcl::Call({"winfo", "parent", sf.path()});
  EXPECT_EQ(ui::tcl::Call({"winfo", "width", sf.path()}), ui::tcl::Call({"winfo", "width", view}));
  auto [top, bottom] = sf.yview();
  EXPECT_EQ(top, 0.0);
  // Thirty rows do not fit into a height of 150, so the visible part must end before 1.0. The
  // scroll checks below depend on this overflow.
  EXPECT_LT(bottom, 1.0);
  // The wheel (button 5 on X11) over a child scrolls down, button 4 up.
  ui::tcl::Call({"event", "generate", rows[0].path(), "<Button-5>"});
  Pump();
  EXPECT_GT(sf.yview().first, 0.0);
  ui::tcl::Call({"event", "generate", rows[0].path(), "<Button-4>"});
  Pump();
  EXPECT_EQ(sf.yview().first, 0.0);
  sf.yview_moveto(1.0);
  // Asking for a top of 1.0 stops where the last part of the content fills the view, so it is the
  // bottom fraction that reaches 1.0.
  EXPECT_DOUBLE_EQ(sf.yview().second, 1.0);
  // Content far taller than X can hold is cut, not passed on.
  ui::Frame tall(sf, {{"height", 100000}});
  tall.grid({{"row", 100}, {"column", 0}});
  Pump(50);
  EXPECT_LE(ui::tcl::ToInt(ui::tcl::Call({"winfo", "height", sf.path()})), 30000);
  // Options of the box go through the handle.
  sf.configure({{"fg_color", "transparent"}});
  EXPECT_EQ(sf.cget("fg_color"), "transparent");
}

TEST(UiAppearance, ModesCaseUnknownAndSystem) {
  // A fake provider keeps the result independent of the desktop's real setting. The next check
  // expects "system" before this test has set a mode, so it holds only while nothing earlier in
  // the process has chosen another one.
  ui::SetSystemDarkProviderForTesting([] { return true; });
  EXPECT_EQ(ui::GetAppearanceSetting(), "system");
  EXPECT_EQ(ui::GetAppearanceMode(), "Dark");
  EXPECT_TRUE(ui::SetAppearanceMode("LIGHT"));
  EXPECT_EQ(ui::GetAppearanceMode(), "Light");
  // An unknown name returns false and leaves the mode as it was, unlike an unknown colour theme,
  // which throws.
  EXPECT_FALSE(ui::SetAppearanceMode("sepia"));
  EXPECT_EQ(ui::GetAppearanceMode(), "Light");
  EXPECT_TRUE(ui::SetAppearanceMode("System"));
  EXPECT_EQ(ui::GetAppearanceMode(), "Dark");
  ui::SetSystemDarkProviderForTesting([] { return false; });
  // The mode is set again after the provider changes so that the system's answer is read anew.
  ui::SetAppearanceMode("system");
  EXPECT_EQ(ui::GetAppearanceMode(), "Light");
  EXPECT_NO_THROW(ui::SetDefaultColorTheme("blue"));
  EXPECT_THROW(ui::SetDefaultColorTheme("green"), ui::Error);
}

TEST(UiAppearance, SwitchRecoloursEveryWidgetIncludingOnesMadeOnOtherThreads) {
  ui::SetAppearanceMode("light");
  ui::Frame plugin(App(), {{"fg_color", "transparent"}});
  plugin.pack();
  std::unique_ptr<ui::Label> fromThread;
  std::atomic<bool> done{false};
  // The label is built and packed on a second thread while the main thread pumps to serve those
  // calls; the join comes after done, when no more calls are waiting.
  std::thread th([&] {
    fromThread = std::make_unique<ui::Label>(plugin, ui::Options{{"text", "plugin"}});
    fromThread->pack();
    done = true;
  });
  while (!done) Pump(1);
  th.join();
  Pump();
  auto fill = [&] { return ui::tcl::Call({fromThread->path(), "itemcget", "1", "-fill"}); };
  // Theme colours are pairs, with the light value at index 0 and the dark one at index 1.
  Value pair = ui::ThemeValue("Label", "text_color");
  EXPECT_EQ(fill(), pair[0]);
  EXPECT_EQ(ui::tcl::Call({".", "cget", "-background"}),
            ui::ThemeValue("MainWindow", "fg_color")[0]);
  ui::SetAppearanceMode("dark");
  // There is no Pump() after the switch, so the recolouring must be finished when
  // SetAppearanceMode returns.
  EXPECT_EQ(fill(), pair[1]);
  EXPECT_EQ(ui::tcl::Call({".", "cget", "-background"}),
            ui::ThemeValue("MainWindow", "fg_color")[1]);
  EXPECT_EQ(ui::tcl::Call({fromThread->path(), "cget", "-background"}),
            ui::ThemeValue("MainWindow", "fg_color")[1]);  // transparent all the way up
}

TEST(UiGuard, NoTextMakesAWindowTooLargeForX) {
  // Even at one pixel per character this line would be 300000 pixels wide, ten times the limit
  // checked below. The 5000 lines pass 30000 pixels in height once a line is taller than 6 pixels.
  std::string longLine(300000, 'W');
  std::string manyLines;
  for (int i = 0; i < 5000; ++i) manyLines += "line\n";
  ui::Toplevel t1(App()), t2(App()), t3(App());
  ui::Label wide(t1, {{"text", longLine}});
  ui::Label high(t2, {{"text", manyLines}});
  ui::Button button(t3, {{"text", longLine}});
  wide.pack();
  high.pack();
  button.pack();
  Pump(100);
  for (const ui::Widget* w : std::initializer_list<const ui::Widget*>{&wide, &high, &button}) {
    EXPECT_LE(w->winfo_reqwidth(), 30000);
    EXPECT_LE(w->winfo_reqheight(), 30000);
    EXPECT_TRUE(w->winfo_ismapped());
  }
  EXPECT_EQ(ui::tcl::ReportedXErrors(), 0);
}

TEST(UiGuard, XErrorsAreReportedNotFatal) {
  App();
  Display* d = Tk_Display(Tk_MainWindow(ui::tcl::Interp()));
  XFreePixmap(d, 0x7ffffff0);  // no such pixmap: BadPixmap
  // Xlib buffers requests, so XSync makes the server answer now and the error arrives inside this
  // test. Xlib's default handler would end the process, so merely reaching the expectation is part
  // of the proof.
  XSync(d, False);
  Pump();
  EXPECT_GE(ui::tcl::ReportedXErrors(), 1);
}

TEST(UiScaling, WidgetScalingGrowsSizesAndFontsWindowScalingGeometry) {
  ui::Button b(App(), {{"text", "x"}});
  b.pack();
  Pump();
  EXPECT_EQ(b.winfo_reqwidth(), 140);
  EXPECT_EQ(b.winfo_reqheight(), 28);
  // At 1.5 the button's 140 by 28 becomes 210 by 42, and a font of 20 becomes 30. Tk reads a
  // negative font size as pixels, hence "-30".
  ui::SetWidgetScaling(1.5);
  Pump();
  EXPECT_EQ(b.winfo_reqwidth(), 210);
  EXPECT_EQ(b.winfo_reqheight(), 42);
  std::string font = ui::FontName(Value::array({"Meiryo", 20}));
  EXPECT_EQ(ui::tcl::Call({"font", "configure", font, "-size"}), "-30");  // pixels, scaled
  // Scaling is shared by the whole process, so both factors go back to 1.0 for the tests that
  // follow.
  ui::SetWidgetScaling(1.0);
  EXPECT_EQ(ui::tcl::Call({"font", "configure", ui::FontName(Value::array({"Meiryo", 20, "bold"})),
                           "-weight"}),
            "bold");
  EXPECT_THROW(ui::FontName(Value::array({"x", 10, "wobbly"})), ui::Error);
  EXPECT_THROW(b.configure({{"font", 12}}), ui::Error);
  ui::SetWindowScaling(2.0);
  ui::Toplevel t(App());
  t.geometry("300x200");
  Pump(100);
  // The size of 300 by 200 is doubled for Tk, and the getter divides it back. The first seven
  // characters hold the size and leave out the position chosen by the window manager.
  EXPECT_EQ(ui::tcl::Call({"wm", "geometry", t.path()}).substr(0, 7), "600x400");
  EXPECT_EQ(t.geometry().substr(0, 7), "300x200");
  ui::SetWindowScaling(1.0);
}

TEST(UiWindow, IconPhotoFromFileAndClearErrorWhenMissing) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/quenby_icon_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string png = dir + "/quenby_localapp_icon.png";
  // The application has to exist before the image commands, which Tk provides.
  App();
  ui::tcl::Call({"image", "create", "photo", "::test_icon", "-width", 16, "-height", 16});
  ui::tcl::Call({"::test_icon", "put", "#2f6fdc", "-to", 0, 0, 16, 16});
  ui::tcl::Call({"::test_icon", "write", png, "-format", "png"});
  EXPECT_NO_THROW(App().iconphoto(png));
  ui::Toplevel t(App());
  EXPECT_NO_THROW(t.iconphoto(png));
  EXPECT_THROW(t.iconphoto(dir + "/missing.png"), ui::Error);
  std::filesystem::remove_all(dir);
}

TEST(UiWindow, CrossThreadCallsRunDuringANestedWait) {
  ui::Toplevel dialog(App());
  std::atomic<bool> done{false};
  std::thread th([&] {
    ui::Label l(dialog, {{"text", "made while the dialog waits"}});
    l.pack();
    dialog.destroy();
    done = true;
  });
  // The wait turns the event loop itself, and that serves the worker's calls. The worker's
  // destroy() ends the wait; if calls were not served here, both threads would hang.
  ui::WaitWindow(dialog);
  th.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(dialog.exists());
}

// The same text is laid out twice, so only the wrap length of 80 can account for the taller and
// narrower label.
TEST(UiLook, WrapHoverResizeAndNoWorkWhenNothingChanged) {
  ui::Label one(App(), {{"text", "a few words that need more than one line"}});
  ui::Label wrapped(App(),
                    {{"text", "a few words that need more than one line"}, {"wraplength", 80}});
  one.pack();
  wrapped.pack();
  Pump();
  EXPECT_GT(wrapped.winfo_reqheight(), one.winfo_reqheight());
  EXPECT_LT(wrapped.winfo_reqwidth(), one.winfo_reqwidth());

  ui::Button b(App(), {{"text", "hover"}, {"hover_color", "#ff0000"}, {"fg_color", "#00ff00"}});
  b.pack();
  Pump();
  auto fill = [&] { return ui::tcl::Call({b.path(), "itemcget", "shapef", "-fill"}); };
  EXPECT_EQ(fill(), "#00ff00");
  ui::tcl::Call({"event", "generate", b.path(), "<Enter>"});
  Pump();
  EXPECT_EQ(fill(), "#ff0000");
  ui::tcl::Call({"event", "generate", b.path(), "<Leave>"});
  Pump();
  EXPECT_EQ(fill(), "#00ff00");

  ui::Frame box(App(), {{"border_width", 2}, {"border_color", ui::Pair("#a6a6a6", "#474747")}});
  box.pack();
  Pump();
  // A tick that sets the same colour again costs no Tk command.
  long before = ui::tcl::CallCount();
  // The border colour is a light and dark pair, so an unchanged pair has to be recognised before a
  // Tk command is issued.
  box.configure({{"border_color", ui::Pair("#a6a6a6", "#474747")}});
  EXPECT_EQ(ui::tcl::CallCount(), before);
  // A resize redraws: the shape covers the new size.
  box.configure({{"width", 300}, {"height", 120}});
  Pump();
  std::string bbox = ui::tcl::Call({box.path(), "bbox", "shape"});
  // The expected box equals the configured size in pixels, which holds only while widget scaling
  // is 1.0.
  EXPECT_EQ(bbox, "0 0 300 120");
}
