// What the screen shows: per widget kind and appearance mode, a rounded
// corner shows the parent's colour and the body the widget's own colour.
#include <gtest/gtest.h>
#include <tk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ui/shape.h"
#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
using quenby::Value;
using ui::testing::App;
using ui::testing::Pump;

namespace {

const char* kParent = "#123456";

// All GUI tests share one X server, and without a backing store a covered
// window reads back what covers it. Redirecting the window into an
// off-screen buffer (the Composite extension, loaded at run time) makes it
// read back its own content wherever other windows are.
void KeepOwnContent(const std::string& path) {
  using Redirect = void (*)(Display*, Window, int);
  static Redirect redirect = [] {
    void* lib = dlopen("libXcomposite.so.1", RTLD_NOW);
    return lib ? reinterpret_cast<Redirect>(dlsym(lib, "XCompositeRedirectSubwindows")) : nullptr;
  }();
  if (!redirect) return;
  Display* d = Tk_Display(Tk_MainWindow(ui::tcl::Interp()));
  Window id = std::strtoul(ui::tcl::Call({"wm", "frame", path}).c_str(), nullptr, 0);
  redirect(d, id, 0 /* CompositeRedirectAutomatic */);
  XSync(d, False);
}

// The colour shown at (x, y) of a widget's window, as "#rrggbb".
std::string PixelAt(const ui::Widget& w, int x, int y) {
  Display* d = Tk_Display(Tk_MainWindow(ui::tcl::Interp()));
  Window id = std::strtoul(ui::tcl::Call({"winfo", "id", w.path()}).c_str(), nullptr, 0);
  XImage* img = XGetImage(d, id, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return "none";
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02lx%02lx%02lx", (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
  return buf;
}

std::string Expected(const std::string& kind, const std::string& key) {
  return ui::internal::HexColor(ui::ResolveColor(ui::ThemeValue(kind, key)));
}

// The test window in appearance `mode`, away from where other test windows
// open and kept readable if covered, holding one plain frame of kParent to
// put widgets on.
ui::Frame PixelWindow(const char* mode) {
  ui::SetAppearanceMode(mode);
  App().geometry("340x380+930+630");
  Pump(50);
  KeepOwnContent(".");
  ui::Frame parent(App(), {{"fg_color", kParent}, {"corner_radius", 0}});
  parent.pack({{"fill", "both"}, {"expand", true}});
  return parent;
}

struct Case {
  const char* name;
  std::function<ui::Widget(const ui::Widget& parent)> make;
  int bodyX, bodyY;  // a point of the body, from the centre (or edge if negative)
  std::string bodyKind, bodyKey;
};

}  // namespace

class UiPixels : public ::testing::TestWithParam<const char*> {};

TEST_P(UiPixels, CornerShowsParentBodyShowsWidget) {
  ui::Frame parent = PixelWindow(GetParam());
  ui::StringVar var("on");
  std::vector<Case> cases = {
      {"frame",
       [](const ui::Widget& p) {
         return ui::Frame(p, {{"width", 80}, {"height", 60}});
       },
       0, 0, "Frame", "fg_color"},
      {"button", [](const ui::Widget& p) { return ui::Button(p); }, 0, -2, "Button", "fg_color"},
      {"entry", [](const ui::Widget& p) { return ui::Entry(p); }, 0, 0, "Entry", "fg_color"},
      {"label",
       [](const ui::Widget& p) {
         return ui::Label(p, {{"text", ""},
                              {"width", 80},
                              {"fg_color", ui::ThemeValue("Frame", "fg_color")},
                              {"corner_radius", 8}});
       },
       0, 0, "Frame", "fg_color"},
      {"segmented",
       [](const ui::Widget& p) {
         ui::SegmentedButton s(p, {{"values", Value::array({"one", "two"})}});
         return ui::Widget(s);
       },
       0, -1, "SegmentedButton", "fg_color"},
      {"scrollable",
       [](const ui::Widget& p) {
         return ui::ScrollableFrame(p, {{"height", 80}});
       },
       0, 0, "ScrollableFrame", "fg_color"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + GetParam());
    ui::Widget w = c.make(parent);
    w.pack({{"padx", 10}, {"pady", 10}});
    Pump(100);
    // The scrollable frame's handle is its content: look at the whole box.
    std::string box = w.path();
    if (std::string(c.name) == "scrollable")
      box = ui::tcl::Call({"winfo", "parent", ui::tcl::Call({"winfo", "parent", w.path()})});
    ui::Widget target = w;
    int W = ui::tcl::ToInt(ui::tcl::Call({"winfo", "width", box}));
    int H = ui::tcl::ToInt(ui::tcl::Call({"winfo", "height", box}));
    ASSERT_GT(W, 10);
    auto at = [&](int x, int y) {
      Display* d = Tk_Display(Tk_MainWindow(ui::tcl::Interp()));
      Window id = std::strtoul(ui::tcl::Call({"winfo", "id", box}).c_str(), nullptr, 0);
      XImage* img = XGetImage(d, id, x, y, 1, 1, AllPlanes, ZPixmap);
      unsigned long p = img ? XGetPixel(img, 0, 0) : 0;
      if (img) XDestroyImage(img);
      char buf[8];
      std::snprintf(buf, sizeof buf, "#%02lx%02lx%02lx", (p >> 16) & 0xff, (p >> 8) & 0xff,
                    p & 0xff);
      return std::string(buf);
    };
    int bx = W / 2 + c.bodyX, by = c.bodyY < 0 ? -c.bodyY : H / 2 + c.bodyY;
    // The X server shows a new window's content a moment after it is
    // mapped; wait for the first expected pixel, then read them all.
    for (int i = 0; i < 150 && (at(bx, by) != Expected(c.bodyKind, c.bodyKey) ||
                                at(0, 0) != kParent || at(W - 1, H - 1) != kParent);
         ++i) {
      App().lift();
      Pump(20);
    }
    EXPECT_EQ(at(0, 0), kParent);
    EXPECT_EQ(at(W - 1, H - 1), kParent);
    EXPECT_EQ(at(bx, by), Expected(c.bodyKind, c.bodyKey));
    w.destroy();
  }
  // The radio button: ring in its colour around a centre in the background.
  ui::RadioButton r(parent, {{"variable", var}, {"value", "on"}});
  r.pack({{"padx", 10}, {"pady", 10}});
  Pump(100);
  int h = r.winfo_height();
  int top = (h - 22) / 2;
  for (int i = 0; i < 150 && PixelAt(r, 11, top + 2) != Expected("RadioButton", "fg_color"); ++i)
    Pump(20);
  EXPECT_EQ(PixelAt(r, 0, top), kParent);
  EXPECT_EQ(PixelAt(r, 11, top + 2), Expected("RadioButton", "fg_color"));
  EXPECT_EQ(PixelAt(r, 11, top + 11), kParent);
  parent.destroy();
}

INSTANTIATE_TEST_SUITE_P(Modes, UiPixels, ::testing::Values("light", "dark"));

namespace {

// Every pixel of a radio button's ring box, row by row.
std::vector<std::string> RingPixels(const ui::RadioButton& r) {
  const int size = 22;  // the theme's radiobutton_width/height at scaling 1
  Display* d = Tk_Display(Tk_MainWindow(ui::tcl::Interp()));
  Window id = std::strtoul(ui::tcl::Call({"winfo", "id", r.path()}).c_str(), nullptr, 0);
  int top = (r.winfo_height() - size) / 2;
  std::vector<std::string> out;
  XImage* img = XGetImage(d, id, 0, top, size, size, AllPlanes, ZPixmap);
  if (!img) return out;
  char buf[8];
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      std::snprintf(buf, sizeof buf, "#%02lx%02lx%02lx", (p >> 16) & 0xff, (p >> 8) & 0xff,
                    p & 0xff);
      out.push_back(buf);
    }
  XDestroyImage(img);
  return out;
}

// Waits (bounded) until the ring shows `want`; returns what it shows then.
std::vector<std::string> RingWhenShowing(const ui::RadioButton& r,
                                         const std::vector<std::string>& want) {
  std::vector<std::string> got = RingPixels(r);
  for (int i = 0; i < 100 && got != want; ++i) {
    Pump(20);
    got = RingPixels(r);
  }
  return got;
}

}  // namespace

