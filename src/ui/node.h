#pragma once
// Inside of the widget set: the state behind each widget handle. Not for use
// outside src/ui. Everything here runs on the GUI thread.
#include <tk.h>

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "util/value.h"
#include "ui/option.h"
#include "ui/tcl.h"

namespace quenby::ui::internal {

// What a string variable shares with the radio buttons that watch it.
struct VarState {
  std::mutex mu;  // guards value
  std::string value;
  std::vector<std::weak_ptr<Node>> watchers;  // GUI thread only
};

class Node;

// One pending timer of a node.
struct TimerData {
  std::weak_ptr<Node> node;
  int id = 0;
  Tcl_TimerToken token = nullptr;
  std::function<void()> fn;
};
void TimerProcPublic(ClientData cd);

class Node : public std::enable_shared_from_this<Node> {
 public:
  Node(std::string kind, const std::shared_ptr<Node>& parent);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::string kind;   // theme kind, e.g. "Button"
  std::string path;   // own window: children go in here
  std::string outer;  // window the geometry managers place
  std::weak_ptr<Node> parent;
  bool alive = false;
  Tk_Window tkwin = nullptr;
  std::map<std::string, Value> opts;
  std::map<std::string, Option::Command> commands;
  std::vector<std::string> tclCommands;  // deleted with the window
  std::map<int, TimerData*> timers;
  std::map<std::string, std::string> bindings;  // sequence -> command name
  int lastW = -1, lastH = -1;

  // Makes `path` the node's window (already created), registers it and
  // watches it for resize and destruction.
  void Attach();
  void RequireAlive() const;

  // Validates and stores one option (no redraw). Unknown names throw.
  virtual void SetOption(const std::string& key, const Option& v);
  virtual Value GetOption(const std::string& key) const;
  // Brings the window in line with the options (after configure).
  virtual void Apply() {}
  // Colours changed (mode switch, parent recoloured).
  virtual void Recolor() { Apply(); }
  // Scaling changed.
  virtual void Rescale() { Apply(); }
  // The colour that children showing "transparent" take.
  virtual std::string ChildBg() const;
  virtual void OnConfigure(int w, int h) {}
  virtual void OnDestroyed() {}
  // Window that gets key bindings and focus.
  virtual std::string InputPath() const { return path; }

  // The parent's ChildBg (the theme's window colour without a parent).
  std::string ParentBg() const;
  // A colour option resolved for the current mode; "transparent" becomes the
  // parent's colour. An absent option gives "".
  std::string Color(const std::string& key) const;
  bool IsTransparent(const std::string& key) const;
  double Num(const std::string& key) const;
  int Px(const std::string& key) const;  // scaled to pixels
  std::string Str(const std::string& key) const;
  bool Flag(const std::string& key) const;
  void RunCommand(const std::string& arg = "");

  // Makes a Tcl command owned by this node (deleted with the window).
  std::string OwnCommand(tcl::CommandFn fn);

  void HandleDestroy();

  // Binds `sequence` on `window` (default: own path) for the widget's own
  // behaviour, under a bind tag of its own, so user bindings of the same
  // sequence (Widget::bind) never replace it.
  // With stop, Tk's class binding of the event (the default behaviour) is
  // skipped.
  void InternalBind(const std::string& sequence, std::function<void(const Event&)> fn,
                    std::string window = "", bool stop = false);
  std::string internalTag;
};

void CancelTimer(Node& node, int id);

// Largest window side in pixels the widget set ever asks for: X refuses or
// garbles windows from about 32,767 pixels on.
constexpr int kMaxWindowPx = 30000;

// Creates a canvas window used as the drawing surface of a themed widget,
// with Tk class `cls` (whose bindings ClassBind sets once for all).
void MakeCanvas(const std::string& path, int w, int h, const std::string& bg,
                const std::string& cls = "Canvas");
// Binds `sequence` once for every window of Tk class `cls`; the handler gets
// the node of the window the event went to. Cheaper than a binding per widget.
void ClassBind(const std::string& cls, const std::string& sequence,
               std::function<void(Node&, const Event&)> fn);

// Path for a new child window of `parent`.
std::string NewChildPath(const std::string& parentPath);
std::shared_ptr<Node> Find(const std::string& path);
// Applies every option and redraws; throws on a bad option. Used by the
// constructors of the widget kinds.
void Configure(Node& node, const Options& options);
// Runs Recolor on every live node under `path` (itself excluded), parents
// first; "" means all nodes.
void RecolorTree(const std::string& path);
void RescaleAll();
// Options of a kind with their theme defaults (a copy).
std::map<std::string, Value> Defaults(const std::string& kind);
// The theme's window colour for the current mode.
std::string WindowBg();
// A size in widget units scaled to pixels.
int ScalePx(double v);

// Width and height of a canvas item as Tk lays it out (0, 0 when it has
// no box, e.g. an empty text).
struct ItemSize {
  int width = 0, height = 0;
};
ItemSize MeasureItem(const std::string& canvas, const std::string& item);

// Tk's % fields that every binding passes to its command, in the order
// EventFromFields reads them.
inline constexpr const char* kEventFields = " %W %x %y %X %Y %w %h %D %K %A";
Event EventFromFields(int objc, Tcl_Obj* const objv[]);

}  // namespace quenby::ui::internal
