#include "core/pluginexecuter.h"

#include <exception>
#include <utility>

#include "core/custommodule/pluginHelper.h"
#include "core/custommodule/quenbyui.h"
#include "core/custommodule/safe_import.h"
#include "core/custommodule/safe_sys.h"
#include "core/datamodel.h"
#include "core/logmanager.h"
#include "core/pluginhost.h"
#include "core/pyembed.h"
#include "platform/clock.h"

namespace quenby::pluginexecuter {

namespace {

// Small plugin-language functions whose signatures plugin code can see: the
// import function must fail like any function when called with fewer than
// five arguments, and _write_ takes one argument `x`.
constexpr const char* kHelperSource = R"PY(
def _make_plugin_import(get_hook):
    def __import__(modulename, b, c, d, e):
        return get_hook()(modulename, b, c, d, e)
    __import__.__qualname__ = '__import__'
    return __import__

def _write_(x):
    return x

def _copy_builtins():
    # A deep copy of the built-ins, except for the few host objects that
    # cannot be copied (the extension layer's capsules): those are shared.
    import builtins, copy
    memo = {}
    for value in builtins.__dict__.values():
        try:
            copy.deepcopy(value, {})
        except Exception:
            memo[id(value)] = value
    return copy.deepcopy(builtins.__dict__, memo)
)PY";

py::dict& HelperNamespace() {
  static py::dict* ns = nullptr;  // GIL held; never freed (no finalisation)
  if (!ns) {
    auto* d = new py::dict();
    (*d)["__builtins__"] = py::module_::import("builtins");
    py::exec(kHelperSource, *d);
    ns = d;
  }
  return *ns;
}

struct Guards {
  py::object getattr_, getitem_, getiter_, iter_unpack_sequence_;
};

const Guards& GuardFunctions() {
  static Guards* g = nullptr;  // GIL held; never freed
  if (!g) {
    auto guards = py::module_::import("RestrictedPython.Guards");
    auto eval = py::module_::import("RestrictedPython.Eval");
    g = new Guards{guards.attr("safer_getattr"), eval.attr("default_guarded_getitem"),
                   eval.attr("default_guarded_getiter"),
                   guards.attr("guarded_iter_unpack_sequence")};
  }
  return *g;
}

std::shared_ptr<datamodel::PluginModel> LookUp(const std::string& key) {
  pyembed::GilRelease unlocked;  // the registry takes its own lock
  return pluginhost::Host().FindPlugin(key);
}

double Now() { return platform::GetClock().MonotonicSeconds(); }

}  // namespace

platform::Event& PLUGIN_THREAD_TERMINATE_FRAG() {
  static platform::Event* flag = new platform::Event();  // outlives every thread
  return *flag;
}

PluginBaseFrame::PluginBaseFrame(const ui::Widget& master) : ui::Frame(master) {
  grid_rowconfigure(0, {{"weight", 1}});
  grid_columnconfigure(0, {{"weight", 1}});
}

PluginExecuter::PluginExecuter(std::string plugin_key_, py::object compiled_exec_code_,
                               std::string plugin_filepath_, const ui::Widget* guimaster)
    : plugin_key(std::move(plugin_key_)), plugin_filepath(std::move(plugin_filepath_)) {
  pyembed::GilAcquire gil;
  code_ = compiled_exec_code_.release().ptr();
  try {
    Build(guimaster);
  } catch (...) {
    // Members outlive this scope's lock: drop their references now.
    DropPythonObjects();
    throw;
  }
}

void PluginExecuter::Build(const ui::Widget* guimaster) {
  if (guimaster && guimaster->valid()) {
    // The frame is made on the GUI thread; a caller off it waits there
    // without the global lock.
    pluginGuiBase = PluginBaseFrame(*guimaster);
  }
  plugin_allive_call();
  kill_switch = false;
  auto sys = std::make_shared<safe_sys::safeSys>();
  safeSys_ = sys;

  py::object guiMaster = py::none();
  if (pluginGuiBase.valid()) guiMaster = quenbyui::WrapFrame(pluginGuiBase);
  py::cpp_function checkExit([this] { return CheckPluginShutdownFlag(); }, py::name("CheckExit"));
  py::object helper =
      pluginHelper::pluginHelper::Create(plugin_key, guiMaster, checkExit)->Get_pluginHelper();
  helper_ = helper.inc_ref().ptr();

  auto model = LookUp(plugin_key);
  const std::string pluginName = model ? model->name : std::string();
  py::object hook = safe_import::safeImport::Create(sys->modules, plugin_filepath,
                                                    sys->Get_safe_sys(), helper, pluginName)
                        ->AsPython()
                        .attr("safe_import");
  hook_ = hook.inc_ref().ptr();

  py::dict plugin_globals;
  globals_ = plugin_globals.inc_ref().ptr();
  py::dict builtins_copy = HelperNamespace()["_copy_builtins"]();
  plugin_globals["__builtins__"] = builtins_copy;
  const Guards& guards = GuardFunctions();
  plugin_globals["_getattr_"] = guards.getattr_;
  plugin_globals["_getitem_"] = guards.getitem_;
  plugin_globals["_getiter_"] = guards.getiter_;
  plugin_globals["_iter_unpack_sequence_"] = guards.iter_unpack_sequence_;
  // Read at every import, so the hook in force is always the executer's.
  py::cpp_function get_hook([this] { return safe_import(); });
  builtins_copy["__import__"] = HelperNamespace()["_make_plugin_import"](get_hook);
  plugin_globals["__metaclass__"] = "type";
  plugin_globals["__name__"] = "__main__";
  plugin_globals["_write_"] = HelperNamespace()["_write_"];

  model = LookUp(plugin_key);
  if (model) pluginhost::Host().AddPluginGlobals(model->name, plugin_globals);
}

