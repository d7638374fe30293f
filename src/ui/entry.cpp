/*
 * Shows a text entry as a canvas with a rounded box drawn on it and a real Tk entry embedded
 * inside. Apply sends the node's options to both windows and then calls Layout, which a resize
 * also calls by itself. The text is kept only in the Tk entry, so the public methods go over to
 * the GUI thread, check that the node is alive and talk to Tk directly.
 */
#include <algorithm>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/shape.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

class EntryNode : public Node {
 public:
  using Node::Node;
  std::string entry;  // the Tk entry inside the drawn box
  std::string item;
  Shape shape;
  // The size last asked of Tk. Apply clamps to at least 1, so -1 makes its first call send the
  // size.
  int reqW = -1, reqH = -1;

  std::string InputPath() const override { return entry; }
  std::string ChildBg() const override { return Color("fg_color"); }

  void Create(const std::string& p) {
    path = p;
    MakeCanvas(path, Px("width"), Px("height"), ParentBg(), "QuenbyEntry");
    shape = Shape(path);
    entry = path + ".e";
    tcl::Call({"entry", entry, "-borderwidth", 0, "-highlightthickness", 0, "-relief", "flat",
               "-selectborderwidth", 0});
    item = tcl::Call({path, "create", "window", 0, 0, "-anchor", "w", "-window", entry});
    Attach();
    // Paste replaces the selection, as users expect everywhere (Tk's X11
    // default inserts beside it).
    InternalBind(
        "<<Paste>>", [this](const Event&) { Paste(); }, entry, true);
  }

  void Paste() {
    if (!alive || Str("state") == "disabled") return;
    std::string text;
    // This fails when the clipboard has no text to give. It comes before the delete so that the
    // selection then stays as it was.
    if (!tcl::TryCall({"clipboard", "get"}, &text)) return;
    if (tcl::Call({entry, "selection", "present"}) == "1")
      tcl::Call({entry, "delete", "sel.first", "sel.last"});
    tcl::Call({entry, "insert", "insert", text});
    tcl::Call({"::tk::EntrySeeInsert", entry});
  }

  void Apply() override {
    if (!alive) return;
    int w = std::clamp(Px("width"), 1, kMaxWindowPx), h = std::clamp(Px("height"), 1, kMaxWindowPx);
    if (w != reqW || h != reqH) {
      reqW = w;
      reqH = h;
      tcl::Call({path, "configure", "-width", w, "-height", h});
    }
    std::string fg = Color("fg_color"), text = Color("text_color");
    bool disabled = Str("state") == "disabled";
    // The background and text colours are the same in every state, so Tk's own disabled or
    // readonly colours never show as a patch inside the drawn box.
    tcl::Call({entry,
               "configure",
               "-background",
               fg,
               "-disabledbackground",
               fg,
               "-readonlybackground",
               fg,
               "-foreground",
               text,
               "-disabledforeground",
               text,
               "-insertbackground",
               text,
               "-font",
               FontName(opts["font"]),
               "-state",
               disabled ? "disabled" : "normal",
               "-show",
               Str("show"),
               "-justify",
               Str("justify").empty() ? "left" : Str("justify")});
    Layout();
  }

  void Recolor() override { Apply(); }

  void Layout() {
    std::string bg = Color("bg_color");
    tcl::Call({path, "configure", "-background", bg});
    // Until a resize has been reported lastW and lastH are -1, and the requested size stands in.
    int w = lastW > 0 ? lastW : reqW, h = lastH > 0 ? lastH : reqH;
    ShapeLook look;
    look.radius = Px("corner_radius");
    look.border = Px("border_width");
    look.bg = bg;
    look.fill = IsTransparent("fg_color") ? "" : Color("fg_color");
    look.border_color = Color("border_color");
    shape.Draw(0, 0, w, h, look);
    // Keeps the square entry clear of the rounded corners: at 140 by 28 with radius 6 and border
    // 2, pad is 10 and the entry is 120 wide and 22 high, centred on y 14.
    int pad = std::max(look.radius, look.border) + 4;
    int innerH = std::max(h - 2 * (look.border + 1), 1);
    tcl::Call({path, "coords", item, pad, h / 2});
    tcl::Call({path, "itemconfigure", item, "-width", std::max(w - 2 * pad, 1), "-height", innerH});
  }

  void OnConfigure(int, int) override { Layout(); }
};

namespace {
// Strings go on to Tk unchecked, so its other index forms work too; a null or a fraction throws
// here.
tcl::Arg Index(const Value& v) {
  if (v.is_number_integer()) return tcl::Arg(static_cast<long long>(v.get<long long>()));
  if (v.is_string()) return tcl::Arg(v.get<std::string>());
  throw Error("an entry index is a number, \"end\" or \"insert\"");
}

// The cast is unchecked: n must come from the Entry constructor, which makes an EntryNode.
EntryNode& LiveEntry(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return static_cast<EntryNode&>(*n);
}
}  // namespace

}  // namespace internal

Entry::Entry(const Widget& master, const Options& options)
    : Widget(OnGui([&] {
        auto parent = master.node();
        if (!parent) throw Error("empty master");
        parent->RequireAlive();
        auto node = std::make_shared<internal::EntryNode>("Entry", parent);
        // Options go in before Create, which reads the size from them; a name that SetOption
        // rejects throws before there is a window.
        for (const auto& [k, v] : options) node->SetOption(k, v);
        node->Create(internal::NewChildPath(parent->path));
        node->Apply();
        return std::shared_ptr<internal::Node>(node);
      })) {}

std::string Entry::get() const {
  return OnGui([&] { return tcl::Call({internal::LiveEntry(node_).entry, "get"}); });
}

void Entry::insert(const Value& index, const std::string& text) {
  OnGui([&] {
    auto& n = internal::LiveEntry(node_);
    // A disabled entry still takes text from the program, as Tk's own
    // readonly pattern expects the caller to switch state; keep Tk's rule.
    tcl::Call({n.entry, "insert", internal::Index(index), text});
  });
}

// Tk leaves out the character at last: on "abcd", 0 and 2 leave "cd". With a null last only the
// character at first goes.
void Entry::delete_(const Value& first, const Value& last) {
  OnGui([&] {
    auto& n = internal::LiveEntry(node_);
    if (last.is_null())
      tcl::Call({n.entry, "delete", internal::Index(first)});
    else
      tcl::Call({n.entry, "delete", internal::Index(first), internal::Index(last)});
  });
}

}  // namespace quenby::ui
