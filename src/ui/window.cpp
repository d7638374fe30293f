/*
 * Gives top-level windows their titles, sizes, close handlers, icons and grabs, and turns the
 * event loop. Most calls go through OnGui to the GUI thread, where LiveWin checks the node and
 * returns it as a WindowNode before a Tcl command runs. Callers give and read sizes in unscaled
 * units while Tk works in pixels, so sizes are converted on the way in and out. Both window
 * constructors set the options and the path before Attach. WaitWindow and mainloop refuse to run
 * on other threads, since they process events themselves.
 */
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

class WindowNode : public Node {
 public:
  using Node::Node;
  std::string ChildBg() const override { return Color("fg_color"); }
  void Apply() override {
    // Once the window is destroyed its Tcl command is gone too, so a late recolouring has to stop
    // here.
    if (!alive) return;
    tcl::Call({path, "configure", "-background", Color("fg_color")});
  }
  // True from the request until the grab succeeds or is released. While a retry is pending,
  // grabTimer holds its id; 0 means none.
  bool grabWanted = false;
  int grabTimer = 0;
  std::string setSize;  // last size given, reported until the window is mapped
  // Maps a protocol name to the Tcl command that serves it, so that a replacement can delete the
  // old one.
  std::map<std::string, std::string> protocols;
};

namespace {

// Both directions round to the nearest whole number: at 1.5, 101 becomes 152 pixels, and 152 reads
// back as 101.
int Scale(int v) { return static_cast<int>(std::lround(v * GetWindowScaling())); }
int Unscale(int v) { return static_cast<int>(std::lround(v / GetWindowScaling())); }

// The cast is not checked at run time. It holds because both constructors below create a
// WindowNode, and any new kind of window must do the same.
WindowNode& LiveWin(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return static_cast<WindowNode&>(*n);
}

void TryGrab(const std::shared_ptr<Node>& node) {
  auto& w = static_cast<WindowNode&>(*node);
  // When a timer led here it has already fired, so its id is forgotten first; otherwise a later
  // grab_set would try to cancel it.
  w.grabTimer = 0;
  if (!w.alive || !w.grabWanted) return;
  if (tcl::TryCall({"grab", "set", w.path})) {
    w.grabWanted = false;
    return;
  }
  // Not viewable yet (not mapped, or a mouse button is held): try again.
  static int counter = 0;
  auto* t = new TimerData;
  t->node = node;
  t->id = --counter;  // negative ids: never clash with Widget::after ids
  // The closure holds the node weakly, so it does not itself keep a closed window's node in
  // memory, and a retry that finds no node does nothing.
  t->fn = [weak = std::weak_ptr<Node>(node)] {
    if (auto n = weak.lock()) TryGrab(n);
  };
  t->token = Tcl_CreateTimerHandler(20, TimerProcPublic, t);
  w.timers[t->id] = t;
  w.grabTimer = t->id;
}

}  // namespace
}  // namespace internal

using internal::LiveWin;
using internal::WindowNode;

void Window::title(const std::string& text) {
  OnGui([&] { tcl::Call({"wm", "title", LiveWin(node_).path, text}); });
}

std::string Window::title() const {
  return OnGui([&] { return tcl::Call({"wm", "title", LiveWin(node_).path}); });
}

