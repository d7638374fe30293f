// The operations every widget shares, carried to the GUI thread.
#include <tk.h>

#include <cmath>

#include "ui/widget.h"
#include "ui/dispatcher.h"
#include "ui/node.h"
#include "ui/theme.h"

namespace quenby::ui {
using internal::Node;

namespace {

// Widget::path() returns a reference, so an empty handle needs a string that outlives the call;
// this one serves them all.
const std::string kEmpty;

// Gate for calls that need a real window: an empty handle throws here, and RequireAlive runs
// before the node is handed out. Call it inside the OnGui lambda, so that the check and the Tcl
// command that follows happen in one go on the GUI thread.
Node& Live(const std::shared_ptr<Node>& n) {
  if (!n) throw Error("empty widget handle");
  n->RequireAlive();
  return *n;
}

// Turns {"row": 0, "padx": [5, 1], ...} into "-row 0 -padx {5 1}" words.
void AppendOptions(std::vector<tcl::Arg>& words, const Value& options) {
  // Null means no options and adds no words, while any other non-object is refused.
  if (options.is_null()) return;
  if (!options.is_object()) throw Error("geometry options must be an object");
  for (auto it = options.begin(); it != options.end(); ++it) {
    words.emplace_back("-" + it.key());
    const Value& v = it.value();
    if (v.is_string()) {
      words.emplace_back(v.get<std::string>());
    } else if (v.is_boolean()) {
      words.emplace_back(v.get<bool>() ? 1 : 0);
    } else if (v.is_number_integer()) {
      // Integers are tested before is_number(), which is true for them too; otherwise a row of 0
      // would be passed on as the double 0.0.
      words.emplace_back(static_cast<long long>(v.get<long long>()));
    } else if (v.is_number()) {
      words.emplace_back(v.get<double>());
    } else if (v.is_array()) {
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      for (const Value& e : v) {
        tcl::Arg a = e.is_string()           ? tcl::Arg(e.get<std::string>())
                     : e.is_number_integer() ? tcl::Arg(static_cast<long long>(e.get<long long>()))
                     : e.is_number()         ? tcl::Arg(e.get<double>())
                                             : tcl::Arg(e.dump());
        // Appending takes the list's own reference to the element, so the element outlives the
        // temporary Arg of this loop pass.
        Tcl_ListObjAppendElement(nullptr, list, a.obj());
      }
      words.emplace_back(list);
    } else {
      throw Error("bad value for geometry option -" + it.key());
    }
  }
}

// Reads a flat list of keys and values as an object, dropping one leading dash from each key:
// "-row 0 -sticky nsew" becomes {"row": 0, "sticky": "nsew"}. Values that parse as an int become
// numbers and the rest stay strings, so a padding of "5 1" comes back as text. An unreadable list
// gives an empty object.
Value DictToValue(Tcl_Obj* dict) {
  Value out = Value::object();
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, dict, &n, &items) != TCL_OK) return out;
  for (int i = 0; i + 1 < n; i += 2) {
    std::string k = Tcl_GetString(items[i]);
    if (!k.empty() && k[0] == '-') k.erase(0, 1);
    std::string v = Tcl_GetString(items[i + 1]);
    int iv = 0;
    if (Tcl_GetIntFromObj(nullptr, items[i + 1], &iv) == TCL_OK)
      out[k] = iv;
    else
      out[k] = v;
  }
  return out;
}

// Places n.outer, the window that the geometry manager sees. The grid_columnconfigure and
// grid_rowconfigure methods use n.path instead, because they set up the grid inside the widget,
// where its children go. For a scrollable frame these are two different windows.
void Geometry(const std::shared_ptr<Node>& node, const char* manager, const Value& options) {
  OnGui([&] {
    Node& n = Live(node);
    std::vector<tcl::Arg> words{manager, "configure", n.outer};
    AppendOptions(words, options);
    tcl::Call(words);
  });
}

// Runs the head words followed by the window path, so {"grid", "remove"} becomes "grid remove
// <outer>". The lambda borrows its arguments by reference, which relies on OnGui not returning
// before it has run.
void Simple(const std::shared_ptr<Node>& node, std::initializer_list<const char*> head,
            bool useOuter = true) {
  OnGui([&] {
    Node& n = Live(node);
    std::vector<tcl::Arg> words;
    for (const char* h : head) words.emplace_back(h);
    words.emplace_back(useOuter ? n.outer : n.path);
    tcl::Call(words);
  });
}

int WinfoInt(const std::shared_ptr<Node>& node, const char* what, bool outer = true) {
  return OnGui([&] {
    Node& n = Live(node);
    return tcl::ToInt(tcl::Call({"winfo", what, outer ? n.outer : n.path}));
  });
}

}  // namespace

const std::string& Widget::path() const { return node_ ? node_->path : kEmpty; }

bool Widget::exists() const {
  if (!node_) return false;
  try {
    return OnGui([&] { return node_->alive; });
  } catch (const Error&) {
    return false;  // the GUI is gone, and with it every window
  }
}

void Widget::configure(const Options& options) {
  // Live() is evaluated inside the lambda, so a dead handle is found on the GUI thread and not on
  // the caller's.
  OnGui([&] { internal::Configure(Live(node_), options); });
}

Value Widget::cget(const std::string& option) const {
  return OnGui([&] { return Live(node_).GetOption(option); });
}

void Widget::grid(const Value& options) { Geometry(node_, "grid", options); }
void Widget::grid_remove() { Simple(node_, {"grid", "remove"}); }
void Widget::grid_forget() { Simple(node_, {"grid", "forget"}); }
Value Widget::grid_info() const {
  return OnGui([&] {
    Node& n = Live(node_);
    return DictToValue(tcl::CallObj({"grid", "info", n.outer}));
  });
}

