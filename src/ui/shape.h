#pragma once
// A rounded rectangle with an optional border, drawn on a Tk canvas.
//
// X11 canvases draw without anti-aliasing, so the four corners are small
// photo images computed here with 4x4 supersampling (blended against the
// colour behind the widget) and the straight parts are plain rectangles.
// Corner images are cached per look and shared by every widget; Draw does
// nothing when neither size nor look changed, and a resize only moves items.
// GUI thread only.
#include <string>

namespace quenby::ui::internal {

struct ShapeLook {
  int radius = 0;
  int border = 0;
  std::string bg;    // colour around the shape
  std::string fill;  // "" : no fill of its own (bg shows through)
  std::string border_color;
  bool operator==(const ShapeLook&) const = default;
};

class Shape {
 public:
  Shape() = default;
  explicit Shape(std::string canvas, std::string tag = "shape")
      : canvas_(std::move(canvas)), tag_(std::move(tag)) {}
  // Draws the shape over the rectangle (x, y, w, h) of the canvas.
  void Draw(int x, int y, int w, int h, ShapeLook look);
  void Hide();
  // Removes the items; the next Draw makes them again.
  void Delete();
  const std::string& tag() const { return tag_; }

 private:
  std::string canvas_;
  std::string tag_;
  bool created_ = false;
  bool hidden_ = false;
  int x_ = -1, y_ = -1, w_ = -1, h_ = -1;
  ShapeLook look_;
  std::string corners_key_;
  std::string item_[10];  // 4 corners, 4 border strips, 2 fill bands
};

// "#rrggbb" of any Tk colour (cached).
std::string HexColor(const std::string& color);

}  // namespace quenby::ui::internal