void PluginExecuter::DropPythonObjects() {
  for (PyObject** ref : {&code_, &helper_, &hook_, &globals_}) {
    Py_XDECREF(*ref);
    *ref = nullptr;
  }
  safeSys_.reset();
}

PluginExecuter::~PluginExecuter() {
  // Python references may only be dropped under the global lock; without a
  // running interpreter they are left to the end of the process.
  if (!Py_IsInitialized()) {
    new std::shared_ptr<void>(std::move(safeSys_));
    return;
  }
  pyembed::GilAcquire gil;
  DropPythonObjects();
}

py::object PluginExecuter::compiled_exec_code() const {
  return code_ ? py::reinterpret_borrow<py::object>(code_) : py::none();
}
safe_sys::safeSys& PluginExecuter::safe_sys() const {
  return *static_cast<safe_sys::safeSys*>(safeSys_.get());
}
py::object PluginExecuter::plugin_helper() const {
  return helper_ ? py::reinterpret_borrow<py::object>(helper_) : py::none();
}
py::object PluginExecuter::safe_import() const {
  return hook_ ? py::reinterpret_borrow<py::object>(hook_) : py::none();
}
py::dict PluginExecuter::plugin_globals() const {
  return globals_ ? py::reinterpret_borrow<py::dict>(globals_) : py::dict();
}

void PluginExecuter::plugin_allive_call() { activecall_timestamp = Now(); }

bool PluginExecuter::CheckPluginShutdownFlag() {
  if (PLUGIN_THREAD_TERMINATE_FRAG().IsSet()) return false;
  if (kill_switch) return false;
  plugin_allive_call();
  return true;
}

void PluginExecuter::TerminatePluginThread() { kill_switch = true; }

void PluginExecuter::plugin_thread_main() {
  // A thread the interpreter knows: its identifier is threading.get_ident().
  pyembed::GilAcquire gil;
  thread_id = PyThread_get_thread_ident();
  auto model = LookUp(plugin_key);
  plugin_allive_call();

  PyObject* result = PyEval_EvalCode(code_, globals_, globals_);
  if (result) {
    Py_DECREF(result);
  } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
    const std::string text = pyembed::TakeCurrentErrorText();
    pyembed::GilRelease unlocked;
    pyembed::ConsoleLine("========= Plugin Execute Error =========");
    pyembed::ConsoleLine(text);
    if (model) logmanager::PrintLog_error({"Plugin Executer", model->name + " is exited.", text});
    pyembed::ConsoleLine("========================================");
  } else {
    // SystemExit (the watchdog's stop, or the program's own) and other
    // non-ordinary errors end the thread at once, without any entry.
    pyembed::PrintCurrentError();  // silent for SystemExit
    thread_id = 0;
    return;
  }
  // A stop that arrived after the program ended has nothing left to stop.
  if (PyErr_Occurred()) PyErr_Clear();

  {
    pyembed::GilRelease unlocked;
    if (!PLUGIN_THREAD_TERMINATE_FRAG().IsSet() && model) {
      pluginhost::Host().UnsubscribePlugin(model->name);
      logmanager::PrintLog({model->name + " is exited."});
    }
    platform::Event& stop = PLUGIN_THREAD_TERMINATE_FRAG();
    while (!stop.IsSet()) {
      plugin_allive_call();
      stop.WaitFor(0.1);
    }
  }
  thread_id = 0;
}

std::shared_ptr<PluginExecuter> CreatePluginThread(
    const std::shared_ptr<datamodel::PluginModel>& plugin, const ui::Widget* guimaster) {
  pyembed::Start();
  quenbyui::Install();
  pyembed::GilAcquire gil;
  try {
    py::object code = py::module_::import("builtins")
                          .attr("compile")(plugin->rawplugindata.exec_code, "<inline>", "exec");
    auto executer = std::make_shared<PluginExecuter>(
        plugin->key.value_or(""), code, plugin->rawplugindata.plugin_filepath, guimaster);
    // The thread keeps its executer alive; both live for the rest of the run.
    executer->thread = std::make_shared<platform::BackgroundThread>(
        [executer] { executer->plugin_thread_main(); });
    return executer;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
    std::string text;
    try {
      text = py::str(e.value());
    } catch (py::error_already_set&) {
      text = e.what();
    }
    pyembed::ConsoleLine(text);
    return nullptr;
  } catch (const std::exception& e) {
    pyembed::ConsoleLine(e.what());
    return nullptr;
  }
}

void StartPluginThread(const std::shared_ptr<datamodel::PluginModel>& plugin) {
  if (plugin && plugin->executer && plugin->executer->thread) plugin->executer->thread->Start();
}

void ShutdownPlugins() { PLUGIN_THREAD_TERMINATE_FRAG().Set(); }

}  // namespace quenby::pluginexecuter
