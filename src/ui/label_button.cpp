/*
 * Draws labels and buttons as a canvas with a text item over an optional rounded box. Apply
 * measures the text, asks for a window large enough and ends in Layout, which paints the box and
 * places the text for the size the window really has. Resizes, hover and recolouring go to Layout
 * without measuring again. Buttons override the hooks for fill and padding, and add mouse handling
 * that ends in Invoke.
 */
#include <algorithm>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/text_node.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

void TextNode::Create(const std::string& p) {
  path = p;
  lastBg = ParentBg();
  MakeCanvas(path, std::max(Px("width"), 1), std::max(Px("height"), 1), lastBg, TkClass());
  shape = Shape(path);
  textItem = tcl::Call(
      {path, "create", "text", 0, 0, "-anchor", "center", "-font", FontName(opts["font"])});
  Attach();
}

std::string TextNode::ChildBg() const {
  return IsTransparent("fg_color") ? Color("bg_color") : Color("fg_color");
}

std::string TextNode::FillColor() const {
  return IsTransparent("fg_color") ? "" : Color("fg_color");
}

// A widget without a text_color_disabled option keeps its normal text colour when disabled.
std::string TextNode::TextColor() const {
  return Str("state") == "disabled" && opts.count("text_color_disabled")
             ? Color("text_color_disabled")
             : Color("text_color");
}

int TextNode::PadX() const {
  // The radius counts for at most half the height, so a huge one cannot push the text far in: with
  // padx 0 and height 28, radius 6 gives 4 and radius 1000 gives 8.
  return std::max(Px("padx"), std::min(Px("corner_radius"), Px("height") / 2) / 2 + 1);
}
int TextNode::PadY() const { return Px("pady"); }

void TextNode::Apply() {
  if (!alive) return;
  std::string font = FontName(opts["font"]);
  int wrap = Px("wraplength");
  // Text, font and wrap length must reach Tk before MeasureItem, which reads the size of the item
  // as laid out. A wrap length of 0 means no wrapping.
  tcl::Call({path, "itemconfigure", textItem, "-text", Str("text"), "-font", font, "-justify",
             Str("justify").empty() ? "center" : Str("justify"), "-width", wrap, "-fill",
             TextColor()});
  // Text size: the bounding box that Tk's own layout gives the item.
  ItemSize text = MeasureItem(path, textItem);
  textW = text.width;
  textH = text.height;
  // The canvas asks for the text's size, never more than X can hold: a
  // huge text is cut, not allowed to end the process.
  int w = std::clamp(std::max(Px("width"), textW + 2 * PadX()), 1, kMaxWindowPx);
  int h = std::clamp(std::max(Px("height"), textH + 2 * PadY()), 1, kMaxWindowPx);
  if (w != reqW || h != reqH) {
    reqW = w;
    reqH = h;
    tcl::Call({path, "configure", "-width", w, "-height", h});
  }
  Layout();
}

void TextNode::Layout() {
  std::string bg = Color("bg_color");
  if (bg != lastBg) {
    lastBg = bg;
    tcl::Call({path, "configure", "-background", bg});
  }
  int w = lastW > 0 ? lastW : reqW;
  int h = lastH > 0 ? lastH : reqH;
  ShapeLook look;
  look.radius = Px("corner_radius");
  look.border = Px("border_width");
  look.bg = bg;
  look.fill = FillColor();
  look.border_color = opts.count("border_color") ? Color("border_color") : "";
  if (look.fill.empty() && look.border == 0)
    shape.Hide();
  else
    shape.Draw(0, 0, w, h, look);
  // Text position by anchor; text larger than the window starts at its
  // top-left so its beginning stays visible.
  std::string anchor = Str("anchor");
  // The tests below look for single letters, and "center" contains both n and e: left in place, it
  // would put the text at the top right.
  if (anchor == "center") anchor.clear();
  // Text that is too wide overrides an east anchor: at width 100 with PadX 4, anything over 92
  // pixels starts at the left.
  bool west = anchor.find('w') != std::string::npos || textW > w - 2 * PadX();
  bool east = !west && anchor.find('e') != std::string::npos;
  bool north = anchor.find('n') != std::string::npos || textH > h;
  bool south = !north && anchor.find('s') != std::string::npos;
  // x and y are the point where the item's own anchor sits: at width 100 with PadX 4, anchor "e"
  // gives x 96 and the text ends there.
  int x = west ? PadX() : east ? w - PadX() : w / 2;
  int y = north ? PadY() : south ? h - PadY() : h / 2;
  std::string a = std::string(north ? "n" : south ? "s" : "") + (west ? "w" : east ? "e" : "");
  if (a.empty()) a = "center";
  // Layout runs on every resize and hover change, so Tk is called only when the position or anchor
  // really moves.
  if (x != textX || y != textY) {
    textX = x;
    textY = y;
    tcl::Call({path, "coords", textItem, x, y});
  }
  if (a != textAnchor) {
    textAnchor = a;
    tcl::Call({path, "itemconfigure", textItem, "-anchor", a});
  }
}

