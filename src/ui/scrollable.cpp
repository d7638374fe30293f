/*
 * Builds a vertically scrolling frame from nested Tk windows and scrolls by moving the content
 * window inside a clipping view. MakeScrollable creates the outer box, then the view and bar in
 * it, then the content in the view, and returns the content's node, which passes option calls on
 * to the box. Size requests, view resizes, bar clicks and drags, the wheel and yview_moveto() all
 * lead to Relayout, which limits the offset, places the content and redraws the thumb. A set of
 * registered nodes lets the shared wheel handler find the frame under the pointer.
 */
#include <tk.h>

#include <algorithm>
#include <set>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/frame_node.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

// The scrolling content frame. Its window is placed by a geometry manager of
// our own inside a plain clipping frame (the view): as wide as the view, as
// high as its content asks (never more than X can hold), moved up by the
// scroll offset. The outer FrameNode draws the box and holds the view and
// the scroll bar side by side.
class ScrollNode : public FrameNode {
 public:
  using FrameNode::FrameNode;
  std::shared_ptr<FrameNode> box;
  std::string view, bar;
  Shape thumb;
  int offset = 0;
  // Pointer position and scroll offset when the bar was pressed; a negative dragStartY means no
  // drag is going on.
  int dragStartY = -1, dragStartOffset = 0;
  bool mapped = false;
  bool hoverBar = false;

  // Holds plain pointers without owning them: MakeScrollable inserts a node and OnDestroyed
  // removes it.
  static std::set<ScrollNode*>& All() {
    static std::set<ScrollNode*> all;
    return all;
  }

  // Tk calls this when the content asks for a new size; cd is the node handed to
  // Tk_ManageGeometry.
  static void RequestProc(ClientData cd, Tk_Window) { static_cast<ScrollNode*>(cd)->Relayout(); }
  static void LostProc(ClientData, Tk_Window) {}

  // Options of the whole box go to the box; the content frame has none.
  void SetOption(const std::string& key, const Option& v) override { box->SetOption(key, v); }
  Value GetOption(const std::string& key) const override { return box->GetOption(key); }
  std::string ChildBg() const override { return box->alive ? box->ChildBg() : ParentBg(); }

  void Apply() override {
    if (!alive) return;
    box->Apply();
    // Keeps the view and bar clear of the rounded corners and the border: radius 12 and border 2
    // give max(6, 2) = 6.
    int inset = std::max(box->Px("corner_radius") / 2, box->Px("border_width"));
    int sbw = ScalePx(16);
    tcl::Call({"grid", "configure", view, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx",
               tcl::Arg({inset, 0}), "-pady", inset});
    tcl::Call({"grid", "configure", bar, "-row", 0, "-column", 1, "-sticky", "ns", "-pady", inset,
               "-padx", tcl::Arg({0, std::max(inset / 2, 2)})});
    // The bar's width comes out of the requested width: 200 with a bar of 16 leaves 184 for the
    // view.
    tcl::Call({view, "configure", "-width", std::clamp(box->Px("width") - sbw, 1, kMaxWindowPx),
               "-height", std::clamp(box->Px("height"), 1, kMaxWindowPx)});
    tcl::Call({bar, "configure", "-width", sbw});
    Recolor();
  }

  void Recolor() override {
    if (!alive) return;
    std::string bg = ChildBg();
    tcl::Call({view, "configure", "-background", bg});
    tcl::Call({path, "configure", "-background", bg});
    DrawBar();
  }

  void Rescale() override { Apply(); }

  void Relayout() {
    if (!alive) return;
    Tk_Window viewWin = Tk_Parent(tkwin);
    int vw = std::max(Tk_Width(viewWin), 1), vh = std::max(Tk_Height(viewWin), 1);
    int ch = std::clamp(Tk_ReqHeight(tkwin), 1, kMaxWindowPx);
    // Content 1000 high in a view of 300 allows offsets 0 to 700. If the content shrinks to 500,
    // an offset of 600 is pulled back to 200; content that fits stays at 0.
    offset = std::clamp(offset, 0, std::max(0, ch - vh));
    Tk_MoveResizeWindow(tkwin, 0, -offset, vw, ch);
    // Mapping a managed window is the geometry manager's job, so without this the content would
    // stay invisible. Once is enough.
    if (!mapped) {
      Tk_MapWindow(tkwin);
      mapped = true;
    }
    DrawBar();
  }

