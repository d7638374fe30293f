/*
 * Draws radio buttons on Tk canvases and keeps a group in step through a shared string variable. A
 * button that has a variable is selected while the variable equals its "value" option; one without
 * uses its own flag. Clicks, select(), deselect() and StringVar::set() store the new value under
 * the lock and then call Notify, which redraws the live watchers. Apply sets text and requested
 * size and ends in Layout, which draws the ring from the current state.
 */
#include <algorithm>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/shape.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

class RadioNode : public Node {
 public:
  using Node::Node;
  std::shared_ptr<VarState> var;
  bool checkedOwn = false;
  bool hovered = false;
  Shape shape;
  std::string textItem;
  int reqW = -1, reqH = -1, textW = 0, textH = 0;

  // Compares afresh on each call, so setting the variable from "system" to "light" deselects the
  // "system" button without further bookkeeping. It locks var->mu itself, so a caller must not
  // hold that mutex.
  bool Checked() const {
    if (!var) return checkedOwn;
    std::lock_guard<std::mutex> lk(var->mu);
    return var->value == Str("value");
  }

  void SetOption(const std::string& key, const Option& v) override {
    if (key == "variable") {
      if (v.var()) {
        var = v.var();
        // The node must already be owned by a shared_ptr here, as it is in the RadioButton
        // constructor. The weak pointer keeps the variable from holding the button alive.
        var->watchers.push_back(weak_from_this());
        opts[key] = true;
      } else if (v.value().is_null() || v.value() == false) {
        var.reset();
        opts[key] = nullptr;
      } else {
        throw Error("variable must be a StringVar");
      }
      return;
    }
    Node::SetOption(key, v);
  }

  Value GetOption(const std::string& key) const override {
    if (key == "variable") return var ? Value(true) : Value(nullptr);
    return Node::GetOption(key);
  }

  void Create(const std::string& p) {
    path = p;
    MakeCanvas(path, Px("width"), Px("height"), ParentBg(), "QuenbyRadio");
    shape = Shape(path);
    textItem =
        tcl::Call({path, "create", "text", 0, 0, "-anchor", "w", "-font", FontName(opts["font"])});
    Attach();
    // The handlers get their node as an argument and capture no particular button. The cast relies
    // on the class "QuenbyRadio" belonging to RadioNode canvases.
    auto self = [](Node& n) -> RadioNode& { return static_cast<RadioNode&>(n); };
    ClassBind("QuenbyRadio", "<Enter>", [self](Node& n, const Event&) {
      self(n).hovered = true;
      self(n).Layout();
    });
    ClassBind("QuenbyRadio", "<Leave>", [self](Node& n, const Event&) {
      self(n).hovered = false;
      self(n).Layout();
    });
    ClassBind("QuenbyRadio", "<ButtonRelease-1>", [self](Node& n, const Event& e) {
      RadioNode& r = self(n);
      // The button held down keeps sending its events to this window, so a release may lie outside
      // it. Dragging off before letting go thus cancels the click.
      if (e.x >= 0 && e.y >= 0 && e.x < std::max(r.lastW, r.reqW) &&
          e.y < std::max(r.lastH, r.reqH))
        r.Invoke();
    });
  }

  void Apply() override {
    if (!alive) return;
    bool disabled = Str("state") == "disabled";
    tcl::Call({path, "itemconfigure", textItem, "-text", Str("text"), "-font",
               FontName(opts["font"]), "-fill",
               disabled ? Color("text_color_disabled") : Color("text_color")});
    // Measured after the new text and font are set, because the requested size depends on them.
    ItemSize text = MeasureItem(path, textItem);
    textW = text.width;
    textH = text.height;
    int rw = Px("radiobutton_width"), rh = Px("radiobutton_height");
    // With a ring of 22, a gap of 6 and text 50 wide this is 78, unless the "width" option asks
    // for more. Without text the gap is dropped too.
    int w = std::clamp(std::max(Px("width"), rw + (textW ? Gap() + textW : 0)), 1, kMaxWindowPx);
    int h = std::clamp(std::max({Px("height"), rh, textH}), 1, kMaxWindowPx);
    if (w != reqW || h != reqH) {
      reqW = w;
      reqH = h;
      tcl::Call({path, "configure", "-width", w, "-height", h});
    }
    Layout();
  }

  int Gap() const { return ScalePx(6); }

  void Recolor() override { Apply(); }

