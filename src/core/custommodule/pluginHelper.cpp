#include "core/custommodule/pluginHelper.h"

#include <vector>

#include "core/custommodule/pybridge.h"
#include "core/logmanager.h"
#include "core/pluginhost.h"
#include "core/pyembed.h"

namespace quenby::pluginHelper {
namespace {

using LogFn = void (*)(const std::vector<Value>&, bool);

// A list argument gives its text items as lines (the log's own rule);
// anything else is logged as its str() text.
Value LogArgument(py::handle arg) {
  if (PyList_Check(arg.ptr())) {
    Value lines = Value::array();
    for (py::handle item : py::reinterpret_borrow<py::list>(arg)) {
      if (PyUnicode_Check(item.ptr())) {
        lines.push_back(pybridge::Utf8Text(item));
      } else {
        lines.push_back(nullptr);
      }
    }
    return lines;
  }
  return Value(pybridge::StrText(arg));
}

py::object MakeLogFunction(const char* name, LogFn fn) {
  return py::cpp_function(
      [fn](py::args logtexts, py::kwargs kwargs) {
        bool writeFile = false;
        for (auto item : kwargs) {
          std::string key = pybridge::Utf8Text(item.first);
          if (key != "writeFile") {
            throw py::type_error("PrintLog() got an unexpected keyword argument '" + key + "'");
          }
          int truth = PyObject_IsTrue(item.second.ptr());
          if (truth < 0) throw py::error_already_set();
          writeFile = truth != 0;
        }
        std::vector<Value> texts;
        texts.reserve(logtexts.size());
        for (py::handle a : logtexts) texts.push_back(LogArgument(a));
        pyembed::GilRelease nogil;  // the file log may write
        fn(texts, writeFile);
      },
      py::name(name));
}

// SendTolvane is called for every event a plugin sends, often in a tight
// loop: it is a plain CPython fast-call function rather than a pybind11 one,
// whose generic dispatcher costs more than the whole send. Calls that do not
// bind cleanly (missing, extra or unknown arguments) go to an equivalent
// pybind11 function, so argument errors read exactly as the other helpers'.
struct SendTolvaneTarget {
  std::shared_ptr<pluginhost::PluginRegistration> plugin;
  PyObject* fallback;  // owned
};

constexpr const char* kSendTolvaneCapsule = "quenby.pluginHelper.SendTolvane";

void DestroySendTolvaneTarget(PyObject* capsule) {
  auto* t = static_cast<SendTolvaneTarget*>(PyCapsule_GetPointer(capsule, kSendTolvaneCapsule));
  if (!t) {
    PyErr_Clear();
    return;
  }
  Py_XDECREF(t->fallback);
  delete t;
}

// The three arguments by position or by name; false when they do not bind.
bool BindSendArguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject* out[3]) {
  static const char* const kNames[3] = {"eventkey", "value", "redundantmode"};
  if (nargs > 3) return false;
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    int slot = -1;
    for (int j = 0; j < 3 && slot < 0; ++j)
      if (PyUnicode_CompareWithASCIIString(name, kNames[j]) == 0) slot = j;
    if (slot < 0 || out[slot]) return false;
    out[slot] = args[nargs + k];
  }
  return out[0] && out[1] && out[2];
}

PyObject* SendTolvaneFast(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  auto* t = static_cast<SendTolvaneTarget*>(PyCapsule_GetPointer(self, kSendTolvaneCapsule));
  if (!t) return nullptr;
  PyObject* a[3] = {nullptr, nullptr, nullptr};
  if (!BindSendArguments(args, nargs, kwnames, a)) {
    return PyObject_Vectorcall(t->fallback, args, static_cast<size_t>(nargs), kwnames);
  }
  // What pybind11 would make of an exception leaving its function.
  try {
    t->plugin->SendMessage(a[0], a[1], a[2]);
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const py::builtin_exception& e) {
    e.set_error();
    return nullptr;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

py::object MakeSendTolvane(std::shared_ptr<pluginhost::PluginRegistration> plugin) {
  py::object fallback = py::cpp_function(
      [plugin](py::object eventkey, py::object value, py::object redundantmode) {
        plugin->SendMessage(eventkey, value, redundantmode);
      },
      py::name("SendTolvane"), py::arg("eventkey"), py::arg("value"), py::arg("redundantmode"));
  // The same documentation text as the pybind11 function (its signature line).
  // Kept for good: every SendTolvane of every plugin thread points at it.
  static const std::string& doc =
      *new std::string(py::str(fallback.attr("__doc__")).cast<std::string>());
  static PyMethodDef def = {
      "SendTolvane", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&SendTolvaneFast)),
      METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  auto* target = new SendTolvaneTarget{std::move(plugin), fallback.release().ptr()};
  PyObject* capsule = PyCapsule_New(target, kSendTolvaneCapsule, &DestroySendTolvaneTarget);
  if (!capsule) {
    Py_DECREF(target->fallback);
    delete target;
    throw py::error_already_set();
  }
  PyObject* f = PyCFunction_NewEx(&def, capsule, nullptr);
  Py_DECREF(capsule);
  if (!f) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(f);
}

}  // namespace

