/*
 * Draws a rounded rectangle from up to ten canvas items and keeps them for later redraws.
 * Shape::Draw clamps the look, compares it and the box with what it stored last time, makes the
 * item groups that are needed and absent, then restyles or moves the others. The corner pictures
 * come from Corners, which blends colours resolved by ToRgb and shares the finished images between
 * shapes through a global cache.
 */
#include "ui/shape.h"

#include <tk.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "ui/tcl.h"

namespace quenby::ui::internal {
namespace {

// Channels run from 0 to 255 but stay fractional, so blending rounds once, at the end.
struct Rgb {
  double r, g, b;
};

std::map<std::string, Rgb> g_rgb;
std::map<std::string, std::array<std::string, 4>> g_corner_cache;
long g_image_counter = 0;

Rgb ToRgb(const std::string& color) {
  auto it = g_rgb.find(color);
  if (it != g_rgb.end()) return it->second;
  Rgb c{0, 0, 0};
  std::string r;
  // A colour Tk can't resolve stays black, and that result is cached as well.
  if (tcl::TryCall({"winfo", "rgb", ".", color}, &r)) {
    unsigned a = 0, b = 0, d = 0;
    // Tk reports 16-bit channels; dividing by 257 maps 65535 to exactly 255.
    if (std::sscanf(r.c_str(), "%u %u %u", &a, &b, &d) == 3) c = {a / 257.0, b / 257.0, d / 257.0};
  }
  g_rgb[color] = c;
  return c;
}

// Coverage (0..1) of the rounded rectangle with corner radius `r`, inset by
// `inset`, at the sample point (px, py) measured from the corner.
double Inside(double px, double py, double r, double inset) {
  if (px < inset || py < inset) return 0.0;
  double ri = r - inset;
  // A border at least as thick as the radius leaves a square inner edge.
  if (ri <= 0) return 1.0;
  if (px >= r || py >= r) return 1.0;
  // With r = 10 and no inset, point (1, 1) gives 81 + 81 = 162 > 100 and is outside; (4, 4) gives
  // 36 + 36 = 72 and is inside.
  double dx = r - px, dy = r - py;
  return dx * dx + dy * dy <= ri * ri ? 1.0 : 0.0;
}

// Four corner images (top-left, top-right, bottom-left, bottom-right), each
// size x size pixels.
std::array<std::string, 4> Corners(int size, const ShapeLook& lk) {
  char keybuf[64];
  // Size is keyed apart from the radius because Draw passes the larger of radius and border.
  std::snprintf(keybuf, sizeof keybuf, "%d/%d/%d/", size, lk.radius, lk.border);
  std::string key = std::string(keybuf) + lk.bg + "/" + lk.fill + "/" + lk.border_color;
  auto it = g_corner_cache.find(key);
  if (it != g_corner_cache.end()) return it->second;

  Rgb bg = ToRgb(lk.bg);
  // Missing parts borrow a neighbour's colour: no fill takes the background, no border takes the
  // fill, so the blend below needs no special cases.
  Rgb fill = lk.fill.empty() ? bg : ToRgb(lk.fill);
  Rgb border = lk.border > 0 ? ToRgb(lk.border_color) : fill;
  const int ss = 4;
  std::vector<unsigned char> tl(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double outer = 0, inner = 0;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          double px = x + (sx + 0.5) / ss, py = y + (sy + 0.5) / ss;
          outer += Inside(px, py, lk.radius, 0);
          inner += Inside(px, py, lk.radius, lk.border);
        }
      outer /= ss * ss;
      inner /= ss * ss;
      // The weights add up to 1. With outer 0.75 and inner 0.25, the pixel is 0.25 background, 0.5
      // border and 0.25 fill.
      double wb = 1 - outer, wr = outer - inner, wf = inner;
      unsigned char* p = &tl[(static_cast<size_t>(y) * size + x) * 4];
      p[0] = static_cast<unsigned char>(std::lround(bg.r * wb + border.r * wr + fill.r * wf));
      p[1] = static_cast<unsigned char>(std::lround(bg.g * wb + border.g * wr + fill.g * wf));
      p[2] = static_cast<unsigned char>(std::lround(bg.b * wb + border.b * wr + fill.b * wf));
      p[3] = 255;
    }
  }
  std::array<std::string, 4> names;
  Tcl_Interp* interp = tcl::Interp();
  for (int c = 0; c < 4; ++c) {
    // Only the top-left corner is computed; the others are mirrored from it. At size 6, a flipped
    // x of 0 reads column 5.
    bool flipX = c == 1 || c == 3, flipY = c == 2 || c == 3;
    std::vector<unsigned char> img(tl.size());
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        int sx = flipX ? size - 1 - x : x, sy = flipY ? size - 1 - y : y;
        std::copy_n(&tl[(static_cast<size_t>(sy) * size + sx) * 4], 4,
                    &img[(static_cast<size_t>(y) * size + x) * 4]);
      }
    names[c] = "::quenby::corner" + std::to_string(++g_image_counter);
    tcl::Call({"image", "create", "photo", names[c], "-width", size, "-height", size});
    Tk_PhotoHandle ph = Tk_FindPhoto(interp, names[c].c_str());
    Tk_PhotoImageBlock block;
    block.pixelPtr = img.data();
    block.width = size;
    block.height = size;
    block.pitch = size * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    Tk_PhotoPutBlock(interp, ph, &block, 0, 0, size, size, TK_PHOTO_COMPOSITE_SET);
  }
  // The cache only grows with distinct looks (colours x radii), which the
  // program has few of; drop it wholesale if something makes it explode.
  if (g_corner_cache.size() > 4000) g_corner_cache.clear();
  g_corner_cache[key] = names;
  return names;
}

}  // namespace

