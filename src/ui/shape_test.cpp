// A shape redrawn with another look shows what a shape drawn with that look
// from the start shows: same items in the same places and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "ui/shape.h"
#include "ui/test_support.h"
#include "ui/ui.h"

namespace ui = quenby::ui;
using ui::internal::Shape;
using ui::internal::ShapeLook;
using ui::testing::App;

namespace {

// Each shown item of the tag as "type coords fill-or-image", sorted (corner
// images are shared by every shape of one look).
std::vector<std::string> ShownItems(const std::string& canvas, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream ids(ui::tcl::Call({canvas, "find", "withtag", tag}));
  for (std::string id; ids >> id;) {
    if (ui::tcl::Call({canvas, "itemcget", id, "-state"}) == "hidden") continue;
    std::string type = ui::tcl::Call({canvas, "type", id});
    std::string paint =
        ui::tcl::Call({canvas, "itemcget", id, type == "image" ? "-image" : "-fill"});
    out.push_back(type + " " + ui::tcl::Call({canvas, "coords", id}) + " " + paint);
  }
  std::sort(out.begin(), out.end());
  return out;
}

ShapeLook Look(int radius, int border, const std::string& fill, const std::string& borderColor) {
  ShapeLook l;
  l.radius = radius;
  l.border = border;
  l.bg = "#123456";
  l.fill = fill;
  l.border_color = borderColor;
  return l;
}

}  // namespace

TEST(UiShape, RestyledShapeMatchesOneDrawnThatWay) {
  App();
  const std::string cv = ".shapes";
  ui::tcl::Call({"canvas", cv, "-width", 200, "-height", 100});
  struct Case {
    const char* name;
    std::vector<ShapeLook> looks;  // drawn in turn; the last is the one compared
  } cases[] = {
      // The radio button's ring: selected (thick, filled) then not (thin, no fill).
      {"thick ring to thin", {Look(11, 6, "#ffffff", "#0000ff"), Look(11, 3, "", "#888888")}},
      {"thin ring to thick", {Look(11, 3, "", "#888888"), Look(11, 6, "#ffffff", "#0000ff")}},
      {"fill hidden while the border changed",
       {Look(4, 2, "#ffffff", "#0000ff"), Look(4, 5, "", "#0000ff"),
        Look(4, 5, "#ffffff", "#0000ff")}},
      {"radius changes", {Look(2, 1, "#ffffff", "#0000ff"), Look(9, 1, "#ffffff", "#0000ff")}},
      {"border removed and back",
       {Look(6, 3, "#ffffff", "#0000ff"), Look(6, 0, "#ffffff", ""),
        Look(6, 1, "#ffffff", "#00ff00")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd box leaves the straight parts a pixel wide.
    for (int size : {22, 23, 40}) {
      Shape redrawn(cv, "redrawn"), fresh(cv, "fresh");
      for (const ShapeLook& l : c.looks) redrawn.Draw(0, 0, size, size, l);
      fresh.Draw(0, 0, size, size, c.looks.back());
      EXPECT_EQ(ShownItems(cv, "redrawn"), ShownItems(cv, "fresh")) << "box " << size;
      redrawn.Delete();
      fresh.Delete();
    }
  }
  ui::tcl::Call({"destroy", cv});
}