// One object per function for the whole process, never released: the
// interpreter outlives every static.
py::object PrintLogFunction() {
  static PyObject* f = MakeLogFunction("PrintLog", &logmanager::PrintLog).release().ptr();
  return py::reinterpret_borrow<py::object>(f);
}
py::object PrintLogWarnFunction() {
  static PyObject* f = MakeLogFunction("PrintLog_warn", &logmanager::PrintLog_warn).release().ptr();
  return py::reinterpret_borrow<py::object>(f);
}
py::object PrintLogErrorFunction() {
  static PyObject* f =
      MakeLogFunction("PrintLog_error", &logmanager::PrintLog_error).release().ptr();
  return py::reinterpret_borrow<py::object>(f);
}

pluginHelper::pluginHelper(std::string plugin_key_, py::object guiMaster_,
                           py::object CheckPluginShutdownFlag_)
    : plugin_key(std::move(plugin_key_)),
      guiMaster(std::move(guiMaster_)),
      CheckPluginShutdownFlag(std::move(CheckPluginShutdownFlag_)) {}

std::shared_ptr<pluginHelper> pluginHelper::Create(std::string plugin_key, py::object guiMaster,
                                                   py::object CheckPluginShutdownFlag) {
  return std::shared_ptr<pluginHelper>(new pluginHelper(std::move(plugin_key), std::move(guiMaster),
                                                        std::move(CheckPluginShutdownFlag)));
}

py::module_ pluginHelper::Get_pluginHelper() {
  PyObject* raw = PyModule_New("pluginHelper");
  if (!raw) throw py::error_already_set();
  py::module_ m = py::reinterpret_steal<py::module_>(raw);
  std::shared_ptr<pluginHelper> self = shared_from_this();
  pluginhost::PluginHost* host = &pluginhost::Host();

  m.attr("guiMaster") = guiMaster;
  m.attr("PrintLog") = PrintLogFunction();
  m.attr("PrintLog_warn") = PrintLogWarnFunction();
  m.attr("PrintLog_error") = PrintLogErrorFunction();
  m.attr("CheckExit") = CheckPluginShutdownFlag;
  m.attr("SaveValue") = py::cpp_function(
      [self, host](py::object key, py::object value) {
        return host->WriteValue(self->plugin_key, key, value);
      },
      py::name("SaveValue"), py::arg("key"), py::arg("value"));
  m.attr("ReadValue") = py::cpp_function(
      [self, host](py::object value) { return host->ReadValue(self->plugin_key, value); },
      py::name("ReadValue"), py::arg("value"));
  m.attr("ReadValueWithDefault") = py::cpp_function(
      [self, host](py::object key, py::object default_) {
        return host->ReadValueWithDefault(self->plugin_key, key, default_);
      },
      py::name("ReadValueWithDefault"), py::arg("key"), py::arg("default"));
  m.attr("HttpResult") = host->HttpResultType();
  m.attr("HTTPAccess") = py::cpp_function(
      [self, host](py::object method, py::object url, py::object params, py::object headers,
                   py::object cookies, py::object data) {
        return host->HTTPAccess(self->plugin_key, method, url, params, headers, cookies, data,
                                py::none());
      },
      py::name("HTTPAccess"), py::arg("method") = "GET", py::arg("url") = py::none(),
      py::arg("params") = py::none(), py::arg("headers") = py::none(),
      py::arg("cookies") = py::none(), py::arg("data") = py::none());
  // Bound to the plugin's registration now, not looked up per message (the
  // key never changes; the registration says when it is no longer valid).
  m.attr("SendTolvane") = MakeSendTolvane(host->BindPlugin(self->plugin_key));
  return m;
}

}  // namespace quenby::pluginHelper
