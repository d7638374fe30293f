/*
 * Builds the Python module "quenbyui" over the C++ widget set and carries calls between plugin
 * code and the GUI. Install creates the module once, and Define registers the classes, whose
 * keyword arguments pass through ToOptions for widget options or ToObject for layout options.
 * Python callables are held in PyRef objects inside C++ callbacks, and those callbacks go through
 * CallPython, which takes the global lock and prints errors. References given up by PyRef collect
 * in g_drop until DrainDrops releases them on the next CallPython or ToOptions.
 */
#include "core/custommodule/quenbyui.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/custommodule/pybridge.h"
#include "core/pyembed.h"
#include "ui/dispatcher.h"

namespace quenby::quenbyui {

namespace {

// Python references held by widget callbacks. The widget set may drop a
// callback on any thread and possibly under a lock of its own, so the last
// reference is not released there: it is queued and released the next time
// this module runs with the global lock. Never destroyed: callbacks are
// still dropped while the process ends.
std::mutex g_dropMu;
std::vector<PyObject*>& g_drop = *new std::vector<PyObject*>;

// Empties the queue under the mutex but releases the references after unlocking. A Py_DECREF can
// run arbitrary finalisers, which may destroy another PyRef; its destructor takes g_dropMu, so
// releasing inside the lock would deadlock.
void DrainDrops() {  // GIL held
  std::vector<PyObject*> drop;
  {
    std::lock_guard<std::mutex> l(g_dropMu);
    drop.swap(g_drop);
  }
  for (PyObject* o : drop) Py_DECREF(o);
}

// Owns one reference to a Python object and can be destroyed on a thread without the global lock,
// because the destructor only queues the pointer. Copying is deleted since two copies would queue
// the same reference twice; callbacks share one through shared_ptr instead.
struct PyRef {
  explicit PyRef(py::object o) : obj(o.release().ptr()) {}
  ~PyRef() {
    std::lock_guard<std::mutex> l(g_dropMu);
    g_drop.push_back(obj);
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyObject* obj;
};

// Calls a plugin callable on the GUI thread. Errors are printed (a
// SystemExit silently) and never stop the event loop.
void CallPython(const std::shared_ptr<PyRef>& ref, PyObject* (*makeArgs)(const void*),
                const void* data) {
  // A callback may still fire when there is no interpreter, and taking the global lock would then
  // be invalid.
  if (!Py_IsInitialized()) return;
  pyembed::GilAcquire gil;
  DrainDrops();
  // makeArgs runs only once the lock is held, since it creates Python objects. If it returns null,
  // the call is skipped and the error it left is printed like one from the callable.
  PyObject* args = makeArgs ? makeArgs(data) : PyTuple_New(0);
  PyObject* r = args ? PyObject_Call(ref->obj, args, nullptr) : nullptr;
  Py_XDECREF(args);
  if (r) {
    Py_DECREF(r);
  } else {
    pyembed::PrintCurrentError();
  }
}

PyObject* TextArg(const void* data) {
  const auto* s = static_cast<const std::string*>(data);
  // The parentheses in the format make a one-element tuple, which PyObject_Call needs; the
  // explicit length keeps text with embedded NULs whole.
  return Py_BuildValue("(s#)", s->data(), static_cast<Py_ssize_t>(s->size()));
}

// Copies the event's fields into a types.SimpleNamespace, so a plugin may keep the object after
// the C++ event is gone.
PyObject* EventArg(const void* data) {
  const auto* e = static_cast<const ui::Event*>(data);
  py::object ns = py::module_::import("types").attr("SimpleNamespace")(
      py::arg("widget") = e->widget, py::arg("x") = e->x, py::arg("y") = e->y,
      py::arg("x_root") = e->x_root, py::arg("y_root") = e->y_root, py::arg("width") = e->width,
      py::arg("height") = e->height, py::arg("delta") = e->delta, py::arg("keysym") = e->keysym,
      py::arg("char") = e->char_);
  // PyTuple_Pack takes its own reference, so the tuple stays valid when ns goes out of scope.
  return PyTuple_Pack(1, ns.ptr());
}

// Says how a callable option is invoked: with no arguments, or with the chosen text as its one
// argument.
enum class CommandArg { kNone, kChosenText };

// Sorts each keyword by its value, not by its name: a StringVar is passed on as a variable, None
// as a null option, a callable as a callback, and the rest as plain data through ToValue. So
// width=120 becomes a number, while a value that is neither callable nor storable raises
// TypeError. commandArg applies to every callable in the call.
ui::Options ToOptions(const py::kwargs& kw, CommandArg commandArg) {
  // The global lock is held here, which makes this a good moment to release queued references,
  // such as a command replaced by an earlier configure.
  DrainDrops();
  ui::Options out;
  for (auto item : kw) {
    std::string name = py::str(item.first);
    py::handle v = item.second;
    if (py::isinstance<ui::StringVar>(v)) {
      out.emplace_back(name, ui::Option(v.cast<ui::StringVar>()));
    } else if (v.is_none()) {
      out.emplace_back(name, ui::Option(nullptr));
    } else if (PyCallable_Check(v.ptr())) {
      // Takes a reference of its own, because the kwargs dict goes away after the call while the
      // callback stays with the widget.
      auto ref = std::make_shared<PyRef>(py::reinterpret_borrow<py::object>(v));
      if (commandArg == CommandArg::kChosenText) {
        out.emplace_back(name, ui::Option([ref](const std::string& chosen) {
                           CallPython(ref, TextArg, &chosen);
                         }));
      } else {
        out.emplace_back(name, ui::Option([ref] { CallPython(ref, nullptr, nullptr); }));
      }
    } else {
      out.emplace_back(name, ui::Option(pybridge::ToValue(v)));
    }
  }
  return out;
}

// Layout options are plain data only: padx=(4, 4) becomes the array [4, 4], while a callable or a
// StringVar, which ToOptions would accept, raises TypeError here.
Value ToObject(const py::kwargs& kw) {
  Value v = pybridge::ToValue(kw);
  return v.is_null() ? Value::object() : v;
}

// Runs fn on the GUI thread and hands its result or its exception back to the calling thread. The
// lambda captures locals by reference, which relies on RunOnGuiThread returning only after the
// work is done.
py::object RunOnGui(py::object fn) {
  py::object result;
  py::object type, value, trace;
  bool failed = false;
  ui::RunOnGuiThread([&] {
    // The lambda may run on another thread than the caller, so it takes the global lock itself
    // before touching Python objects.
    pyembed::GilAcquire gil;
    PyObject* r = PyObject_CallNoArgs(fn.ptr());
    if (r) {
      result = py::reinterpret_steal<py::object>(r);
    } else {
      PyObject *t, *v, *tb;
      // Python's error state belongs to a thread, so the error is taken off the GUI thread here
      // and restored below on the caller's, where pybind11 raises it with its traceback.
      PyErr_Fetch(&t, &v, &tb);
      type = py::reinterpret_steal<py::object>(t);
      value = py::reinterpret_steal<py::object>(v);
      trace = py::reinterpret_steal<py::object>(tb);
      failed = true;
    }
  });
  if (failed) {
    PyErr_Restore(type.release().ptr(), value.release().ptr(), trace.release().ptr());
    throw py::error_already_set();
  }
  return result;
}

// Registers a widget kind that adds no methods to Widget. Kinds with methods of their own are
// written out in Define, because this helper does not return the class object to extend.
template <class W>
void Kind(py::module_& m, const char* name, CommandArg arg) {
  py::class_<W, ui::Widget>(m, name).def(py::init([arg](const ui::Widget& master, py::kwargs kw) {
                                           ui::Options options = ToOptions(kw, arg);
                                           return W(master, options);
                                         }),
                                         py::arg("master"));
}

// Order matters: pybind11 needs a base class registered before a class that names it, so Widget
// precedes the kinds and Frame precedes ScrollableFrame.
void Define(py::module_& m) {
  py::class_<ui::StringVar>(m, "StringVar")
      .def(py::init<std::string>(), py::arg("value") = "")
      .def("get", &ui::StringVar::get)
      .def("set", &ui::StringVar::set, py::arg("value"));

  py::class_<ui::Widget>(m, "Widget")
      .def("configure",
           [](ui::Widget& w, py::kwargs kw) {
             // Configure is shared by all kinds, so the real type is looked up at run time.
             // Without this, a command set later on a SegmentedButton would be called without the
             // chosen text, unlike one given to its constructor.
             CommandArg arg = dynamic_cast<ui::SegmentedButton*>(&w) ? CommandArg::kChosenText
                                                                     : CommandArg::kNone;
             w.configure(ToOptions(kw, arg));
           })
      .def(
          "cget",
          [](ui::Widget& w, const std::string& option) {
            return pybridge::FromValue(w.cget(option));
          },
          py::arg("option"))
      .def("grid", [](ui::Widget& w, py::kwargs kw) { w.grid(ToObject(kw)); })
      .def("grid_remove", &ui::Widget::grid_remove)
      .def("grid_forget", &ui::Widget::grid_forget)
      .def(
          "grid_rowconfigure",
          [](ui::Widget& w, int index, py::kwargs kw) { w.grid_rowconfigure(index, ToObject(kw)); },
          py::arg("index"))
      .def(
          "grid_columnconfigure",
          [](ui::Widget& w, int index, py::kwargs kw) {
            w.grid_columnconfigure(index, ToObject(kw));
          },
          py::arg("index"))
      .def("pack", [](ui::Widget& w, py::kwargs kw) { w.pack(ToObject(kw)); })
      .def("pack_forget", &ui::Widget::pack_forget)
      .def("place", [](ui::Widget& w, py::kwargs kw) { w.place(ToObject(kw)); })
      .def("place_forget", &ui::Widget::place_forget)
      .def(
          "after",
          [](ui::Widget& w, int ms, py::object func) {
            // The callback owns the function, so a lambda that the plugin does not keep survives
            // until the timer callback is dropped.
            auto ref = std::make_shared<PyRef>(func);
            return w.after(ms, [ref] { CallPython(ref, nullptr, nullptr); });
          },
          py::arg("ms"), py::arg("func"))
      .def("after_cancel", &ui::Widget::after_cancel, py::arg("id"))
      .def(
          "bind",
          [](ui::Widget& w, const std::string& sequence, py::object func, bool add) {
            auto ref = std::make_shared<PyRef>(func);
            // The event is passed by address only for the duration of CallPython, which turns it
            // into a Python object before calling func.
            w.bind(
                sequence, [ref](const ui::Event& e) { CallPython(ref, EventArg, &e); }, add);
          },
          py::arg("sequence"), py::arg("func"), py::arg("add") = false)
      .def("unbind", &ui::Widget::unbind, py::arg("sequence"))
      .def("focus_set", &ui::Widget::focus_set)
      .def("destroy", &ui::Widget::destroy)
      .def("exists", &ui::Widget::exists)
      .def("winfo_width", &ui::Widget::winfo_width)
      .def("winfo_height", &ui::Widget::winfo_height);

  Kind<ui::Frame>(m, "Frame", CommandArg::kNone);
  py::class_<ui::ScrollableFrame, ui::Frame>(m, "ScrollableFrame")
      .def(py::init([](const ui::Widget& master, py::kwargs kw) {
             return ui::ScrollableFrame(master, ToOptions(kw, CommandArg::kNone));
           }),
           py::arg("master"))
      .def("yview_moveto", &ui::ScrollableFrame::yview_moveto, py::arg("fraction"));
  Kind<ui::Label>(m, "Label", CommandArg::kNone);
  py::class_<ui::Button, ui::Widget>(m, "Button")
      .def(py::init([](const ui::Widget& master, py::kwargs kw) {
             return ui::Button(master, ToOptions(kw, CommandArg::kNone));
           }),
           py::arg("master"))
      .def("invoke", &ui::Button::invoke);
  py::class_<ui::Entry, ui::Widget>(m, "Entry")
      .def(py::init([](const ui::Widget& master, py::kwargs kw) {
             return ui::Entry(master, ToOptions(kw, CommandArg::kNone));
           }),
           py::arg("master"))
      .def("get", &ui::Entry::get)
      .def(
          "insert",
          [](ui::Entry& e, py::object index, const std::string& text) {
            // The index goes through ToValue, so an int and a str both reach the widget as given.
            e.insert(pybridge::ToValue(index), text);
          },
          py::arg("index"), py::arg("string"))
      .def(
          "delete",
          [](ui::Entry& e, py::object first, py::object last) {
            // A last left out arrives as None and is handed on as a null Value.
            e.delete_(pybridge::ToValue(first), pybridge::ToValue(last));
          },
          py::arg("first"), py::arg("last") = py::none());
  py::class_<ui::RadioButton, ui::Widget>(m, "RadioButton")
      .def(py::init([](const ui::Widget& master, py::kwargs kw) {
             return ui::RadioButton(master, ToOptions(kw, CommandArg::kNone));
           }),
           py::arg("master"))
      .def("select", &ui::RadioButton::select)
      .def("deselect", &ui::RadioButton::deselect)
      .def("invoke", &ui::RadioButton::invoke);
  py::class_<ui::SegmentedButton, ui::Widget>(m, "SegmentedButton")
      .def(py::init([](const ui::Widget& master, py::kwargs kw) {
             // The constructor must use the same argument form as configure does for this kind.
             return ui::SegmentedButton(master, ToOptions(kw, CommandArg::kChosenText));
           }),
           py::arg("master"))
      .def("set", &ui::SegmentedButton::set, py::arg("value"))
      .def("get", &ui::SegmentedButton::get);

  // Exposes RunOnGui to plugins, so several widget calls can be grouped into one trip to the GUI
  // thread.
  m.def("run_on_gui", &RunOnGui, py::arg("func"));
}

py::module_* g_module = nullptr;  // GIL guards it; never freed

}  // namespace

// Start comes first because the lock can only be taken on a running interpreter. The check of
// g_module happens under that lock, so two threads cannot both run Define; pybind11 refuses to
// register the same C++ type twice.
void Install() {
  pyembed::Start();
  pyembed::GilAcquire gil;
  if (g_module) return;
  auto mod = py::reinterpret_steal<py::module_>(PyModule_New("quenbyui"));
  if (!mod) throw py::error_already_set();
  Define(mod);
  // The entry in the host's sys.modules is what a plugin's "import quenbyui" finds when its import
  // hook searches the host modules.
  py::module_::import("sys").attr("modules")["quenbyui"] = mod;
  // Set last, so a non-null g_module means that the module is fully defined and listed.
  g_module = new py::module_(mod);
}

// The Python object owns its own ui::Frame copy and so does not depend on the lifetime of the
// caller's variable.
py::object WrapFrame(const ui::Frame& frame) { return py::cast(ui::Frame(frame)); }

}  // namespace quenby::quenbyui