void Window::geometry(const std::string& spec) {
  OnGui([&] {
    WindowNode& w = LiveWin(node_);
    // Size part scaled to pixels and capped; the position part kept as given.
    static const std::regex re(R"(^\s*(\d+)x(\d+)(.*)$)");
    std::smatch m;
    std::string tkSpec = spec;
    // At a scaling of 1.5, "300x200+10+20" is sent as "450x300+10+20" and setSize becomes
    // "300x200". A spec without a size, such as "+10+20", is passed on as it is and leaves setSize
    // alone.
    if (std::regex_match(spec, m, re)) {
      // Twelve digits always fit a long long, so stoll cannot overflow, and the cap of 1000000
      // then makes the cast to int fit.
      long long W = std::min<long long>(std::stoll(m[1].str().substr(0, 12)), 1000000);
      long long H = std::min<long long>(std::stoll(m[2].str().substr(0, 12)), 1000000);
      int pw = std::clamp(internal::Scale(static_cast<int>(W)), 1, internal::kMaxWindowPx);
      int ph = std::clamp(internal::Scale(static_cast<int>(H)), 1, internal::kMaxWindowPx);
      tkSpec = std::to_string(pw) + "x" + std::to_string(ph) + m[3].str();
      // Converted back from the clamped pixels, so that geometry() reports a capped size and not
      // the one asked for.
      w.setSize =
          std::to_string(internal::Unscale(pw)) + "x" + std::to_string(internal::Unscale(ph));
    }
    tcl::Call({"wm", "geometry", w.path, tkSpec});
  });
}

std::string Window::geometry() const {
  return OnGui([&] {
    WindowNode& w = LiveWin(node_);
    std::string g = tcl::Call({"wm", "geometry", w.path});
    int W = 0, H = 0;
    char rest[64] = {0};
    // The width of 63 leaves room for the terminating zero in rest. Text that does not start with
    // a size is returned unchanged.
    if (std::sscanf(g.c_str(), "%dx%d%63s", &W, &H, rest) < 2) return g;
    // Until the window is mapped Tk reports 1x1; the size asked for is the
    // truthful answer then.
    if (!tcl::ToInt(tcl::Call({"winfo", "ismapped", w.path})) && !w.setSize.empty())
      return w.setSize + rest;
    return std::to_string(internal::Unscale(W)) + "x" + std::to_string(internal::Unscale(H)) + rest;
  });
}

void Window::minsize(int width, int height) {
  OnGui([&] {
    tcl::Call({"wm", "minsize", LiveWin(node_).path,
               std::clamp(internal::Scale(width), 0, internal::kMaxWindowPx),
               std::clamp(internal::Scale(height), 0, internal::kMaxWindowPx)});
  });
}

void Window::maxsize(int width, int height) {
  OnGui([&] {
    tcl::Call({"wm", "maxsize", LiveWin(node_).path,
               std::clamp(internal::Scale(width), 1, internal::kMaxWindowPx),
               std::clamp(internal::Scale(height), 1, internal::kMaxWindowPx)});
  });
}

void Window::resizable(bool width, bool height) {
  OnGui([&] {
    tcl::Call({"wm", "resizable", LiveWin(node_).path, width ? 1 : 0, height ? 1 : 0});
  });
}

void Window::protocol(const std::string& name, std::function<void()> fn) {
  OnGui([&] {
    WindowNode& w = LiveWin(node_);
    auto old = w.protocols.find(name);
    if (old != w.protocols.end()) {
      // No event can arrive between this deletion and the new wm call, as the event loop does not
      // turn in between.
      tcl::DeleteCommand(old->second);
      w.protocols.erase(old);
    }
    if (!fn) {
      // An empty command removes the handler, which gives the protocol back to Tk's default
      // behaviour.
      tcl::Call({"wm", "protocol", w.path, name, ""});
      return;
    }
    std::string cmd = w.OwnCommand([fn](int, Tcl_Obj* const*) {
      fn();
      return TCL_OK;
    });
    w.protocols[name] = cmd;
    tcl::Call({"wm", "protocol", w.path, name, cmd});
  });
}

void Window::iconphoto(const std::string& file) {
  OnGui([&] {
    WindowNode& w = LiveWin(node_);
    // A missing or unreadable file throws here, before the window's present icon is touched.
    std::string img = tcl::Call({"image", "create", "photo", "-file", file});
    tcl::Call({"wm", "iconphoto", w.path, img});
  });
}