  void Layout() {
    if (!alive) return;
    std::string bg = Color("bg_color");
    tcl::Call({path, "configure", "-background", bg});
    int h = lastH > 0 ? lastH : reqH;
    int rw = Px("radiobutton_width"), rh = Px("radiobutton_height");
    bool checked = Checked();
    bool disabled = Str("state") == "disabled";
    ShapeLook look;
    // Half the shorter side is the largest useful radius: a 22 by 22 ring is capped at 11, a full
    // circle.
    look.radius = std::min(Px("corner_radius"), std::min(rw, rh) / 2);
    look.bg = bg;
    if (checked) {
      look.border = Px("border_width_checked");
      look.border_color = hovered && !disabled ? Color("hover_color") : Color("fg_color");
      look.fill = bg;
    } else {
      look.border = Px("border_width_unchecked");
      look.border_color = hovered && !disabled ? Color("hover_color") : Color("border_color");
      look.fill = "";
    }
    shape.Draw(0, (h - rh) / 2, rw, rh, look);
    tcl::Call({path, "coords", textItem, rw + Gap(), h / 2});
  }

  void OnConfigure(int, int) override { Layout(); }

  void Select(bool runCommand) {
    if (!alive || Str("state") == "disabled") return;
    if (var) {
      // No Layout is needed here, since this node is among the watchers that SetVar redraws.
      SetVar(var, Str("value"));
    } else {
      checkedOwn = true;
      Layout();
    }
    // Runs after the state has changed, so the callback reads the new value.
    if (runCommand) RunCommand();
  }

  void Invoke() { Select(true); }

  // The inner block releases the lock before Notify: redrawing calls Checked, which takes the same
  // non-recursive mutex and would deadlock.
  static void SetVar(const std::shared_ptr<VarState>& v, const std::string& value) {
    {
      std::lock_guard<std::mutex> lk(v->mu);
      v->value = value;
    }
    Notify(v);
  }

  static void Notify(const std::shared_ptr<VarState>& v) {
    auto watchers = v->watchers;  // a redraw never adds watchers, but be safe
    for (auto& w : watchers)
      if (auto n = w.lock(); n && n->alive) static_cast<RadioNode*>(n.get())->Layout();
    // Drops entries of destroyed buttons, so the list does not keep growing with them.
    std::erase_if(v->watchers, [](const std::weak_ptr<Node>& w) {
      auto n = w.lock();
      return !n || !n->alive;
    });
  }
};

namespace {
RadioNode& LiveRadio(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return static_cast<RadioNode&>(*n);
}
}  // namespace

}  // namespace internal

std::string StringVar::get() const {
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->value;
}

void StringVar::set(const std::string& value) {
  {
    std::lock_guard<std::mutex> lk(state_->mu);
    state_->value = value;
  }
  // Watchers are widgets: their redraw belongs on the GUI thread. Without a
  // running GUI there is nothing to redraw.
  if (tcl::Initialized() && GuiDispatchOpen()) {
    // The value is already stored at this point, so an Error from the redraw is dropped and the
    // call still succeeds.
    try {
      OnGui([&] { internal::RadioNode::Notify(state_); });
    } catch (const Error&) {
    }
  }
}

RadioButton::RadioButton(const Widget& master, const Options& options)
    : Widget(OnGui([&] {
        auto parent = master.node();
        if (!parent) throw Error("empty master");
        parent->RequireAlive();
        auto node = std::make_shared<internal::RadioNode>("RadioButton", parent);
        // Options go in before Create, which reads the size and font from them.
        for (const auto& [k, v] : options) node->SetOption(k, v);
        node->Create(internal::NewChildPath(parent->path));
        node->Apply();
        return std::shared_ptr<internal::Node>(node);
      })) {}

void RadioButton::select() {
  OnGui([&] { internal::LiveRadio(node_).Select(false); });
}

void RadioButton::deselect() {
  OnGui([&] {
    auto& n = internal::LiveRadio(node_);
    if (n.var) {
      // Clears the variable only if this button is the selected one; deselecting "dark" while the
      // variable holds "light" leaves the group as it is.
      if (n.Checked()) internal::RadioNode::SetVar(n.var, "");
    } else {
      n.checkedOwn = false;
      n.Layout();
    }
  });
}

void RadioButton::invoke() {
  OnGui([&] { internal::LiveRadio(node_).Invoke(); });
}

}  // namespace quenby::ui