std::string HexColor(const std::string& color) {
  Rgb c = ToRgb(color);
  // Holds '#', six digits and the terminating zero; channels never exceed 255, so two digits each
  // are enough.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.r)),
                static_cast<int>(std::lround(c.g)), static_cast<int>(std::lround(c.b)));
  return buf;
}

void Shape::Hide() {
  if (!created_ || hidden_) return;
  tcl::Call({canvas_, "itemconfigure", tag_, "-state", "hidden"});
  // Draw treats this flag as a restyle, so the next Draw shows the shape again even with the same
  // box and look.
  hidden_ = true;
}

void Shape::Delete() {
  if (!created_) return;
  tcl::Call({canvas_, "delete", tag_});
  for (auto& i : item_) i.clear();
  created_ = false;
  hidden_ = false;
  w_ = -1;
}

void Shape::Draw(int x, int y, int w, int h, ShapeLook look) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  // A 100 x 28 box limits radius and border to 14. Clamping comes before the comparison, so two
  // requests that clamp to the same look count as no change.
  int half = std::min(w, h) / 2;
  look.radius = std::clamp(look.radius, 0, half);
  look.border = std::clamp(look.border, 0, half);
  // The colour of an absent border must not cause a restyle or a second set of corner images.
  if (look.border == 0) look.border_color.clear();
  // The items' places follow the radius and the border width as well as the
  // box: a thicker border moves the strips' inner edges and the fill bands.
  bool moved = x != x_ || y != y_ || w != w_ || h != h_ || look.radius != look_.radius ||
               look.border != look_.border;
  bool restyle = !(look == look_) || hidden_;
  if (!moved && !restyle) return;
  const std::string& cv = canvas_;
  // Corner images also hold the border's corners, so they must be as large as the thicker of the
  // two: radius 4 with border 5 needs 5.
  int R = std::max(look.radius, look.border);
  bool hasFill = !look.fill.empty();
  bool hasBorder = look.border > 0;
  bool hasCorners = R > 0 && (hasFill || hasBorder);
  // Geometry of every item: corners (4 images), border strips (4), fill
  // bands (2: horizontal and vertical, together leaving the corners out).
  int b = look.border;
  // For a 100 x 28 box at 0, 0 with R = 6 and b = 2, the top strip is (6, 0, 94, 2) and the fill
  // bands are (6, 2, 94, 26) and (2, 6, 98, 22). The bands overlap in the middle, which is
  // harmless in one colour.
  int geo[10][4] = {{x, y, 0, 0},
                    {x + w - R, y, 0, 0},
                    {x, y + h - R, 0, 0},
                    {x + w - R, y + h - R, 0, 0},
                    {x + R, y, x + w - R, y + b},
                    {x + R, y + h - b, x + w - R, y + h},
                    {x, y + R, x + b, y + h - R},
                    {x + w - b, y + R, x + w, y + h - R},
                    {x + R, y + b, x + w - R, y + h - b},
                    {x + b, y + R, x + w - b, y + h - R}};
  std::array<std::string, 4> names;
  if (hasCorners && restyle) names = Corners(R, look);
  // Items are made on first need, already placed and coloured, in three
  // groups with a tag each, so a group is hidden or recoloured at once.
  const std::string gc = tag_ + "c", gb = tag_ + "b", gf = tag_ + "f";
  bool made = false, madeC = false, madeB = false, madeF = false;
  if (hasCorners && item_[0].empty()) {
    for (int i = 0; i < 4; ++i)
      item_[i] = tcl::Call({cv, "create", "image", geo[i][0], geo[i][1], "-anchor", "nw", "-image",
                            names[i], "-tags", tcl::Arg({tag_, gc})});
    made = madeC = true;
  }
  // `first` must be 4 (strips) or 8 (bands), matching the rows of geo.
  auto rects = [&](int first, const std::string& group, const std::string& color) {
    for (int i = first; i < first + (first == 4 ? 4 : 2); ++i)
      item_[i] = tcl::Call({cv, "create", "rectangle", geo[i][0], geo[i][1], geo[i][2], geo[i][3],
                            "-width", 0, "-outline", "", "-fill", color, "-tags",
                            tcl::Arg({tag_, group})});
  };
  if (hasBorder && item_[4].empty()) {
    rects(4, gb, look.border_color);
    made = madeB = true;
  }
  if (hasFill && item_[8].empty()) {
    rects(8, gf, look.fill);
    made = madeF = true;
  }
  if (made) {
    // New items start on top of the canvas and would cover texts already there. Lowering by the
    // common tag moves the whole shape; callers that stack shapes raise them afterwards.
    tcl::Call({cv, "lower", tag_});
    created_ = true;
  }
  // Groups made in this call already have the new look and are skipped. A part the look no longer
  // has is hidden, not deleted, and is reused later.
  if (restyle) {
    if (!item_[0].empty() && !madeC) {
      if (hasCorners)
        for (int i = 0; i < 4; ++i) tcl::Call({cv, "itemconfigure", item_[i], "-image", names[i]});
      tcl::Call({cv, "itemconfigure", gc, "-state", hasCorners ? "normal" : "hidden"});
    }
    if (!item_[4].empty() && !madeB)
      tcl::Call({cv, "itemconfigure", gb, "-state", hasBorder ? "normal" : "hidden", "-fill",
                 hasBorder ? look.border_color : ""});
    if (!item_[8].empty() && !madeF)
      tcl::Call(
          {cv, "itemconfigure", gf, "-state", hasFill ? "normal" : "hidden", "-fill", look.fill});
  }
  if (moved || hidden_) {
    // Hidden groups move too: shown again later by a restyle alone, they
    // must already be where this geometry puts them.
    for (int i = 0; i < 10; ++i) {
      if (item_[i].empty() || (i < 4 && madeC) || (i >= 4 && i < 8 && madeB) || (i >= 8 && madeF))
        continue;
      if (i < 4)
        tcl::Call({cv, "coords", item_[i], geo[i][0], geo[i][1]});
      else
        tcl::Call({cv, "coords", item_[i], geo[i][0], geo[i][1], geo[i][2], geo[i][3]});
    }
  }
  hidden_ = false;
  x_ = x;
  y_ = y;
  w_ = w;
  h_ = h;
  // Stores the clamped look, which is what the next call compares against.
  look_ = look;
}

}  // namespace quenby::ui::internal
