#pragma once
// Appearance modes, the colour theme, colours, fonts and scaling.
//
// Colours. An option that takes a colour accepts a Value that is
//   - one colour text: a Tk colour name or "#rrggbb" ("gray20", "#3a7ebf");
//   - a pair [light, dark] (ui::Pair("#ffffff", "#202020")): the member of the
//     current appearance mode is shown;
//   - "transparent" (where allowed): the colour of the widget's parent.
// Fonts. An option that takes a font accepts null (the theme's font), a list
// [family, size, style...] with styles "bold", "italic", "underline",
// "overstrike", an object {"family","size","weight","slant","underline",
// "overstrike"} or the name of an existing Tk font (ui::Font::name()).
// Sizes are in the widget set's units: pixels at widget scaling 1.
//
// Thread-safety: every function may be called from any thread; those that
// touch widgets run on the GUI thread through the dispatcher.
#include <functional>
#include <string>

#include "util/value.h"

namespace quenby::ui {

// A (light, dark) colour pair as an option value.
Value Pair(const std::string& light, const std::string& dark);

// "light", "dark" or "system" in any letter case; other text leaves the mode
// unchanged (returns false). The start mode is "system". A change recolours
// every live widget at once.
bool SetAppearanceMode(const std::string& mode);
// The mode in effect: "Light" or "Dark".
std::string GetAppearanceMode();
// The mode as set: "light", "dark" or "system".
std::string GetAppearanceSetting();
// On Linux "system" is dark when GTK_THEME ends in ":dark" or the desktop's
// colour-scheme setting prefers dark; the desktop is asked once a run
// (ui/system_theme.h). Tests inject their own answer
// (nullptr restores the real check); the next mode change uses it.
void SetSystemDarkProviderForTesting(std::function<bool()> provider);
bool SystemPrefersDark();

// Only "blue" exists; any other name throws ui::Error.
void SetDefaultColorTheme(const std::string& name);
// The theme's default for one option of one widget kind, e.g.
// ThemeValue("Button", "hover_color"), ThemeValue("Toplevel", "fg_color").
// Kinds: MainWindow, Toplevel, Frame, Label, Button, Entry, SegmentedButton,
// RadioButton, ScrollableFrame, Scrollbar, Font. Throws ui::Error if unknown.
Value ThemeValue(const std::string& kind, const std::string& key);

// Throws ui::Error unless `color` is one text or a pair of two texts; with
// allowTransparent false, "transparent" (alone or in a pair) is refused.
void CheckColor(const Value& color, bool allowTransparent);
// The member of the current mode ("transparent" stays "transparent").
std::string ResolveColor(const Value& color);

// Widget scaling multiplies sizes, corner radii, border widths and fonts;
// window scaling multiplies window geometry. Both start at 1.0. A change
// redraws every live widget.
void SetWidgetScaling(double factor);
double GetWidgetScaling();
void SetWindowScaling(double factor);
double GetWindowScaling();

// The Tk font name for a font description (null: the theme's font); throws
// ui::Error for a malformed description.
std::string FontName(const Value& font);

// A font description as a value, for options: Font("DejaVu Sans", 20).value().
class Font {
 public:
  explicit Font(std::string family = "", int size = 0, std::string weight = "normal",
                std::string slant = "roman", bool underline = false, bool overstrike = false);
  Value value() const;

 private:
  Value desc_;
};

}  // namespace quenby::ui
