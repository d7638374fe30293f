#pragma once
// The per-plugin "pluginHelper" module: the plugin's window frame, the in-app
// log, the stop check, its value store, HTTP access and event sending.
// Plugin authors write against its eleven attribute names, parameter names
// and defaults, so they are fixed:
//   guiMaster, PrintLog, PrintLog_warn, PrintLog_error, CheckExit,
//   SaveValue(key, value), ReadValue(value), ReadValueWithDefault(key, default),
//   HttpResult, HTTPAccess(method="GET", url=None, params=None, headers=None,
//   cookies=None, data=None), SendTolvane(eventkey, value, redundantmode)
// The forwarding functions call the installed plugin host
// (core/pluginhost.h) with the helper's plugin_key; SendTolvane holds the
// plugin's registration, bound when the module is made, which stops sending
// the moment the plugin is unregistered. Making the module needs a host.
//
// Everything here needs the GIL; objects holding Python references must be
// released with the GIL held.
#include <memory>
#include <string>

#include <pybind11/embed.h>

namespace quenby::pluginHelper {

namespace py = pybind11;

class __attribute__((visibility("hidden"))) pluginHelper
    : public std::enable_shared_from_this<pluginHelper> {
 public:
  // Stores the three fields and does nothing else.
  static std::shared_ptr<pluginHelper> Create(std::string plugin_key, py::object guiMaster,
                                              py::object CheckPluginShutdownFlag);

  // A new plain module named "pluginHelper" carrying the eleven attributes in
  // their order. Two calls give two modules sharing guiMaster, the log
  // functions, CheckExit and HttpResult, each with forwarding functions of
  // its own (bound to this object).
  py::module_ Get_pluginHelper();

  const std::string plugin_key;
  const py::object guiMaster;
  const py::object CheckPluginShutdownFlag;

 private:
  pluginHelper(std::string plugin_key, py::object guiMaster, py::object CheckPluginShutdownFlag);
};

// The plugin-language functions over the in-app log: PrintLog(*logtexts,
// writeFile=False) and its warn / error forms. One object each per process
// (the same object in every plugin's module). Each argument is logged as its
// str() text; the GIL is released while the log is written.
py::object PrintLogFunction();
py::object PrintLogWarnFunction();
py::object PrintLogErrorFunction();

}  // namespace quenby::pluginHelper