void Window::attributes(const std::string& name, const Value& value) {
  OnGui([&] {
    WindowNode& w = LiveWin(node_);
    tcl::Arg v = value.is_boolean() ? tcl::Arg(value.get<bool>() ? 1 : 0)
                 : value.is_number_integer()
                     ? tcl::Arg(static_cast<long long>(value.get<long long>()))
                 : value.is_number() ? tcl::Arg(value.get<double>())
                 : value.is_string() ? tcl::Arg(value.get<std::string>())
                                     : throw Error("bad attribute value");
    tcl::Call({"wm", "attributes", w.path, name, v});
  });
}

Value Window::attributes(const std::string& name) const {
  return OnGui([&] {
    std::string r = tcl::Call({"wm", "attributes", LiveWin(node_).path, name});
    // Tk answers in text, so "0" and "1" are taken as booleans, even for an attribute that is a
    // number. Other answers, such as "0.5", stay strings.
    if (r == "0" || r == "1") return Value(r == "1");
    return Value(r);
  });
}

void Window::withdraw() {
  OnGui([&] { tcl::Call({"wm", "withdraw", LiveWin(node_).path}); });
}

void Window::deiconify() {
  OnGui([&] { tcl::Call({"wm", "deiconify", LiveWin(node_).path}); });
}

// Returns true if the grab was obtained at once, and false if a retry is pending. An earlier retry
// is cancelled first, so that only one chain of timers runs per window.
bool Window::grab_set() {
  return OnGui([&] {
    WindowNode& w = LiveWin(node_);
    if (w.grabTimer) {
      internal::CancelTimer(w, w.grabTimer);
      w.grabTimer = 0;
    }
    w.grabWanted = true;
    internal::TryGrab(node_);
    return !w.grabWanted;
  });
}

void Window::grab_release() {
  OnGui([&] {
    WindowNode& w = LiveWin(node_);
    w.grabWanted = false;
    if (w.grabTimer) {
      internal::CancelTimer(w, w.grabTimer);
      w.grabTimer = 0;
    }
    tcl::Call({"grab", "release", w.path});
  });
}

void WaitWindow(const Widget& w) {
  if (!tcl::IsGuiThread()) throw Error("wait_window must run on the GUI thread");
  // This shared pointer keeps the node in memory after its window is destroyed, so the loop can
  // still read alive. The loop also ends when no main window is left.
  std::shared_ptr<internal::Node> n = w.node();
  if (!n) throw Error("empty widget handle");
  while (n->alive && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
}

void Window::wait_window(const Widget& target) {
  if (target.valid())
    WaitWindow(target);
  else
    WaitWindow(*this);
}

MainWindow::MainWindow(const Options& options) {
  tcl::Init(GuiDispatchTclHooks());
  // Runs after Init and allows one main window at a time, because its path is fixed as ".".
  if (internal::Find(".")) throw Error("the main window exists already");
  auto node = std::make_shared<WindowNode>("MainWindow", nullptr);
  for (const auto& [k, v] : options) node->SetOption(k, v);
  node->path = ".";
  node->Attach();
  node->Apply();
  tcl::Call({"wm", "deiconify", "."});
  node_ = node;
}

void MainWindow::mainloop() {
  if (!tcl::IsGuiThread()) throw Error("mainloop must run on the GUI thread");
  while (Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(0);
  // Reached only when no main window is left, so callbacks can still use the dispatcher while the
  // loop runs.
  EndGuiDispatch();
}

// The node is built inside the base class initialiser, so the handle is complete from the start.
// Options are set before the Tk window is created, which lets it start with its final background,
// and Attach comes after the window exists.
Toplevel::Toplevel(const Widget& master, const Options& options)
    : Window(OnGui([&] {
        auto parent = master.node();
        if (!parent) throw Error("empty master");
        parent->RequireAlive();
        auto node = std::make_shared<WindowNode>("Toplevel", parent);
        for (const auto& [k, v] : options) node->SetOption(k, v);
        node->path = internal::NewChildPath(parent->path);
        tcl::Call({"toplevel", node->path, "-background", node->Color("fg_color"),
                   "-highlightthickness", 0});
        node->Attach();
        return std::shared_ptr<internal::Node>(node);
      })) {}

}  // namespace quenby::ui
