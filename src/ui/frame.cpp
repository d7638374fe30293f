/*
 * Draws a frame as a canvas with an optional rounded box and passes its colour down to the widgets
 * inside. MakeFrame settles the options, then Create makes the canvas and Apply brings it in line
 * with them; a later resize only redraws. When the colour that children see changes, Apply
 * recolours everything below the frame.
 */
#include "ui/widget.h"
#include "ui/frame_node.h"

#include "ui/dispatcher.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

FrameNode::FrameNode(const std::string& kind, const std::shared_ptr<Node>& parent)
    : Node(kind, parent) {}

void FrameNode::Create(const std::string& p) {
  path = p;
  // Records what the canvas is made with, so that Apply and Draw later send only what differs.
  lastBg = ParentBg();
  reqW = Px("width");
  reqH = Px("height");
  MakeCanvas(path, reqW, reqH, lastBg, "QuenbyFrame");
  shape = Shape(path);
  Attach();
}

// A transparent frame hands down the colour behind it, so transparent widgets nested inside it
// still blend in.
std::string FrameNode::ChildBg() const {
  if (IsTransparent("fg_color")) return Color("bg_color").empty() ? ParentBg() : Color("bg_color");
  return Color("fg_color");
}

void FrameNode::Apply() {
  if (!alive) return;
  int w = Px("width"), h = Px("height");
  if (w != reqW || h != reqH) {
    reqW = w;
    reqH = h;
    tcl::Call({path, "configure", "-width", std::clamp(w, 1, kMaxWindowPx), "-height",
               std::clamp(h, 1, kMaxWindowPx)});
  }
  Draw();
  std::string cb = ChildBg();
  if (cb != lastChildBg) {
    // MakeFrame calls Apply before the frame can have children, so the first colour has nothing to
    // recolour.
    bool first = lastChildBg.empty();
    lastChildBg = cb;
    if (!first) RecolorTree(path);
  }
}

void FrameNode::Draw() {
  std::string bg = Color("bg_color");
  if (bg != lastBg) {
    lastBg = bg;
    tcl::Call({path, "configure", "-background", bg});
  }
  int w = lastW > 0 ? lastW : std::max(reqW, 1);
  int h = lastH > 0 ? lastH : std::max(reqH, 1);
  ShapeLook look;
  look.radius = Px("corner_radius");
  look.border = Px("border_width");
  look.bg = bg;
  look.fill = IsTransparent("fg_color") ? "" : Color("fg_color");
  look.border_color = Color("border_color");
  // Without fill and border only the canvas's own background is left to show.
  if (look.fill.empty() && look.border == 0)
    shape.Hide();
  else
    shape.Draw(0, 0, w, h, look);
}

void FrameNode::OnConfigure(int, int) { Draw(); }

std::shared_ptr<FrameNode> MakeFrame(const Widget& master, const Options& options) {
  auto parent = master.node();
  if (!parent) throw Error("empty master");
  parent->RequireAlive();
  auto node = std::make_shared<FrameNode>("Frame", parent);
  // A frame on a frame takes the theme's second tone, so nesting shows.
  // A frame on a plain frame takes the theme's second tone, so nesting shows.
  if (parent->ChildBg() == ResolveColor(ThemeValue("Frame", "fg_color")))
    node->opts["fg_color"] = ThemeValue("Frame", "top_fg_color");
  node->opts.erase("top_fg_color");
  // Set after the theme's tones, so a caller's own fg_color wins.
  for (const auto& [k, v] : options) node->SetOption(k, v);
  node->Create(NewChildPath(parent->path));
  node->Apply();
  return node;
}

}  // namespace internal

Frame::Frame(const Widget& master, const Options& options)
    : Widget(OnGui(
          [&] { return std::shared_ptr<internal::Node>(internal::MakeFrame(master, options)); })) {}

}  // namespace quenby::ui