  // The visible part of the content as top and bottom fractions: offset 350 in content of 1000
  // with a view of 300 gives 0.35 and 0.65. Content that fits gives exactly 0 and 1, which DrawBar
  // takes as the sign to hide the thumb.
  std::pair<double, double> Fractions() const {
    Tk_Window viewWin = Tk_Parent(tkwin);
    double vh = std::max(Tk_Height(viewWin), 1);
    double ch = std::max(std::min(Tk_ReqHeight(tkwin), kMaxWindowPx), 1);
    if (ch <= vh) return {0.0, 1.0};
    return {offset / ch, std::min(1.0, (offset + vh) / ch)};
  }

  // Accepts any offset, even a negative one, because Relayout clamps it; callers need not check
  // the range.
  void ScrollTo(int y) {
    offset = y;
    Relayout();
  }

  void DrawBar() {
    std::string bg = box->Color("scrollbar_fg_color");
    tcl::Call({bar, "configure", "-background", bg});
    auto [top, bottom] = Fractions();
    int bw = std::max(tcl::ToInt(tcl::Call({"winfo", "width", bar})), 1);
    int bh = std::max(tcl::ToInt(tcl::Call({"winfo", "height", bar})), 1);
    if (top <= 0.0 && bottom >= 1.0) {
      thumb.Hide();
      return;
    }
    int pad = std::max(bw / 4, 2);
    int y1 = static_cast<int>(top * bh), y2 = static_cast<int>(bottom * bh);
    // Keeps the thumb of very long content large enough to grab: in a bar 16 wide, a thumb from
    // 100 to 104 is stretched to 116.
    if (y2 - y1 < bw) y2 = std::min(bh, y1 + bw);
    ShapeLook look;
    look.radius = (bw - 2 * pad) / 2;
    look.bg = bg;
    look.fill = box->Color(hoverBar ? "scrollbar_button_hover_color" : "scrollbar_button_color");
    thumb.Draw(pad, y1, bw - 2 * pad, y2 - y1, look);
  }

  void Wheel(int notches) { ScrollTo(offset + notches * ScalePx(40)); }

  void OnDestroyed() override { All().erase(this); }
};

namespace {

// The wheel bindings serve all scrollable frames at once. Adding them again for a second frame
// would scroll twice per notch.
bool g_wheel_bound = false;

// The mouse wheel arrives as buttons 4 and 5 on X11, at the window under the
// pointer: the innermost scrollable frame that holds that window scrolls.
void WheelAt(const std::string& window, int notches) {
  ScrollNode* best = nullptr;
  size_t bestLen = 0;
  for (ScrollNode* s : ScrollNode::All()) {
    const std::string& root = s->box->path;
    // The added dot makes this match whole path parts, so ".a.bc" does not count as inside ".a.b".
    if (window == root || window.compare(0, root.size() + 1, root + ".") == 0) {
      // All matching roots are prefixes of the same path, so the longest one is the innermost
      // frame.
      if (root.size() > bestLen) {
        best = s;
        bestLen = root.size();
      }
    }
  }
  if (best && best->alive) best->Wheel(notches);
}

void BindWheel() {
  if (g_wheel_bound) return;
  g_wheel_bound = true;
  std::string up = tcl::NewCommand([](int objc, Tcl_Obj* const objv[]) {
    if (objc > 0) WheelAt(Tcl_GetString(objv[0]), -1);
    return TCL_OK;
  });
  std::string down = tcl::NewCommand([](int objc, Tcl_Obj* const objv[]) {
    if (objc > 0) WheelAt(Tcl_GetString(objv[0]), 1);
    return TCL_OK;
  });
  // The leading plus sign adds to the existing bindings of "all" instead of replacing them.
  tcl::Call({"bind", "all", "<Button-4>", "+" + up + " %W"});
  tcl::Call({"bind", "all", "<Button-5>", "+" + down + " %W"});
}

// Tk keeps a pointer to this record while it manages a window, so it must not be a local variable.
Tk_GeomMgr g_mgr = {"quenbyscroll", ScrollNode::RequestProc, ScrollNode::LostProc};

ScrollNode& LiveScroll(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return static_cast<ScrollNode&>(*n);
}

}  // namespace

