/*
 * Gives all widget nodes their shared behaviour: a registry by Tk path, option checking, timers,
 * commands, event bindings, colours and scaling. Once a node's window exists, Attach() enters it
 * in the registry and hooks its structure events, so that resizes and destruction arrive through
 * StructureProc. Option changes pass through Configure(), which has SetOption() check and store
 * each one and then calls Apply() once. When Tk destroys the window, HandleDestroy() releases the
 * timers, Tcl commands and registry entry. The registry and path counter have no lock, so this
 * code belongs on the GUI thread.
 */
#include "ui/widget.h"

#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/theme.h"

namespace quenby::ui {
namespace internal {

namespace {

// Holds a strong reference, so a node lives as long as its window even when no handle is left. The
// sorted order is needed by RecolorTree.
std::map<std::string, std::shared_ptr<Node>> g_nodes;
// Only ever grows, so the path of a destroyed widget is not handed out again.
long g_path_counter = 0;

// Gets the node as a raw pointer, which stays valid because the registry owns the node until
// HandleDestroy() removes it.
void StructureProc(ClientData cd, XEvent* ev) {
  auto* raw = static_cast<Node*>(cd);
  if (ev->type == DestroyNotify) {
    raw->HandleDestroy();
  } else if (ev->type == ConfigureNotify) {
    int w = ev->xconfigure.width, h = ev->xconfigure.height;
    // Tk sends ConfigureNotify for moves as well; only a change of size is passed on.
    if (w != raw->lastW || h != raw->lastH) {
      raw->lastW = w;
      raw->lastH = h;
      // OnConfigure may destroy the widget and so drop the registry's reference; this one keeps
      // the node until the call returns.
      std::shared_ptr<Node> keep = raw->shared_from_this();
      tcl::Guarded("resize", [&] { keep->OnConfigure(w, h); });
    }
  }
}

}  // namespace

void TimerProcPublic(ClientData cd) {
  auto* t = static_cast<TimerData*>(cd);
  std::shared_ptr<Node> node = t->node.lock();
  // The function is moved out and the record erased and deleted before the call. The callback may
  // then cancel its own id or destroy the widget without the record being deleted twice.
  std::function<void()> fn = std::move(t->fn);
  if (node) node->timers.erase(t->id);
  delete t;
  if (node && node->alive) tcl::Guarded("timer", fn);
}

namespace {

bool IsColorKey(const std::string& k) {
  // Matches by ending, so "color" itself and "hover_color" both count. The length test keeps
  // size() - 5 from wrapping around on short names.
  return k.size() >= 5 && k.compare(k.size() - 5, 5, "color") == 0;
}

bool TransparentAllowed(const std::string& k) {
  return k == "fg_color" || k == "bg_color" || k == "border_color" || k == "scrollbar_fg_color";
}

bool IsNumberKey(const std::string& k) {
  static const char* keys[] = {"width",
                               "height",
                               "corner_radius",
                               "border_width",
                               "border_spacing",
                               "wraplength",
                               "padx",
                               "pady",
                               "radiobutton_width",
                               "radiobutton_height",
                               "border_width_unchecked",
                               "border_width_checked"};
  for (const char* x : keys)
    if (k == x) return true;
  return false;
}

}  // namespace

Node::Node(std::string k, const std::shared_ptr<Node>& p) : kind(std::move(k)), parent(p) {
  // The defaults also serve as the list of known names: SetOption() and GetOption() reject any key
  // that is not in here.
  opts = Defaults(kind);
}

Node::~Node() = default;

// Needs path to name an existing window and the node to be owned by a shared_ptr already, so it
// cannot be called from a constructor.
void Node::Attach() {
  tkwin = Tk_NameToWindow(tcl::Interp(), path.c_str(), Tk_MainWindow(tcl::Interp()));
  if (!tkwin) throw Error("no such window: " + path);
  // A kind that has set outer beforehand keeps it; otherwise it is the same window as path.
  if (outer.empty()) outer = path;
  alive = true;
  g_nodes[path] = shared_from_this();
  Tk_CreateEventHandler(tkwin, StructureNotifyMask, StructureProc, this);
}

void Node::RequireAlive() const {
  if (!alive) throw Error("widget destroyed");
}

void Node::HandleDestroy() {
  if (!alive) return;
  // Erasing the registry entry at the end may drop the last other reference, so the node holds
  // itself until this returns.
  std::shared_ptr<Node> keep = shared_from_this();
  // Cleared before anything else, so a repeated call returns at once and code run from
  // OnDestroyed() sees a dead widget.
  alive = false;
  for (auto& [id, t] : timers) {
    Tcl_DeleteTimerHandler(t->token);
    // A cancelled handler never reaches TimerProcPublic, which would otherwise free the record.
    delete t;
  }
  timers.clear();
  for (const std::string& c : tclCommands) tcl::DeleteCommand(c);
  tclCommands.clear();
  commands.clear();
  // Guarded, so that an exception here cannot skip the removal from the registry.
  tcl::Guarded("destroy", [&] { OnDestroyed(); });
  auto it = g_nodes.find(path);
  if (it != g_nodes.end() && it->second.get() == this) g_nodes.erase(it);
}

// Checks and stores one option without redrawing. A bad value throws before it is stored, but
// options set earlier in the same batch remain; Configure() rolls those back.
void Node::SetOption(const std::string& key, const Option& v) {
  auto it = opts.find(key);
  if (it == opts.end()) throw Error("unknown option \"" + key + "\" for " + kind);
  // The function itself goes into commands, while opts holds only true or false, which is what
  // cget reports. Null or false removes the command.
  if (key == "command") {
    if (v.is_command()) {
      commands[key] = v.command();
      opts[key] = true;
    } else if (v.value().is_null() || v.value() == false) {
      commands.erase(key);
      opts[key] = false;
    } else {
      throw Error("command must be a function");
    }
    return;
  }
  if (v.is_command()) throw Error("option \"" + key + "\" does not take a function");
  const Value& val = v.value();
  if (IsColorKey(key)) {
    // None means the theme's colour, as if the option had not been given.
    if (val.is_null()) {
      opts[key] = Defaults(kind)[key];
      return;
    }
    CheckColor(val, TransparentAllowed(key));
  } else if (IsNumberKey(key)) {
    // NaN is not less than 0, so it needs its own test.
    if (!val.is_number() || val.get<double>() < 0 || std::isnan(val.get<double>()))
      throw Error("option \"" + key + "\" must be a number of 0 or more");
  } else if (key == "font") {
    // The returned name is not kept: the option stores the font as given, and an exception here
    // prevents that.
    FontName(val);
  } else if (key == "state") {
    if (val != "normal" && val != "disabled")
      throw Error("state must be \"normal\" or \"disabled\"");
  } else if (key == "justify") {
    if (val != "left" && val != "center" && val != "right")
      throw Error("justify must be \"left\", \"center\" or \"right\"");
  } else if (key == "anchor") {
    static const char* a[] = {"center", "n", "s", "e", "w", "ne", "nw", "se", "sw"};
    bool ok = false;
    for (const char* x : a) ok = ok || val == x;
    if (!ok) throw Error("bad anchor");
  } else if (key == "text" || key == "placeholder_text" || key == "value") {
    // Texts and null need no change and fall through to the store at the end.
    if (val.is_string() || val.is_null()) {
    } else if (val.is_number() || val.is_boolean()) {
      // Numbers and booleans are kept as text, so 5 becomes "5".
      opts[key] = val.dump();
      return;
    } else {
      throw Error("option \"" + key + "\" must be a text");
    }
  }
  opts[key] = val;
}

Value Node::GetOption(const std::string& key) const {
  auto it = opts.find(key);
  if (it == opts.end()) throw Error("unknown option \"" + key + "\" for " + kind);
  return it->second;
}

// Adds no colour of its own: it asks ParentBg(), which asks the parent's ChildBg(), and so on up.
// With no live parent the search ends at WindowBg().
std::string Node::ChildBg() const { return ParentBg(); }

std::string Node::ParentBg() const {
  if (auto p = parent.lock(); p && p->alive) return p->ChildBg();
  return WindowBg();
}

// A missing or null option counts as transparent too.
bool Node::IsTransparent(const std::string& key) const {
  auto it = opts.find(key);
  return it == opts.end() || it->second == "transparent" || it->second.is_null();
}

// Returns an empty string for a missing or null option, so callers must handle that before passing
// the result to Tk as a colour.
std::string Node::Color(const std::string& key) const {
  auto it = opts.find(key);
  if (it == opts.end() || it->second.is_null()) return "";
  if (it->second == "transparent") return ParentBg();
  return ResolveColor(it->second);
}

// Reads a missing or non-numeric option as 0, in unscaled units; Px() gives the scaled pixels.
double Node::Num(const std::string& key) const {
  auto it = opts.find(key);
  return it != opts.end() && it->second.is_number() ? it->second.get<double>() : 0.0;
}

int Node::Px(const std::string& key) const { return ScalePx(Num(key)); }

std::string Node::Str(const std::string& key) const {
  auto it = opts.find(key);
  return it != opts.end() && it->second.is_string() ? it->second.get<std::string>() : "";
}

// True only for a stored boolean true; a number 1 reads as false.
bool Node::Flag(const std::string& key) const {
  auto it = opts.find(key);
  return it != opts.end() && it->second.is_boolean() && it->second.get<bool>();
}

// Looks at neither the state option nor alive, so a caller that must respect "disabled" has to
// test it first.
void Node::RunCommand(const std::string& arg) {
  auto it = commands.find("command");
  if (it == commands.end()) return;
  Option::Command fn = it->second;  // the command may replace itself
  tcl::Guarded("command", [&] { fn(arg); });
}

std::string Node::OwnCommand(tcl::CommandFn fn) {
  std::string name = tcl::NewCommand(std::move(fn));
  // Remembered so that HandleDestroy() can delete the command together with the widget.
  tclCommands.push_back(name);
  return name;
}

// Binds on a tag of its own instead of on the window, so that a user's binding of the same
// sequence does not replace the built-in behaviour. A second call for the same window and sequence
// does replace the first.
void Node::InternalBind(const std::string& sequence, std::function<void(const Event&)> fn,
                        std::string window, bool stop) {
  if (window.empty()) window = path;
  std::string tag = "QuenbyI" + window;
  std::string tags = tcl::Call({"bindtags", window});
  if (tags.find(tag) == std::string::npos) {
    Tcl_Obj* list = Tcl_NewStringObj(tags.c_str(), -1);
    // A new Tcl object starts with no references; this one keeps the list alive until after the
    // call that uses it.
    Tcl_IncrRefCount(list);
    Tcl_Obj* t = Tcl_NewStringObj(tag.c_str(), -1);
    // Inserts at index 1 and removes nothing: ".q1 Frame . all" becomes ".q1 QuenbyI.q1 Frame .
    // all". The window's own bindings thus run before the internal ones, and the class bindings
    // after.
    Tcl_ListObjReplace(nullptr, list, 1, 0, 1, &t);
    tcl::Call({"bindtags", window, list});
    Tcl_DecrRefCount(list);
  }
  std::string name = OwnCommand([fn, stop](int objc, Tcl_Obj* const objv[]) {
    Event e = EventFromFields(objc, objv);
    fn(e);
    // TCL_BREAK keeps the event from the tags that follow, such as the class and "all".
    return stop ? TCL_BREAK : TCL_OK;
  });
  tcl::Call({"bind", tag, sequence, name + kEventFields});
}

ItemSize MeasureItem(const std::string& canvas, const std::string& item) {
  std::string bbox = tcl::Call({canvas, "bbox", item});
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The bbox is empty when there is nothing to measure, which gives the default size. Otherwise "2
  // 3 52 23" gives 50 by 20.
  if (std::sscanf(bbox.c_str(), "%d %d %d %d", &x1, &y1, &x2, &y2) != 4) return {};
  return {x2 - x1, y2 - y1};
}

Event EventFromFields(int objc, Tcl_Obj* const objv[]) {
  auto text = [&](int i) { return i < objc ? std::string(Tcl_GetString(objv[i])) : std::string(); };
  auto num = [&](int i) {
    int v = 0;
    if (i < objc) Tcl_GetIntFromObj(nullptr, objv[i], &v);
    return v;
  };
  Event e;
  e.widget = text(0);
  e.x = num(1);
  e.y = num(2);
  e.x_root = num(3);
  e.y_root = num(4);
  e.width = num(5);
  e.height = num(6);
  e.delta = num(7);
  e.keysym = text(8);
  e.char_ = text(9);
  return e;
}

void ClassBind(const std::string& cls, const std::string& sequence,
               std::function<void(Node&, const Event&)> fn) {
  static std::set<std::string> done;
  // Binds once per class and sequence in the process; later calls are ignored along with their
  // function. The separator keeps pairs such as "ab" + "c" and "a" + "bc" apart.
  if (!done.insert(cls + "\x1f" + sequence).second) return;
  // Made with NewCommand rather than OwnCommand because it serves the whole class and must outlast
  // any single widget.
  std::string name = tcl::NewCommand([fn](int objc, Tcl_Obj* const objv[]) {
    if (objc < 3) return TCL_OK;
    // The binding is shared, so the widget is looked up from the event's window path. Windows
    // without a live node are ignored.
    std::shared_ptr<Node> node = Find(Tcl_GetString(objv[0]));
    if (!node || !node->alive) return TCL_OK;
    Event e;
    e.widget = Tcl_GetString(objv[0]);
    Tcl_GetIntFromObj(nullptr, objv[1], &e.x);
    Tcl_GetIntFromObj(nullptr, objv[2], &e.y);
    fn(*node, e);
    return TCL_OK;
  });
  tcl::Call({"bind", cls, sequence, name + " %W %x %y"});
}

void MakeCanvas(const std::string& path, int w, int h, const std::string& bg,
                const std::string& cls) {
  // The size is clamped, so a request for 0 makes a canvas of 1 pixel.
  tcl::Call({"canvas", path, "-highlightthickness", 0, "-borderwidth", 0, "-width",
             std::clamp(w, 1, kMaxWindowPx), "-height", std::clamp(h, 1, kMaxWindowPx),
             "-background", bg, "-takefocus", 0, "-confine", 1});
  // Canvases take no -class option; the class (and with it the class bind
  // tag) can still be set from C.
  if (cls != "Canvas") {
    Tk_Window win = Tk_NameToWindow(tcl::Interp(), path.c_str(), Tk_MainWindow(tcl::Interp()));
    if (win) Tk_SetClass(win, cls.c_str());
  }
}

// An id that has fired is no longer in the map, so cancelling it late, or twice, does nothing.
void CancelTimer(Node& node, int id) {
  auto it = node.timers.find(id);
  if (it == node.timers.end()) return;
  Tcl_DeleteTimerHandler(it->second->token);
  delete it->second;
  node.timers.erase(it);
}

std::string NewChildPath(const std::string& parentPath) {
  // The main window's path is already a dot, so it is dropped: "." gives ".q1", while ".q1" gives
  // ".q1.q2".
  std::string base = parentPath == "." ? "" : parentPath;
  return base + ".q" + std::to_string(++g_path_counter);
}

std::shared_ptr<Node> Find(const std::string& path) {
  auto it = g_nodes.find(path);
  return it == g_nodes.end() ? nullptr : it->second;
}

void Configure(Node& node, const Options& options) {
  node.RequireAlive();
  // Copies taken before the first change let a failure at any option restore both maps together.
  auto savedOpts = node.opts;
  auto savedCmds = node.commands;
  try {
    for (const auto& [k, v] : options) node.SetOption(k, v);
  } catch (...) {
    node.opts = savedOpts;
    node.commands = savedCmds;
    throw;
  }
  // Runs once, after every option has been accepted, so a batch costs one redraw.
  node.Apply();
}

void RecolorTree(const std::string& path) {
  // Works on a copy with strong references, since a callback may destroy widgets and change the
  // registry during the loop.
  std::vector<std::shared_ptr<Node>> todo;
  if (path.empty()) {
    for (auto& [p, n] : g_nodes) todo.push_back(n);
  } else {
    // The trailing dot limits the match to descendants: ".q1." does not match ".q12". For "." the
    // prefix matches the main window as well, which is why the loop skips the path itself.
    std::string prefix = path == "." ? "." : path + ".";
    // Keys sharing a prefix are adjacent in the sorted map, so the walk starts at the first and
    // stops at the first mismatch.
    for (auto it = g_nodes.lower_bound(prefix);
         it != g_nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
      if (it->first != path) todo.push_back(it->second);
  }
  // Paths sort parents before their children, so every node sees its
  // parent's new colour.
  for (auto& n : todo)
    if (n->alive) tcl::Guarded("recolor", [&] { n->Recolor(); });
}

void RescaleAll() {
  std::vector<std::shared_ptr<Node>> todo;
  for (auto& [p, n] : g_nodes) todo.push_back(n);
  for (auto& n : todo)
    if (n->alive) tcl::Guarded("rescale", [&] { n->Rescale(); });
}

// Read from the theme, not from the main window's own options.
std::string WindowBg() { return ResolveColor(ThemeValue("MainWindow", "fg_color")); }

// Rounds to the nearest pixel, halves away from zero: 5 at a scaling of 1.5 is 7.5 and gives 8.
int ScalePx(double v) { return static_cast<int>(std::lround(v * GetWidgetScaling())); }

}  // namespace internal

using internal::Node;

// ---- Option / StringVar --------------------------------------------------

Option::Option(const StringVar& var) : value_(nullptr), var_(var.state()) {}

// The value sits in a shared state, so copies of the variable and options made from it all see the
// same one.
StringVar::StringVar(std::string value) : state_(std::make_shared<internal::VarState>()) {
  state_->value = std::move(value);
}

}  // namespace quenby::ui
