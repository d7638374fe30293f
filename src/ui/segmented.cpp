/*
 * Shows a list of texts as a row of pills on one Tk canvas and lets a click or a call to set()
 * pick one. Apply turns the options into canvas items and natural widths; Draw turns those widths,
 * the current size, the selection and the hover into positions and colours. Draw also records
 * where each segment lies, and Hit reads that back to turn a pointer position into an index for
 * SetHover and Choose. Create has to run before Apply, because the items are made on the canvas it
 * opens.
 */
#include <algorithm>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/shape.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

// A track in fg_color holding one pill per value; the selected pill in the
// accent colour. Drawn on one canvas; clicks are found by position.
class SegmentedNode : public Node {
 public:
  using Node::Node;
  Shape track;
  std::vector<Shape> pills;
  std::vector<std::string> texts;  // text items
  std::vector<std::string> values;
  // Both are indexed like values and rewritten by Draw, so Hit matches what was last drawn.
  std::vector<int> segX, segW;  // layout of each segment
  std::string selected;
  int hovered = -1;
  // The size last asked of the canvas; -1 makes the first Apply configure it.
  int reqW = -1, reqH = -1;

  // Checked before storing: Apply reads the elements as strings without testing them again.
  void SetOption(const std::string& key, const Option& v) override {
    if (key == "values") {
      const Value& val = v.value();
      if (!val.is_array()) throw Error("values must be a list of texts");
      for (const Value& e : val)
        if (!e.is_string()) throw Error("values must be a list of texts");
    }
    Node::SetOption(key, v);
  }

  void Create(const std::string& p) {
    path = p;
    MakeCanvas(path, Px("width"), Px("height"), ParentBg(), "QuenbySegmented");
    track = Shape(path, "track");
    Attach();
    auto self = [](Node& n) -> SegmentedNode& { return static_cast<SegmentedNode&>(n); };
    ClassBind("QuenbySegmented", "<Motion>",
              [self](Node& n, const Event& e) { self(n).SetHover(self(n).Hit(e.x, e.y)); });
    ClassBind("QuenbySegmented", "<Leave>",
              [self](Node& n, const Event&) { self(n).SetHover(-1); });
    // The release position decides, so pressing on one pill and releasing over another picks the
    // second, and releasing outside picks nothing.
    ClassBind("QuenbySegmented", "<ButtonRelease-1>", [self](Node& n, const Event& e) {
      SegmentedNode& s = self(n);
      int i = s.Hit(e.x, e.y);
      if (i >= 0) s.Choose(s.values[static_cast<size_t>(i)], true);
    });
  }

  int Hit(int x, int y) const {
    if (y < 0 || y >= std::max(lastH, reqH)) return -1;
    // Half-open ranges keep neighbours apart: a segment at 2 of width 50 covers 2 to 51, and the
    // next starts at 52.
    for (size_t i = 0; i < segX.size(); ++i)
      if (x >= segX[i] && x < segX[i] + segW[i]) return static_cast<int>(i);
    return -1;
  }

  void SetHover(int i) {
    if (i == hovered) return;
    hovered = i;
    Draw();
  }

  // runCommand marks a user's click. The disabled state blocks just those, so set() still changes
  // the selection.
  void Choose(const std::string& value, bool runCommand) {
    if (!alive) return;
    if (runCommand && Str("state") == "disabled") return;
    // Choosing the chosen value again is no change and runs nothing.
    if (value == selected) return;
    // A value not in the list clears the selection, and then no command runs.
    selected = std::find(values.begin(), values.end(), value) != values.end() ? value : "";
    Draw();
    if (runCommand && !selected.empty()) RunCommand(selected);
  }