class RadioRingPixels : public ::testing::TestWithParam<const char*> {};

// However a radio button became unselected (selected when made, selected
// later; left by choosing another, by deselect() or by setting the
// variable), its ring is exactly that of one never selected; and every
// selected ring looks alike.
TEST_P(RadioRingPixels, DeselectedRingEqualsNeverSelected) {
  ui::Frame parent = PixelWindow(GetParam());
  // As the General page makes its group: the variable already holds the
  // first button's value when the buttons are made.
  ui::StringVar var("system");
  ui::RadioButton never(parent, {{"variable", var}, {"value", "never"}});
  ui::RadioButton first(parent, {{"variable", var}, {"value", "system"}});
  ui::RadioButton second(parent, {{"variable", var}, {"value", "light"}});
  ui::RadioButton third(parent, {{"variable", var}, {"value", "dark"}});
  ui::RadioButton own(parent);  // no variable: keeps its own state
  for (ui::RadioButton* r : {&never, &first, &second, &third, &own})
    r->pack({{"padx", 10}, {"pady", 4}});
  Pump(100);

  // Settle on the never-selected ring: its centre is the parent's colour.
  std::vector<std::string> unselected = RingPixels(never);
  for (int i = 0; i < 150 && (unselected.empty() || unselected[11 * 22 + 11] != kParent); ++i) {
    App().lift();
    Pump(20);
    unselected = RingPixels(never);
  }
  ASSERT_EQ(unselected.size(), 22u * 22u);
  ASSERT_EQ(unselected[11 * 22 + 11], kParent);
  const std::vector<std::string> selected = RingPixels(first);
  ASSERT_NE(selected, unselected);
  EXPECT_EQ(RingPixels(second), unselected);
  EXPECT_EQ(RingPixels(own), unselected);

  struct Step {
    const char* what;
    std::function<void()> act;
    ui::RadioButton* nowSelected;  // nullptr: none of the group
    ui::RadioButton* nowDeselected;
  };
  const std::vector<Step> steps = {
      {"choosing another leaves the one selected when made", [&] { second.invoke(); }, &second,
       &first},
      {"select() of another", [&] { third.select(); }, &third, &second},
      {"deselect()", [&] { third.deselect(); }, nullptr, &third},
      {"the variable set from code",
       [&] {
         first.select();
         var.set("light");
       },
       &second, &first},
      {"a button without variable",
       [&] {
         own.select();
         own.deselect();
       },
       nullptr, &own},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " in " + GetParam());
    s.act();
    Pump(50);
    if (s.nowSelected) EXPECT_EQ(RingWhenShowing(*s.nowSelected, selected), selected);
    EXPECT_EQ(RingWhenShowing(*s.nowDeselected, unselected), unselected);
  }
  // Selected and deselected once more: the same two looks again.
  own.select();
  Pump(50);
  EXPECT_EQ(RingWhenShowing(own, selected), selected);
  own.deselect();
  Pump(50);
  EXPECT_EQ(RingWhenShowing(own, unselected), unselected);
  EXPECT_EQ(RingPixels(never), unselected);
  parent.destroy();
}

INSTANTIATE_TEST_SUITE_P(Modes, RadioRingPixels, ::testing::Values("light", "dark"));
