/*
 * Turns theme settings into what Tk can be given: option defaults, a single colour for the current
 * mode, named fonts and scale factors. The mode, the scalings and the test provider sit behind one
 * mutex, while the default table is built once and then only read. Setters for the mode and the
 * widget scaling store the new state, let go of the mutex and only then run the repaint through
 * OnGui, because repainting reads the same state back. Font lookups also go through OnGui, so the
 * font cache and the chosen family need no lock.
 */
#include "ui/theme.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/system_theme.h"

namespace quenby::ui {
namespace {

// Guards the variables from g_setting to g_window_scaling. It is not recursive: let go of it
// before calling ComputeDark, EnsureModeKnown, a getter or OnGui, or the thread blocks on itself.
std::mutex g_mu;
std::string g_setting = "system";
bool g_dark = false;
// False means g_dark is not worked out yet, so the desktop is asked on first need and not at
// program start.
bool g_dark_known = false;
std::function<bool()> g_provider;
double g_widget_scaling = 1.0;
double g_window_scaling = 1.0;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold in non-ASCII text.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes g_mu itself, so callers must not hold it. The provider is copied under the lock and called
// outside it, so it may be slow or call GetAppearanceSetting without a deadlock. Any setting other
// than "dark" or "light" is answered as "system".
bool ComputeDark(const std::string& setting) {
  if (setting == "dark") return true;
  if (setting == "light") return false;
  std::function<bool()> provider;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    provider = g_provider;
  }
  return provider ? provider() : SystemDarkAnswer();
}

// The answer is worked out between two locked sections, so two threads may both compute it. The
// second check keeps the first stored result, and also a mode that SetAppearanceMode stored in the
// meantime.
void EnsureModeKnown() {
  std::string setting;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_dark_known) return;
    setting = g_setting;
  }
  bool dark = ComputeDark(setting);
  std::lock_guard<std::mutex> lk(g_mu);
  if (!g_dark_known) {
    g_dark = dark;
    g_dark_known = true;
  }
}