void TextNode::OnConfigure(int, int) { Layout(); }

void TextNode::Recolor() {
  if (!alive) return;
  tcl::Call({path, "itemconfigure", textItem, "-fill", TextColor()});
  Layout();
}

// ---- Label ---------------------------------------------------------------

class LabelNode : public TextNode {
 public:
  using TextNode::TextNode;
  std::string TkClass() const override { return "QuenbyLabel"; }
  void Init() {}
};

// ---- Button --------------------------------------------------------------

class ButtonNode : public TextNode {
 public:
  using TextNode::TextNode;
  std::string TkClass() const override { return "QuenbyButton"; }
  void Init() {
    // ClassBind sets these handlers once for the whole class, so they must work on the node they
    // are given and not capture this.
    auto self = [](Node& n) -> ButtonNode& { return static_cast<ButtonNode&>(n); };
    ClassBind("QuenbyButton", "<Enter>", [self](Node& n, const Event&) { self(n).SetHover(true); });
    ClassBind("QuenbyButton", "<Leave>",
              [self](Node& n, const Event&) { self(n).SetHover(false); });
    // X sends the release to the window where the press began, wherever the pointer is by then, so
    // the position has to be checked: on a button 100 wide, x 99 is a click and x 100 is not.
    ClassBind("QuenbyButton", "<ButtonRelease-1>", [self](Node& n, const Event& e) {
      ButtonNode& b = self(n);
      // Released over the button: a click. Released elsewhere: nothing.
      if (e.x >= 0 && e.y >= 0 && e.x < std::max(b.lastW, b.reqW) &&
          e.y < std::max(b.lastH, b.reqH))
        b.Invoke();
    });
  }
  void SetHover(bool on) {
    if (!alive || hovered == on) return;
    hovered = on;
    Layout();
  }
  std::string FillColor() const override {
    if (hovered && Flag("hover") && Str("state") != "disabled" && !IsTransparent("hover_color"))
      return Color("hover_color");
    return IsTransparent("fg_color") ? "" : Color("fg_color");
  }
  int PadX() const override {
    // The padx option plays no part here. Radius 6, border 0 and spacing 2 give 3 + 0 + 2 + 4 = 9.
    return std::max(Px("corner_radius") / 2, 2) + Px("border_width") + Px("border_spacing") + 4;
  }
  int PadY() const override { return Px("border_width") + Px("border_spacing"); }
  // Mouse clicks and Button::invoke both end here, so a disabled button runs its command for
  // neither.
  void Invoke() {
    if (!alive || Str("state") == "disabled") return;
    RunCommand();
  }
};

}  // namespace internal

Label::Label(const Widget& master, const Options& options)
    : Widget(OnGui([&] {
        return std::shared_ptr<internal::Node>(
            internal::MakeTextWidget<internal::LabelNode>("Label", master, options));
      })) {}

Button::Button(const Widget& master, const Options& options)
    : Widget(OnGui([&] {
        return std::shared_ptr<internal::Node>(
            internal::MakeTextWidget<internal::ButtonNode>("Button", master, options));
      })) {}

// An empty handle or a dead widget throws, while a disabled button returns quietly.
void Button::invoke() {
  OnGui([&] {
    if (!node_) throw Error("empty widget handle");
    node_->RequireAlive();
    static_cast<internal::ButtonNode*>(node_.get())->Invoke();
  });
}

}  // namespace quenby::ui
