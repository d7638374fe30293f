#pragma once
// The plugin's import hook. Every import statement in plugin code comes here
// (the executer installs `safe_import` behind the plugin's __import__). Names
// resolve, first match wins, to: the plugin's module table, the substitute
// sys, the plugin's pluginHelper module (any piece of the text
// "pluginHelper"), a module the host has already loaded, and finally a .py
// file inside the plugin's own folder. Each new resolution prints one
// console line and is remembered in the module table.
//
// All members need the GIL; errors (ImportError, FileNotFoundError, errors
// of the loaded module's code) are raised into the importing plugin code.
#include <memory>
#include <string>

#include <pybind11/embed.h>

namespace quenby::safe_import {

namespace py = pybind11;

class __attribute__((visibility("hidden"))) safeImport
    : public std::enable_shared_from_this<safeImport> {
 public:
  // Stores the five arguments. `modules` must be the same dict as the
  // plugin's safeSys::modules.
  static std::shared_ptr<safeImport> Create(py::dict modules, std::string pluginPath,
                                            py::object safe_sys, py::object pluginHelper,
                                            std::string pluginName);

  // The hook. globals / locals / fromlist / level are accepted and ignored:
  // relative imports resolve as absolute ones.
  py::object safe_import(py::object module_name, py::object globals, py::object locals,
                         py::object fromlist, py::object level);

  // Loads `module_fullname` from `file_path` (the plugin folder), walking
  // the folders of a dotted name; returns the innermost module.
  py::object import_isolated_module(const std::string& module_fullname,
                                    const std::string& file_path);

  // This object as a plugin-language object; its attribute "safe_import" is
  // the bound hook (parameters module_name, globals, locals, fromlist, level).
  py::object AsPython();

  const py::dict modules;
  const std::string pluginPath;
  const py::object safe_sys;
  const py::object pluginHelper;
  const std::string pluginName;

 private:
  safeImport(py::dict modules, std::string pluginPath, py::object safe_sys, py::object pluginHelper,
             std::string pluginName);
};

}  // namespace quenby::safe_import