// The colour theme "blue": every option of every widget kind with its default.
// Flat, quiet greys with one blue accent; pairs are (light, dark).
const Value& Table() {
  // A function-local static is initialised exactly once even when threads race here, and it is
  // const afterwards, so readers need no lock.
  static const Value table = [] {
    const Value accent = Pair("#2f6fdc", "#2d63c8");
    const Value hover = Pair("#2459b8", "#244fa3");
    const Value text = Pair("#1d2026", "#e3e6eb");
    const Value onAccent = Pair("#ffffff", "#f4f6fa");
    const Value disabledOnAccent = Pair("#c9d3e6", "#8e98ab");
    const Value disabledText = Pair("#9aa0aa", "#6f7580");
    Value t;
    t["MainWindow"] = {{"fg_color", Pair("#f2f3f5", "#1b1c20")}};
    t["Toplevel"] = {{"fg_color", Pair("#f2f3f5", "#1b1c20")}};
    t["Frame"] = {{"width", 200},
                  {"height", 200},
                  {"corner_radius", 8},
                  {"border_width", 0},
                  {"fg_color", Pair("#e4e6ea", "#25272d")},
                  {"top_fg_color", Pair("#d8dbe1", "#2e3138")},
                  {"border_color", Pair("#b9bec8", "#454a54")},
                  {"bg_color", "transparent"}};
    // Copies the Frame defaults, so it has to follow the Frame entry; the scrollbar keys added
    // next do not reach Frame itself.
    t["ScrollableFrame"] = t["Frame"];
    t["ScrollableFrame"]["scrollbar_fg_color"] = "transparent";
    t["ScrollableFrame"]["scrollbar_button_color"] = Pair("#b4b9c3", "#474c56");
    t["ScrollableFrame"]["scrollbar_button_hover_color"] = Pair("#959caa", "#5d636f");
    t["ScrollableFrame"]["orientation"] = "vertical";
    t["Scrollbar"] = {{"fg_color", "transparent"},
                      {"button_color", Pair("#b4b9c3", "#474c56")},
                      {"button_hover_color", Pair("#959caa", "#5d636f")},
                      {"width", 16},
                      {"corner_radius", 1000}};
    t["Label"] = {{"text", ""},
                  {"text_color", text},
                  {"text_color_disabled", disabledText},
                  {"font", nullptr},
                  {"justify", "center"},
                  {"anchor", "center"},
                  {"width", 0},
                  {"height", 28},
                  {"wraplength", 0},
                  {"fg_color", "transparent"},
                  {"bg_color", "transparent"},
                  {"corner_radius", 0},
                  {"padx", 1},
                  {"pady", 0},
                  {"state", "normal"}};
    t["Button"] = {{"text", ""},
                   {"command", false},
                   {"width", 140},
                   {"height", 28},
                   {"corner_radius", 6},
                   {"border_width", 0},
                   {"border_spacing", 2},
                   {"fg_color", accent},
                   {"hover_color", hover},
                   {"border_color", Pair("#1f4ea3", "#6d8fd1")},
                   {"text_color", onAccent},
                   {"text_color_disabled", disabledOnAccent},
                   {"bg_color", "transparent"},
                   {"font", nullptr},
                   {"state", "normal"},
                   {"hover", true},
                   {"anchor", "center"}};
    t["SegmentedButton"] = {{"values", Value::array()},
                            {"command", false},
                            {"width", 140},
                            {"height", 28},
                            {"corner_radius", 6},
                            {"border_width", 3},
                            {"fg_color", Pair("#c8cdd6", "#393d45")},
                            {"selected_color", accent},
                            {"selected_hover_color", hover},
                            {"unselected_color", Pair("#c8cdd6", "#393d45")},
                            {"unselected_hover_color", Pair("#b3b9c4", "#4a4f59")},
                            {"text_color", Pair("#1d2026", "#e3e6eb")},
                            {"selected_text_color", onAccent},
                            {"text_color_disabled", disabledText},
                            {"bg_color", "transparent"},
                            {"font", nullptr},
                            {"state", "normal"},
                            {"dynamic_resizing", true}};
    t["Entry"] = {{"width", 140},
                  {"height", 28},
                  {"corner_radius", 6},
                  {"border_width", 2},
                  {"fg_color", Pair("#ffffff", "#30333a")},
                  {"border_color", Pair("#b3b9c4", "#4d525c")},
                  {"text_color", text},
                  {"bg_color", "transparent"},
                  {"font", nullptr},
                  {"state", "normal"},
                  {"show", ""},
                  {"justify", "left"}};
    t["RadioButton"] = {{"text", ""},
                        {"command", false},
                        {"variable", nullptr},
                        {"value", ""},
                        {"width", 100},
                        {"height", 22},
                        {"radiobutton_width", 22},
                        {"radiobutton_height", 22},
                        {"corner_radius", 1000},
                        {"border_width_unchecked", 3},
                        {"border_width_checked", 6},
                        {"fg_color", accent},
                        {"border_color", Pair("#5c6370", "#9aa2b1")},
                        {"hover_color", hover},
                        {"text_color", text},
                        {"text_color_disabled", disabledText},
                        {"bg_color", "transparent"},
                        {"font", nullptr},
                        {"state", "normal"}};
    // The size is what FontNameOnGui falls back to when a description gives no size or 0.
    t["Font"] = {{"family", ""}, {"size", 13}, {"weight", "normal"}};
    return t;
  }();
  return table;
}

// Empty until DefaultFamily has chosen. GUI thread only, hence no lock.
std::string g_default_family;

// Takes the first installed family in the order listed, and otherwise the family Tk really uses
// for its default font. The choice is kept for the rest of the run, so Tk is asked only once.
std::string DefaultFamily() {
  if (!g_default_family.empty()) return g_default_family;
  std::string fams = tcl::Call({"font", "families"});
  for (const char* f : {"Inter", "Roboto", "Cantarell", "Noto Sans", "DejaVu Sans"}) {
    // The reply is read as a Tcl list because family names contain spaces: "DejaVu Sans" must
    // match a whole element, not the start of "DejaVu Sans Mono". A new object has no references,
    // so one is taken here and its release below frees the list; the element pointers are valid
    // only until then.
    Tcl_Obj* list = Tcl_NewStringObj(fams.c_str(), -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** items = nullptr;
    bool found = false;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &items) == TCL_OK) {
      for (int i = 0; i < n && !found; ++i) found = Tcl_GetString(items[i]) == std::string(f);
    }
    Tcl_DecrRefCount(list);
    if (found) return g_default_family = f;
  }
  return g_default_family = tcl::Call({"font", "actual", "TkDefaultFont", "-family"});
}

// Maps a normalised description to the Tk font made for it. Used only on the GUI thread.
std::map<std::string, std::string> g_fonts;
// Never goes back, even when g_fonts is cleared: Tk still holds the earlier fonts, and creating
// one under a name in use would fail.
long g_font_counter = 0;

}  // namespace

// The positions are fixed: ResolveColor reads index 0 for light and 1 for dark.
Value Pair(const std::string& light, const std::string& dark) {
  return Value::array({light, dark});
}

