#include "core/custommodule/pluginHelper.h"

#include <vector>

#include "core/custommodule/pybridge.h"
#include "core/logmanager.h"
#include "core/pyembed.h"
#include "main/plugin_manager/plugin_resource.h"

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
  static PyObject* f = MakeLogFunction("PrintLog_error", &logmanager::PrintLog_error).release().ptr();
  return py::reinterpret_borrow<py::object>(f);
}

pluginHelper::pluginHelper(std::string plugin_key_, py::object guiMaster_,
                           py::object CheckPluginShutdownFlag_)
    : plugin_key(std::move(plugin_key_)),
      guiMaster(std::move(guiMaster_)),
      CheckPluginShutdownFlag(std::move(CheckPluginShutdownFlag_)) {}

std::shared_ptr<pluginHelper> pluginHelper::Create(std::string plugin_key, py::object guiMaster,
                                                   py::object CheckPluginShutdownFlag) {
  return std::shared_ptr<pluginHelper>(new pluginHelper(
      std::move(plugin_key), std::move(guiMaster), std::move(CheckPluginShutdownFlag)));
}

py::module_ pluginHelper::Get_pluginHelper() {
  PyObject* raw = PyModule_New("pluginHelper");
  if (!raw) throw py::error_already_set();
  py::module_ m = py::reinterpret_steal<py::module_>(raw);
  std::shared_ptr<pluginHelper> self = shared_from_this();
  namespace res = plugin_resource;

  m.attr("guiMaster") = guiMaster;
  m.attr("PrintLog") = PrintLogFunction();
  m.attr("PrintLog_warn") = PrintLogWarnFunction();
  m.attr("PrintLog_error") = PrintLogErrorFunction();
  m.attr("CheckExit") = CheckPluginShutdownFlag;
  m.attr("SaveValue") = py::cpp_function(
      [self](py::object key, py::object value) {
        return res::WriteValue(self->plugin_key, key, value);
      },
      py::name("SaveValue"), py::arg("key"), py::arg("value"));
  m.attr("ReadValue") = py::cpp_function(
      [self](py::object value) { return res::ReadValue(self->plugin_key, value); },
      py::name("ReadValue"), py::arg("value"));
  m.attr("ReadValueWithDefault") = py::cpp_function(
      [self](py::object key, py::object default_) {
        return res::ReadValueWithDefault(self->plugin_key, key, default_);
      },
      py::name("ReadValueWithDefault"), py::arg("key"), py::arg("default"));
  m.attr("HttpResult") = res::HttpResultType();
  m.attr("HTTPAccess") = py::cpp_function(
      [self](py::object method, py::object url, py::object params, py::object headers,
             py::object cookies, py::object data) {
        return res::HTTPAccess(self->plugin_key, method, url, params, headers, cookies, data,
                               py::none());
      },
      py::name("HTTPAccess"), py::arg("method") = "GET", py::arg("url") = py::none(),
      py::arg("params") = py::none(), py::arg("headers") = py::none(),
      py::arg("cookies") = py::none(), py::arg("data") = py::none());
  m.attr("SendTolvane") = py::cpp_function(
      [self](py::object eventkey, py::object value, py::object redundantmode) {
        res::SendMessage(self->plugin_key, eventkey, value, redundantmode);
      },
      py::name("SendTolvane"), py::arg("eventkey"), py::arg("value"), py::arg("redundantmode"));
  return m;
}

}  // namespace quenby::pluginHelper
