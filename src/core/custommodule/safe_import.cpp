/*
 * Resolves the imports of one plugin against a module table of its own. safe_import looks in that
 * table first, then at the sys and helper objects it was built with, then in the host's
 * sys.modules, and last asks import_isolated_module to load a source file from the plugin's
 * folder. Whatever is found is entered in the table, so a repeated import returns the same object
 * without a console line. Create and AsPython both register the Python class first, since an
 * instance cannot be handed to Python before that.
 */
#include "core/custommodule/safe_import.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "core/custommodule/pybridge.h"

namespace quenby::safe_import {
namespace {

namespace fs = std::filesystem;

// One flag for the whole process, guarded by the global lock; RegisterOnce sets it after the class
// has been registered.
bool g_registered = false;

void Register() {
  pybridge::RegisterOnce(g_registered, [](py::module_& m) {
    // The shared_ptr holder lets Python and C++ own the same instance, as AsPython needs when it
    // casts shared_from_this().
    py::class_<safeImport, std::shared_ptr<safeImport>>(m, "safeImport")
        .def("safe_import", &safeImport::safe_import, py::arg("module_name"), py::arg("globals"),
             py::arg("locals"), py::arg("fromlist"), py::arg("level"))
        .def("import_isolated_module", &safeImport::import_isolated_module,
             py::arg("module_fullname"), py::arg("file_path"))
        .def_readonly("modules", &safeImport::modules)
        .def_readonly("pluginPath", &safeImport::pluginPath)
        .def_readonly("safe_sys", &safeImport::safe_sys)
        .def_readonly("pluginHelper", &safeImport::pluginHelper)
        .def_readonly("pluginName", &safeImport::pluginName);
  });
}

// Goes to the host's own print, so a print replaced in plugin code has no effect on these lines.
void Print(const py::object& text) { pybridge::HostPrint(text); }

// Keeps empty pieces and returns at least one element: "a.b" gives "a" and "b", "a." gives "a" and
// "", and an empty string gives one empty piece. Callers can therefore read parts[0] without a
// check.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    // On the last piece at is npos; npos - start is still a huge count, which substr cuts to the
    // end of the string.
    parts.push_back(s.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

safeImport::safeImport(py::dict modules_, std::string pluginPath_, py::object safe_sys_,
                       py::object pluginHelper_, std::string pluginName_)
    : modules(std::move(modules_)),
      pluginPath(std::move(pluginPath_)),
      safe_sys(std::move(safe_sys_)),
      pluginHelper(std::move(pluginHelper_)),
      pluginName(std::move(pluginName_)) {}

// Returns the object in a shared_ptr because AsPython calls shared_from_this, which only works on
// an instance that a shared_ptr already owns.
std::shared_ptr<safeImport> safeImport::Create(py::dict modules, std::string pluginPath,
                                               py::object safe_sys, py::object pluginHelper,
                                               std::string pluginName) {
  Register();
  return std::shared_ptr<safeImport>(new safeImport(std::move(modules), std::move(pluginPath),
                                                    std::move(safe_sys), std::move(pluginHelper),
                                                    std::move(pluginName)));
}

// The Python object shares ownership, so the import hook lives as long as either side still refers
// to it.
py::object safeImport::AsPython() {
  Register();
  return py::cast(shared_from_this());
}

py::object safeImport::safe_import(py::object module_name, py::object globals, py::object locals,
                                   py::object fromlist, py::object level) {
  // A hit ends the search, so an entry already in this table takes precedence over the host's
  // module of the same name.
  if (modules.contains(module_name)) return modules[module_name];

  // The console lines concatenate texts, as plugin code would: a name that
  // is not a text fails here like it would there.
  auto line = [&](const char* where) {
    PyObject* a = PyNumber_Add(py::str("safe_import ").ptr(), module_name.ptr());
    if (!a) throw py::error_already_set();
    py::object head = py::reinterpret_steal<py::object>(a);
    // For module "json" and plugin "Importer", found in the host's table, the finished line reads
    // "safe_import json - sys.modules Importer".
    py::str tail(std::string(" - ") + where + " " + pluginName);
    PyObject* b = PyNumber_Add(head.ptr(), tail.ptr());
    if (!b) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(b);
  };

  if (py::str("sys").equal(module_name)) {
    Print(line("sys"));
    // Recorded under the requested name, so the next import of sys is answered by the lookup at
    // the top.
    modules[module_name] = safe_sys;
    return safe_sys;
  }
  int inHelper = PySequence_Contains(py::str("pluginHelper").ptr(), module_name.ptr());
  if (inHelper < 0) throw py::error_already_set();
  if (inHelper) {
    Print(line("pluginHelper"));
    modules[module_name] = pluginHelper;
    return pluginHelper;
  }
  // Only modules the host has already loaded are found here; this step imports nothing. The plugin
  // receives the host's own module object, not a copy.
  py::dict hostModules = pybridge::HostModule("sys").attr("modules");
  if (hostModules.contains(module_name)) {
    Print(line("sys.modules"));
    py::object mod = hostModules[module_name];
    modules[module_name] = mod;
    return mod;
  }
  Print(line("pluginPath"));
  // No entry is made here because import_isolated_module adds the module itself, before its code
  // runs.
  return import_isolated_module(pybridge::Utf8Text(module_name), pluginPath);
}

// Maps a module name to a .py file under file_path, builds an import spec for it, checks the files
// to be opened, then creates and runs the module. A name without dots is file_path/name.py; a
// dotted name is followed through folders first.
py::object safeImport::import_isolated_module(const std::string& module_fullname,
                                              const std::string& file_path) {
  py::module_ util = pybridge::HostModule("importlib.util");
  std::vector<std::string> parts = Split(module_fullname, '.');
  py::object spec;
  fs::path source;
  if (parts.size() == 1) {
    Print(py::str("Load at single py script"));
    fs::path location = fs::path(file_path) / (module_fullname + ".py");
    source = location;
    spec = util.attr("spec_from_file_location")(module_fullname, location.string());
  } else {
    fs::path dir = fs::path(file_path) / parts[0];
    size_t i = 1;
    // Walks the middle parts and stops before the last, so parts[i] always exists. For
    // "pkg.sub.mod", if pkg/sub is a folder, dir moves there, i becomes 2 and the file is
    // pkg/sub/mod.py. If it is not, the loop ends with i at 1 and the file is pkg/sub.py.
    for (size_t p = 1; p + 1 < parts.size(); ++p) {
      fs::path next = dir / parts[p];
      std::error_code ec;
      // The error_code form returns false instead of throwing, so a missing or unreadable path is
      // treated like a non-folder.
      if (!fs::is_directory(next, ec)) {
        Print(py::str(next.string() + " is not Directory"));
        break;
      }
      dir = next;
      ++i;
    }
    fs::path file = dir / (parts[i] + ".py");
    source = file;
    pybridge::HostPrint("module_filepath", file.string());
    // The folder holding the plugin folder, as the package search location.
    std::string parent =
        file_path.substr(0, file_path.rfind('/') == std::string::npos ? 0 : file_path.rfind('/'));
    // With file_path "/plugins/demo" the parent is "/plugins"; a path without a slash gives an
    // empty string.
    py::list search;
    search.append(parent);
    // Passing search locations makes importlib treat the module as a package and use the list as
    // its __path__.
    spec = util.attr("spec_from_file_location")(module_fullname, file.string(),
                                                py::arg("submodule_search_locations") = search);
  }
  if (spec.is_none()) {
    PyErr_SetString(PyExc_ImportError,
                    ("import error '" + module_fullname + "' not found").c_str());
    throw py::error_already_set();
  }
  // The loader opens the source and its cached bytecode with a blocking
  // open(): a FIFO there would stop the plugin thread for good.
  const std::string cached = pybridge::Utf8Text(util.attr("cache_from_source")(source.string()));
  for (const std::string& p : {source.string(), cached}) {
    struct stat st {};
    // A path that does not exist makes stat fail and passes, which is the normal case for bytecode
    // not yet written. stat follows symbolic links, so a link is judged by its target.
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      const std::string why = p + " is not a regular file";
      Print(py::str(why));
      PyErr_SetString(PyExc_ImportError,
                      ("import error '" + module_fullname + "': " + why).c_str());
      throw py::error_already_set();
    }
  }
  py::object module = util.attr("module_from_spec")(spec);
  // The module is entered before its code runs, so modules that import each other in a circle find
  // the partly filled one instead of loading it again without end.
  modules[py::str(module_fullname)] = module;
  spec.attr("loader").attr("exec_module")(module);
  return module;
}

}  // namespace quenby::safe_import