void Widget::grid_columnconfigure(int index, const Value& options) {
  OnGui([&] {
    Node& n = Live(node_);
    std::vector<tcl::Arg> words{"grid", "columnconfigure", n.path, index};
    AppendOptions(words, options);
    tcl::Call(words);
  });
}

void Widget::grid_rowconfigure(int index, const Value& options) {
  OnGui([&] {
    Node& n = Live(node_);
    std::vector<tcl::Arg> words{"grid", "rowconfigure", n.path, index};
    AppendOptions(words, options);
    tcl::Call(words);
  });
}

void Widget::grid_propagate(bool on) {
  OnGui([&] { tcl::Call({"grid", "propagate", Live(node_).path, on ? 1 : 0}); });
}

void Widget::pack(const Value& options) { Geometry(node_, "pack", options); }
void Widget::pack_forget() { Simple(node_, {"pack", "forget"}); }
void Widget::place(const Value& options) { Geometry(node_, "place", options); }
void Widget::place_forget() { Simple(node_, {"place", "forget"}); }

int Widget::after(int ms, std::function<void()> fn) {
  return OnGui([&] {
    // Ids start at 1, so 0 tells the caller that no timer was made. The static counter needs no
    // lock because it is touched only inside OnGui.
    if (!node_ || !node_->alive) return 0;
    static int counter = 0;
    auto* t = new internal::TimerData;
    t->node = node_;
    t->id = ++counter;
    t->fn = std::move(fn);
    t->token = Tcl_CreateTimerHandler(ms < 0 ? 0 : ms, internal::TimerProcPublic, t);
    // Registering after creation is early enough: Tcl runs timer handlers only from its event
    // loop, which cannot turn before this lambda ends. The id is the key that after_cancel hands
    // to CancelTimer.
    node_->timers[t->id] = t;
    return t->id;
  });
}

void Widget::after_cancel(int id) {
  OnGui([&] {
    if (node_) internal::CancelTimer(*node_, id);
  });
}

void Widget::bind(const std::string& sequence, std::function<void(const Event&)> fn, bool add) {
  OnGui([&] {
    Node& n = Live(node_);
    // The callback is copied into a Tcl command, as it must outlive this call and run on each
    // later event.
    std::string name = n.OwnCommand([fn](int objc, Tcl_Obj* const objv[]) {
      Event e = internal::EventFromFields(objc, objv);
      fn(e);
      return TCL_OK;
    });
    // The script holds only our own command name and Tk's % fields.
    std::string script = name + internal::kEventFields;
    // A leading "+" makes Tk append the script to those already bound to the sequence; without it
    // the script replaces them.
    tcl::Call({"bind", n.InputPath(), sequence, (add ? "+" : "") + script});
    if (!add) {
      auto old = n.bindings.find(sequence);
      // The old command goes only after the new script is in place, so the binding never names a
      // deleted command.
      if (old != n.bindings.end()) tcl::DeleteCommand(old->second);
    }
    n.bindings[sequence] = name;
  });
}

void Widget::unbind(const std::string& sequence) {
  OnGui([&] {
    Node& n = Live(node_);
    // An empty script makes Tk drop the binding for this sequence, including scripts that were
    // added with "+".
    tcl::Call({"bind", n.InputPath(), sequence, ""});
    n.bindings.erase(sequence);
  });
}

void Widget::focus_set() {
  OnGui([&] { tcl::Call({"focus", Live(node_).InputPath()}); });
}
void Widget::focus_force() {
  OnGui([&] { tcl::Call({"focus", "-force", Live(node_).InputPath()}); });
}
void Widget::lift() { Simple(node_, {"raise"}); }
void Widget::lower() { Simple(node_, {"lower"}); }

void Widget::destroy() {
  if (!node_) return;
  OnGui([&] {
    // An empty handle or a window already destroyed is left alone, so destroy() may be called
    // twice. Tk destroys the child windows along with this one.
    if (node_->alive) tcl::Call({"destroy", node_->outer});
  });
}

int Widget::winfo_width() const { return WinfoInt(node_, "width"); }
int Widget::winfo_height() const { return WinfoInt(node_, "height"); }
int Widget::winfo_reqwidth() const { return WinfoInt(node_, "reqwidth"); }
int Widget::winfo_reqheight() const { return WinfoInt(node_, "reqheight"); }
bool Widget::winfo_ismapped() const { return WinfoInt(node_, "ismapped") != 0; }
int Widget::winfo_rootx() const { return WinfoInt(node_, "rootx"); }
int Widget::winfo_rooty() const { return WinfoInt(node_, "rooty"); }

Widget Widget::master() const {
  return OnGui([&] {
    if (!node_) return Widget();
    // The parent link is weak, so the lock fails once the parent node is gone, and the caller then
    // gets an empty Widget, as for a window without a parent.
    auto p = node_->parent.lock();
    return p ? Widget(p) : Widget();
  });
}

Widget Widget::FromPath(const std::string& path) {
  return OnGui([&] {
    auto n = internal::Find(path);
    return n && n->alive ? Widget(n) : Widget();
  });
}

void Widget::update() {
  // This handles all pending events, so callbacks may run, and may even destroy widgets, before it
  // returns. The idletasks form runs only idle work such as redraws and layout.
  OnGui([] { tcl::Call({"update"}); });
}
void Widget::update_idletasks() {
  OnGui([] { tcl::Call({"update", "idletasks"}); });
}

void Update() {
  OnGui([] { tcl::Call({"update"}); });
}
void UpdateIdle() {
  OnGui([] { tcl::Call({"update", "idletasks"}); });
}

}  // namespace quenby::ui
