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
  if (tcl::TryCall({"winfo", "rgb", ".", color}, &r)) {
    unsigned a = 0, b = 0, d = 0;
    if (std::sscanf(r.c_str(), "%u %u %u", &a, &b, &d) == 3)
      c = {a / 257.0, b / 257.0, d / 257.0};
  }
  g_rgb[color] = c;
  return c;
}

// Coverage (0..1) of the rounded rectangle with corner radius `r`, inset by
// `inset`, at the sample point (px, py) measured from the corner.
double Inside(double px, double py, double r, double inset) {
  if (px < inset || py < inset) return 0.0;
  double ri = r - inset;
  if (ri <= 0) return 1.0;
  if (px >= r || py >= r) return 1.0;
  double dx = r - px, dy = r - py;
  return dx * dx + dy * dy <= ri * ri ? 1.0 : 0.0;
}

// Four corner images (top-left, top-right, bottom-left, bottom-right), each
// size x size pixels.
std::array<std::string, 4> Corners(int size, const ShapeLook& lk) {
  char keybuf[64];
  std::snprintf(keybuf, sizeof keybuf, "%d/%d/%d/", size, lk.radius, lk.border);
  std::string key = std::string(keybuf) + lk.bg + "/" + lk.fill + "/" + lk.border_color;
  auto it = g_corner_cache.find(key);
  if (it != g_corner_cache.end()) return it->second;

  Rgb bg = ToRgb(lk.bg);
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
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(std::lround(c.r)),
                static_cast<int>(std::lround(c.g)), static_cast<int>(std::lround(c.b)));
  return buf;
}

void Shape::Hide() {
  if (!created_ || hidden_) return;
  tcl::Call({canvas_, "itemconfigure", tag_, "-state", "hidden"});
  hidden_ = true;
}

void Shape::Delete() {
  if (!created_) return;
  tcl::Call({canvas_, "delete", tag_});
  created_ = false;
  hidden_ = false;
  w_ = -1;
}

void Shape::Draw(int x, int y, int w, int h, ShapeLook look) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  int half = std::min(w, h) / 2;
  look.radius = std::clamp(look.radius, 0, half);
  look.border = std::clamp(look.border, 0, half);
  if (look.border == 0) look.border_color.clear();
  if (created_ && !hidden_ && x == x_ && y == y_ && w == w_ && h == h_ && look == look_)
    return;
  const std::string& cv = canvas_;
  if (!created_) {
    for (int i = 0; i < 4; ++i)
      item_[i] = tcl::Call({cv, "create", "image", 0, 0, "-anchor", "nw", "-tags", tag_});
    for (int i = 4; i < 10; ++i)
      item_[i] = tcl::Call({cv, "create", "rectangle", 0, 0, 0, 0, "-width", 0,
                            "-outline", "", "-tags", tag_});
    tcl::Call({cv, "lower", tag_});
    created_ = true;
  }
  bool restyle = !(look == look_) || hidden_ || w_ < 0;
  hidden_ = false;
  int R = std::max(look.radius, look.border);
  bool hasFill = !look.fill.empty();
  bool hasBorder = look.border > 0;
  // Corners.
  if (R > 0 && (hasFill || hasBorder)) {
    auto names = Corners(R, look);
    int cx[4] = {x, x + w - R, x, x + w - R};
    int cy[4] = {y, y, y + h - R, y + h - R};
    for (int i = 0; i < 4; ++i) {
      tcl::Call({cv, "coords", item_[i], cx[i], cy[i]});
      if (restyle)
        tcl::Call({cv, "itemconfigure", item_[i], "-image", names[i], "-state", "normal"});
    }
  } else {
    if (restyle)
      for (int i = 0; i < 4; ++i) tcl::Call({cv, "itemconfigure", item_[i], "-state", "hidden"});
  }
  // Border strips: top, bottom, left, right.
  int b = look.border;
  int strips[4][4] = {{x + R, y, x + w - R, y + b},
                      {x + R, y + h - b, x + w - R, y + h},
                      {x, y + R, x + b, y + h - R},
                      {x + w - b, y + R, x + w, y + h - R}};
  for (int i = 0; i < 4; ++i) {
    if (hasBorder) {
      tcl::Call({cv, "coords", item_[4 + i], strips[i][0], strips[i][1], strips[i][2], strips[i][3]});
      if (restyle)
        tcl::Call({cv, "itemconfigure", item_[4 + i], "-fill", look.border_color, "-state", "normal"});
    } else if (restyle) {
      tcl::Call({cv, "itemconfigure", item_[4 + i], "-state", "hidden"});
    }
  }
  // Fill: a horizontal and a vertical band that together leave the corners out.
  int bands[2][4] = {{x + R, y + b, x + w - R, y + h - b}, {x + b, y + R, x + w - b, y + h - R}};
  for (int i = 0; i < 2; ++i) {
    if (hasFill) {
      tcl::Call({cv, "coords", item_[8 + i], bands[i][0], bands[i][1], bands[i][2], bands[i][3]});
      if (restyle)
        tcl::Call({cv, "itemconfigure", item_[8 + i], "-fill", look.fill, "-state", "normal"});
    } else if (restyle) {
      tcl::Call({cv, "itemconfigure", item_[8 + i], "-state", "hidden"});
    }
  }
  x_ = x;
  y_ = y;
  w_ = w;
  h_ = h;
  look_ = look;
}

}  // namespace quenby::ui::internal