// The text is checked before anything is stored, so a refused mode changes nothing. "DARK" is
// stored as "dark", and GetAppearanceMode then returns "Dark".
bool SetAppearanceMode(const std::string& mode) {
  std::string m = Lower(mode);
  if (m != "light" && m != "dark" && m != "system") return false;
  bool dark = ComputeDark(m);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_setting = m;
    g_dark = dark;
    g_dark_known = true;
  }
  // Without a running GUI only the state changes. The GUI can still end between this test and the
  // call, which is why Error is caught below.
  if (tcl::Initialized() && GuiDispatchOpen()) {
    try {
      OnGui([] { internal::RecolorTree(""); });
    } catch (const Error&) {
      // The GUI is gone; there is nothing left to recolour.
    }
  }
  return true;
}

std::string GetAppearanceMode() {
  EnsureModeKnown();
  std::lock_guard<std::mutex> lk(g_mu);
  return g_dark ? "Dark" : "Light";
}

std::string GetAppearanceSetting() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_setting;
}

// Only a "system" answer depends on the provider, so a fixed light or dark mode stays known.
// Otherwise the next GetAppearanceMode asks again; nothing is recoloured here.
void SetSystemDarkProviderForTesting(std::function<bool()> provider) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_provider = std::move(provider);
  if (g_setting == "system") g_dark_known = false;
}

// Asks afresh whatever mode is set, and leaves the stored mode alone.
bool SystemPrefersDark() { return ComputeDark("system"); }

void SetDefaultColorTheme(const std::string& name) {
  if (name != "blue") throw Error("unknown colour theme: " + name);
}

namespace internal {
// Returns copies, so a caller may overwrite entries without touching the shared table.
std::map<std::string, Value> Defaults(const std::string& kind) {
  const Value& t = Table();
  auto k = t.find(kind);
  if (k == t.end()) throw Error("unknown widget kind: " + kind);
  std::map<std::string, Value> m;
  for (auto it = k->begin(); it != k->end(); ++it) m[it.key()] = it.value();
  return m;
}
}  // namespace internal

Value ThemeValue(const std::string& kind, const std::string& key) {
  const Value& t = Table();
  auto k = t.find(kind);
  if (k == t.end()) throw Error("unknown widget kind: " + kind);
  auto v = k->find(key);
  if (v == k->end()) throw Error("unknown theme entry: " + kind + "." + key);
  return *v;
}

// Checks the form only: a misspelt colour name passes. With allowTransparent false, a pair is
// refused if either member is "transparent".
void CheckColor(const Value& color, bool allowTransparent) {
  auto one = [&](const Value& c) {
    if (!c.is_string() || c.get_ref<const std::string&>().empty())
      throw Error("a colour must be a colour text or a (light, dark) pair");
    if (!allowTransparent && c.get_ref<const std::string&>() == "transparent")
      throw Error("transparency is not allowed for this option");
  };
  if (color.is_array()) {
    if (color.size() != 2) throw Error("a colour pair must hold exactly two colours");
    one(color[0]);
    one(color[1]);
  } else {
    one(color);
  }
}

// In dark mode the pair ("#2f6fdc", "#2d63c8") gives "#2d63c8". A single text is returned as it
// is, without working out the mode; a value of any other shape gives an empty string.
std::string ResolveColor(const Value& color) {
  if (color.is_string()) return color.get<std::string>();
  if (color.is_array() && color.size() == 2) {
    bool dark = GetAppearanceMode() == "Dark";
    const Value& c = color[dark ? 1 : 0];
    return c.is_string() ? c.get<std::string>() : "";
  }
  return "";
}

void SetWidgetScaling(double factor) {
  // Written as a negation so that NaN is refused too, since every ordered comparison with NaN is
  // false.
  if (!(factor > 0.0) || factor > 10.0) throw Error("bad widget scaling");
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_widget_scaling = factor;
  }
  if (tcl::Initialized() && GuiDispatchOpen()) {
    try {
      OnGui([] {
        // Cleared inside the GUI job because g_fonts has no lock.
        g_fonts.clear();
        internal::RescaleAll();
      });
    } catch (const Error&) {
    }
  }
}

double GetWidgetScaling() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_widget_scaling;
}

// Stores the factor and nothing more; it takes effect where GetWindowScaling is next read.
void SetWindowScaling(double factor) {
  if (!(factor > 0.0) || factor > 10.0) throw Error("bad window scaling");
  std::lock_guard<std::mutex> lk(g_mu);
  g_window_scaling = factor;
}

double GetWindowScaling() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_window_scaling;
}

namespace {
std::string FontNameOnGui(const Value& font);
}

// Capturing the argument by reference relies on OnGui not returning before the lambda has produced
// the name. Do not call this with g_mu held: the lookup reads the widget scaling under it.
std::string FontName(const Value& font) {
  return OnGui([&] { return FontNameOnGui(font); });
}