std::shared_ptr<Node> MakeScrollable(const Widget& master, const Options& options) {
  auto parent = master.node();
  if (!parent) throw Error("empty master");
  parent->RequireAlive();
  auto box = std::make_shared<FrameNode>("ScrollableFrame", parent);
  // A frame on a plain frame takes the theme's second tone, so nesting shows.
  if (parent->ChildBg() == ResolveColor(ThemeValue("Frame", "fg_color")))
    box->opts["fg_color"] = ThemeValue("Frame", "top_fg_color");
  box->opts.erase("top_fg_color");
  for (const auto& [k, v] : options) box->SetOption(k, v);
  // Checked before Create, so a refused orientation leaves no window behind.
  if (box->Str("orientation") != "vertical") throw Error("only vertical scrolling exists");
  box->Create(NewChildPath(parent->path));

  auto node = std::make_shared<ScrollNode>("Frame", box);
  node->box = box;
  node->opts.clear();
  node->view = box->path + ".view";
  node->bar = box->path + ".bar";
  tcl::Call({"frame", node->view, "-borderwidth", 0, "-highlightthickness", 0});
  MakeCanvas(node->bar, 16, 16, box->ChildBg());
  node->thumb = Shape(node->bar, "thumb");
  // The view's cell takes all spare space; the bar's column has no weight and keeps its width.
  tcl::Call({"grid", "rowconfigure", box->path, 0, "-weight", 1});
  tcl::Call({"grid", "columnconfigure", box->path, 0, "-weight", 1});
  node->path = node->view + ".content";
  MakeCanvas(node->path, 1, 1, box->ChildBg());
  node->shape = Shape(node->path);
  node->outer = box->path;
  node->Attach();
  // From here on Tk hands the plain node pointer to RequestProc, so the node must outlive the
  // managed window.
  Tk_ManageGeometry(node->tkwin, &g_mgr, node.get());
  ScrollNode::All().insert(node.get());

  ScrollNode* raw = node.get();
  box->InternalBind(
      "<Configure>", [raw](const Event&) { raw->Relayout(); }, node->view);
  box->InternalBind(
      "<Configure>", [raw](const Event&) { raw->DrawBar(); }, node->bar);
  box->InternalBind(
      "<Enter>",
      [raw](const Event&) {
        raw->hoverBar = true;
        raw->DrawBar();
      },
      node->bar);
  box->InternalBind(
      "<Leave>",
      [raw](const Event&) {
        raw->hoverBar = false;
        raw->DrawBar();
      },
      node->bar);
  box->InternalBind(
      "<ButtonPress-1>",
      [raw](const Event& e) {
        auto [top, bottom] = raw->Fractions();
        int bh = std::max(tcl::ToInt(tcl::Call({"winfo", "height", raw->bar})), 1);
        int ch = std::max(Tk_ReqHeight(raw->tkwin), 1);
        if (e.y < top * bh || e.y > bottom * bh) {
          // A click beside the thumb centres the view there.
          int vh = Tk_Height(Tk_Parent(raw->tkwin));
          // In a bar 200 high, with content 1000 and a view of 300, a click at 100 maps to 500 and
          // scrolls to 350.
          raw->ScrollTo(static_cast<int>(static_cast<double>(e.y) / bh * ch) - vh / 2);
        }
        // Recorded after the possible jump, so a drag that follows continues from the new offset.
        raw->dragStartY = e.y;
        raw->dragStartOffset = raw->offset;
      },
      node->bar);
  box->InternalBind(
      "<B1-Motion>",
      [raw](const Event& e) {
        if (raw->dragStartY < 0) return;
        int bh = std::max(tcl::ToInt(tcl::Call({"winfo", "height", raw->bar})), 1);
        int ch = std::max(Tk_ReqHeight(raw->tkwin), 1);
        // Measured from the press, not from the previous event, so rounding errors do not add up.
        // With content 1000 and a bar of 200, moving 20 pixels scrolls by 100.
        raw->ScrollTo(raw->dragStartOffset + (e.y - raw->dragStartY) * ch / bh);
      },
      node->bar);
  box->InternalBind(
      "<ButtonRelease-1>", [raw](const Event&) { raw->dragStartY = -1; }, node->bar);
  BindWheel();
  box->Apply();
  node->Apply();
  return node;
}

}  // namespace internal

ScrollableFrame::ScrollableFrame(const Widget& master, const Options& options)
    : Frame(OnGui([&] { return internal::MakeScrollable(master, options); })) {}

void ScrollableFrame::yview_moveto(double fraction) {
  OnGui([&] {
    auto& n = internal::LiveScroll(node_);
    // The fraction is of the whole content height, not of the scrollable range: 1.0 of 1000 asks
    // for 1000, which Relayout limits to 700 in a view of 300.
    n.ScrollTo(static_cast<int>(std::clamp(fraction, 0.0, 1.0) *
                                std::min(Tk_ReqHeight(n.tkwin), internal::kMaxWindowPx)));
  });
}

std::pair<double, double> ScrollableFrame::yview() const {
  return OnGui([&] { return internal::LiveScroll(node_).Fractions(); });
}

}  // namespace quenby::ui