  void Apply() override {
    if (!alive) return;
    std::vector<std::string> now;
    for (const Value& e : opts["values"]) now.push_back(e.get<std::string>());
    // Items are rebuilt only for a changed list; a new font or colour reuses them.
    if (now != values) {
      for (auto& s : pills) s.Delete();
      for (auto& t : texts) tcl::Call({path, "delete", t});
      pills.clear();
      texts.clear();
      values = now;
      for (size_t i = 0; i < values.size(); ++i) {
        pills.emplace_back(path, "pill" + std::to_string(i));
        texts.push_back(tcl::Call(
            {path, "create", "text", 0, 0, "-anchor", "center", "-font", FontName(opts["font"])}));
      }
      if (std::find(values.begin(), values.end(), selected) == values.end()) selected.clear();
      hovered = -1;
    }
    std::string font = FontName(opts["font"]);
    int pad = ScalePx(12), bw = Px("border_width");
    std::vector<int> natural;
    int total = 0;
    int textH = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      // Text and font must be set before measuring, as the pill width comes from the result.
      tcl::Call({path, "itemconfigure", texts[i], "-text", values[i], "-font", font});
      ItemSize text = MeasureItem(path, texts[i]);
      natural.push_back(text.width + 2 * pad);
      textH = std::max(textH, text.height);
      total += natural.back();
    }
    // With a pad of 12, texts 40 and 60 wide give 64 + 84 = 148; a border of 2 makes 152, which
    // beats a width option of 140.
    int w = std::clamp(std::max(Px("width"), total + 2 * bw), 1, kMaxWindowPx);
    int h = std::clamp(std::max(Px("height"), textH + 2 * bw + 4), 1, kMaxWindowPx);
    if (w != reqW || h != reqH) {
      reqW = w;
      reqH = h;
      tcl::Call({path, "configure", "-width", w, "-height", h});
    }
    natural_ = natural;
    Draw();
  }

  void Recolor() override { Draw(); }
  void OnConfigure(int, int) override { Draw(); }

  void Draw() {
    if (!alive) return;
    std::string bg = Color("bg_color");
    tcl::Call({path, "configure", "-background", bg});
    int w = lastW > 0 ? lastW : reqW, h = lastH > 0 ? lastH : reqH;
    int bw = Px("border_width"), r = Px("corner_radius");
    ShapeLook look;
    look.radius = r;
    look.bg = bg;
    look.fill = Color("fg_color");
    track.Draw(0, 0, w, h, look);
    // Segments share the spare width evenly.
    int total = 0;
    for (int n : natural_) total += n;
    // In a canvas too narrow for the pills this is 0: they keep their natural widths and run past
    // the right edge.
    int spare = std::max(0, w - 2 * bw - total);
    int n = static_cast<int>(values.size());
    segX.assign(values.size(), 0);
    segW.assign(values.size(), 0);
    int x = bw;
    bool disabled = Str("state") == "disabled";
    for (int i = 0; i < n; ++i) {
      // The leftmost pills take the remainder: 11 spare pixels over 3 pills give 4, 4 and 3. With
      // no values the loop is not entered, so n is never 0 here.
      int sw = natural_[static_cast<size_t>(i)] + spare / n + (i < spare % n ? 1 : 0);
      segX[static_cast<size_t>(i)] = x;
      segW[static_cast<size_t>(i)] = sw;
      bool sel = values[static_cast<size_t>(i)] == selected;
      bool hov = i == hovered && !disabled;
      ShapeLook pl;
      // The pill sits bw inside the track, so its radius shrinks by as much, and its corners blend
      // against the track's fill.
      pl.radius = std::max(r - bw, 0);
      pl.bg = look.fill;
      pl.fill = sel ? Color(hov ? "selected_hover_color" : "selected_color")
                    : Color(hov ? "unselected_hover_color" : "unselected_color");
      pills[static_cast<size_t>(i)].Draw(x, bw, sw, h - 2 * bw, pl);
      // Shape::Draw lowers newly made items to the bottom of the canvas, so the pill is lifted
      // over the track and then the text over the pill.
      tcl::Call({path, "raise", pills[static_cast<size_t>(i)].tag(), "track"});
      std::string tc = disabled ? Color("text_color_disabled")
                       : sel    ? Color("selected_text_color")
                                : Color("text_color");
      tcl::Call({path, "coords", texts[static_cast<size_t>(i)], x + sw / 2, h / 2});
      tcl::Call({path, "itemconfigure", texts[static_cast<size_t>(i)], "-fill", tc});
      tcl::Call({path, "raise", texts[static_cast<size_t>(i)]});
      x += sw;
    }
  }

  std::vector<int> natural_;
};

namespace {
// The cast is unchecked and relies on the constructor below having stored a SegmentedNode.
SegmentedNode& LiveSeg(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return static_cast<SegmentedNode&>(*n);
}
}  // namespace

}  // namespace internal

SegmentedButton::SegmentedButton(const Widget& master, const Options& options)
    : Widget(OnGui([&] {
        auto parent = master.node();
        if (!parent) throw Error("empty master");
        parent->RequireAlive();
        auto node = std::make_shared<internal::SegmentedNode>("SegmentedButton", parent);
        // Options come first because Create already reads the width and height.
        for (const auto& [k, v] : options) node->SetOption(k, v);
        node->Create(internal::NewChildPath(parent->path));
        node->Apply();
        return std::shared_ptr<internal::Node>(node);
      })) {}

void SegmentedButton::set(const std::string& value) {
  OnGui([&] { internal::LiveSeg(node_).Choose(value, false); });
}

std::string SegmentedButton::get() const {
  return OnGui([&] { return internal::LiveSeg(node_).selected; });
}

}  // namespace quenby::ui