namespace {
// Reduces each accepted form to family, size, weight, slant and two flags, then finds or creates
// the one Tk font for that combination.
std::string FontNameOnGui(const Value& font) {
  if (font.is_string()) {
    // An existing named font (ui::Font or Tk's own) is used as it is;
    // anything else is taken as a family name.
    std::string name = font.get<std::string>();
    std::string names = tcl::Call({"font", "names"});
    std::string r;
    // With -exact, characters such as "*" in the name are not taken as a pattern; "-1" means not
    // found. The name is then retried as a one-element list, which takes the other branch, so the
    // recursion is one level deep.
    if (tcl::TryCall({"lsearch", "-exact", names, name}, &r) && r != "-1") return name;
    return FontNameOnGui(Value::array({name}));
  }
  std::string family;
  double size = ThemeValue("Font", "size").get<double>();
  std::string weight = "normal", slant = "roman";
  bool underline = false, overstrike = false;
  if (font.is_array()) {
    if (!font.empty() && font[0].is_string()) family = font[0].get<std::string>();
    if (font.size() > 1) {
      // Text without a leading number becomes 0 through atof, and 0 is replaced by the theme size
      // further down: "20" gives 20, "big" gives 13.
      if (font[1].is_number())
        size = font[1].get<double>();
      else if (font[1].is_string())
        size = std::atof(font[1].get<std::string>().c_str());
    }
    // Entries that are not text are skipped. "normal" and "roman" are accepted but undo nothing:
    // "bold" followed by "normal" stays bold.
    for (size_t i = 2; i < font.size(); ++i) {
      if (!font[i].is_string()) continue;
      std::string s = Lower(font[i].get<std::string>());
      if (s == "bold")
        weight = "bold";
      else if (s == "italic")
        slant = "italic";
      else if (s == "underline")
        underline = true;
      else if (s == "overstrike")
        overstrike = true;
      else if (s != "normal" && s != "roman")
        throw Error("unknown font style: " + s);
    }
  } else if (font.is_object()) {
    // Missing keys take the fallbacks given here. Unlike list styles, these words are not
    // lowercased, so "Bold" fails the weight check below.
    family = font.value("family", "");
    if (font.contains("size") && font["size"].is_number()) size = font["size"].get<double>();
    weight = font.value("weight", "normal");
    slant = font.value("slant", "roman");
    underline = font.value("underline", false);
    overstrike = font.value("overstrike", false);
  } else if (!font.is_null()) {
    throw Error("a font must be a list (family, size, styles...) or a font object");
  }
  if (weight != "normal" && weight != "bold") throw Error("bad font weight: " + weight);
  if (slant != "roman" && slant != "italic") throw Error("bad font slant: " + slant);
  if (family.empty()) family = DefaultFamily();
  if (size == 0) size = ThemeValue("Font", "size").get<double>();
  // Sizes are pixels in widget units; a negative Tk size means pixels.
  int px = static_cast<int>(std::lround(std::fabs(size) * GetWidgetScaling()));
  // Rounding can reach 0, which Tk would read as its own default size: 0.4 at scaling 0.5 is 0.2,
  // becomes 0 and is raised to 1. In the ordinary case 13 at scaling 1.5 is 19.5 and becomes 20.
  if (px < 1) px = 1;
  if (px > 2000) px = 2000;
  // Built from the final values, so null and a list holding only the default family share one
  // font. The separator keeps a family ending in digits from merging with the pixel size.
  std::string key = family + "\x1f" + std::to_string(px) + weight + slant + (underline ? "u" : "") +
                    (overstrike ? "o" : "");
  auto it = g_fonts.find(key);
  if (it != g_fonts.end()) return it->second;
  std::string name = "QuenbyFont" + std::to_string(++g_font_counter);
  tcl::Call({"font", "create", name, "-family", family, "-size", -px, "-weight", weight, "-slant",
             slant, "-underline", underline ? 1 : 0, "-overstrike", overstrike ? 1 : 0});
  // Reached only if Tk created the font; a failure throws above and leaves no entry behind.
  g_fonts[key] = name;
  return name;
}
}  // namespace

Font::Font(std::string family, int size, std::string weight, std::string slant, bool underline,
           bool overstrike) {
  // Builds the object form that FontNameOnGui reads. Nothing is checked here: a bad weight throws
  // only when the font is looked up, and the default size 0 stands for the theme's size.
  desc_ = {{"family", family}, {"size", size},           {"weight", weight},
           {"slant", slant},   {"underline", underline}, {"overstrike", overstrike}};
}

Value Font::value() const { return desc_; }

}  // namespace quenby::ui
