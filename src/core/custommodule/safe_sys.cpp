/*
 * Builds the module object that plugin code receives as sys. The constructor creates an empty
 * module, gathers name and value pairs from fixed constants, chosen attributes of the host's sys
 * and small functions, and assigns them in list order. The `modules` entry is the same dict as the
 * member of that name, which ties the substitute to the plugin's module table. AttributeNames
 * gives the same names as a static list, so the two lists have to agree in content and order.
 */
#include "core/custommodule/safe_sys.h"

#include <utility>

#include "core/custommodule/pybridge.h"

namespace quenby::safe_sys {
namespace {

// Host-side print, so the substitute's stdout / stderr / unraisablehook go
// where every console line goes.
py::object PrintFunction(const char* name) {
  // The result is a plain function of one argument that returns None: plugin code prints with
  // `sys.stdout('x')`, and there is no `write` attribute on it.
  return py::cpp_function([](py::object x) { pybridge::HostPrint(x); }, py::name(name),
                          py::arg("x"));
}

}  // namespace

// Must repeat the names of `attrs` in the constructor, in the same order. The test compares the
// module's __dict__ with this list index by index and also checks the total, so adding, moving or
// removing a name means editing both lists and that number.
const std::vector<const char*>& AttributeNames() {
  // Built at the first call and shared by later ones; the returned reference stays valid until the
  // program ends. The entries point to string literals, so nothing has to be freed.
  static const std::vector<const char*> kNames = {"abiflags",
                                                  "addaudithook",
                                                  "argv",
                                                  "audit",
                                                  "base_exec_prefix",
                                                  "base_prefix",
                                                  "byteorder",
                                                  "builtin_module_names",
                                                  "call_tracing",
                                                  "copyright",
                                                  "_clear_type_cache",
                                                  "_current_frames",
                                                  "_current_exceptions",
                                                  "breakpointhook",
                                                  "_debugmallocstats",
                                                  "dllhandle",
                                                  "displayhook",
                                                  "dont_write_bytecode",
                                                  "pycache_prefix",
                                                  "excepthook",
                                                  "exc_info",
                                                  "exec_prefix",
                                                  "executable",
                                                  "exit",
                                                  "flags",
                                                  "float_info",
                                                  "float_repr_style",
                                                  "getallocatedblocks",
                                                  "getandroidapilevel",
                                                  "getdefaultencoding",
                                                  "getdlopenflags",
                                                  "getfilesystemencoding",
                                                  "getfilesystemencodeerrors",
                                                  "get_int_max_str_digits",
                                                  "getrefcount",
                                                  "getrecursionlimit",
                                                  "getsizeof",
                                                  "getswitchinterval",
                                                  "getprofile",
                                                  "getwindowsversion",
                                                  "get_asyncgen_hooks",
                                                  "hash_info",
                                                  "hexversion",
                                                  "implementation",
                                                  "int_info",
                                                  "intern",
                                                  "is_finalizing",
                                                  "maxsize",
                                                  "maxunicode",
                                                  "meta_path",
                                                  "modules",
                                                  "orig_argv",
                                                  "path",
                                                  "path_hooks",
                                                  "path_importer_cache",
                                                  "platform",
                                                  "platlibdir",
                                                  "prefix",
                                                  "set_int_max_str_digits",
                                                  "setprofile",
                                                  "setrecursionlimit",
                                                  "setswitchinterval",
                                                  "settrace",
                                                  "set_asyncgen_hooks",
                                                  "set_coroutine_origin_tracking_depth",
                                                  "stdin",
                                                  "stdout",
                                                  "stderr",
                                                  "thread_info",
                                                  "tracebacklimit",
                                                  "unraisablehook",
                                                  "version",
                                                  "api_version",
                                                  "version_info",
                                                  "warnoptions",
                                                  "_xoptions"};
  return kNames;
}

// A failing Python call throws error_already_set out of the constructor. No half-filled object
// remains then, as the members already built release their references.
safeSys::safeSys() {
  // Assigned before the attribute list is made, because the `modules` entry takes a reference to
  // this very dict. Replacing the member later would leave the substitute exposing the old table
  // while the import hook worked on a new one.
  modules = py::dict();
  // PyModule_New makes a module without entering it in the interpreter's module table, so the real
  // sys stays in place. On failure it returns null with a Python exception set, which the next
  // line turns into a C++ exception.
  PyObject* raw = PyModule_New("sys");
  if (!raw) throw py::error_already_set();
  // The call returned a new reference, so it is stolen here; borrowing would add a second one that
  // nothing gives back.
  safe_sys = py::reinterpret_steal<py::module_>(raw);

  // Attributes taken from `host` below are the host's own objects, not copies: in plugin code
  // `s.intern is host.intern` holds.
  py::module_ host = pybridge::HostModule("sys");
  // One None and one empty string serve all the entries that use them. Both are immutable, so
  // sharing them has no visible effect.
  py::none none;
  py::str empty("");
  // Wraps a value in a function without parameters, so getswitchinterval() returns 0.005. The
  // lambda captures `value` by copy and so holds a reference for as long as the function lives.
  // Names that are not wrapped this way can hold bare values: getrecursionlimit is the number 99,
  // and calling it raises TypeError.
  auto constant = [](const char* name, py::object value) {
    return py::cpp_function([value]() { return value; }, py::name(name));
  };

  // A vector keeps the order that the module's __dict__ will show. The lists and dicts created
  // here are new for each safeSys, so an append to one plugin's argv does not appear in another's.
  // Several entries differ in type from the real sys: path is an empty string, so path.append
  // raises AttributeError, and exc_info is a ready tuple of three None values. hexversion is
  // 0x030A08F0, with 3, 10 and 8 in its upper three bytes.
  std::vector<std::pair<const char*, py::object>> attrs = {
      {"abiflags", empty},
      {"addaudithook", none},
      {"argv", py::list()},
      {"audit", none},
      {"base_exec_prefix", empty},
      {"base_prefix", empty},
      {"byteorder", py::str("little")},
      {"builtin_module_names", py::tuple()},
      {"call_tracing", none},
      {"copyright", host.attr("copyright")},
      {"_clear_type_cache", py::cpp_function([](py::object x) { return x; },
                                             py::name("_clear_type_cache"), py::arg("x"))},
      {"_current_frames", none},
      {"_current_exceptions", none},
      {"breakpointhook", py::str("0")},
      {"_debugmallocstats", none},
      {"dllhandle", py::int_(0)},
      {"displayhook", none},
      {"dont_write_bytecode", py::bool_(false)},
      {"pycache_prefix", none},
      {"excepthook", none},
      {"exc_info", py::make_tuple(none, none, none)},
      {"exec_prefix", empty},
      {"executable", empty},
      {"exit", none},
      {"flags", py::tuple()},
      {"float_info", host.attr("float_info")},
      {"float_repr_style", host.attr("float_repr_style")},
      {"getallocatedblocks", constant("getallocatedblocks", py::int_(0))},
      {"getandroidapilevel", constant("getandroidapilevel", py::int_(0))},
      {"getdefaultencoding", host.attr("getdefaultencoding")},
      {"getdlopenflags", none},
      {"getfilesystemencoding", none},
      {"getfilesystemencodeerrors", none},
      {"get_int_max_str_digits", host.attr("get_int_max_str_digits")},
      {"getrefcount", py::int_(1)},
      {"getrecursionlimit", py::int_(99)},
      {"getsizeof", py::int_(0)},
      {"getswitchinterval", constant("getswitchinterval", py::float_(0.005))},
      {"getprofile", constant("getprofile", none)},
      {"getwindowsversion", empty},
      {"get_asyncgen_hooks", constant("get_asyncgen_hooks", none)},
      {"hash_info", host.attr("hash_info")},
      {"hexversion", py::int_(50989296)},  // 3.10.8 final
      {"implementation", host.attr("implementation")},
      {"int_info", host.attr("int_info")},
      {"intern", host.attr("intern")},
      {"is_finalizing", py::bool_(false)},
      {"maxsize", py::int_(9223372036854775807LL)},
      {"maxunicode", host.attr("maxunicode")},
      {"meta_path", none},
      {"modules", modules},
      {"orig_argv", py::list()},
      {"path", empty},
      {"path_hooks", py::list()},
      {"path_importer_cache", py::dict()},
      {"platform", py::str("win32")},
      {"platlibdir", empty},
      {"prefix", empty},
      {"set_int_max_str_digits", host.attr("set_int_max_str_digits")},
      {"setprofile", none},
      {"setrecursionlimit", py::int_(99)},
      {"setswitchinterval", py::float_(0.005)},
      {"settrace", none},
      {"set_asyncgen_hooks", none},
      {"set_coroutine_origin_tracking_depth", py::int_(0)},
      {"stdin", none},
      {"stdout", PrintFunction("stdout")},
      {"stderr", PrintFunction("stderr")},
      {"thread_info", none},
      {"tracebacklimit", py::int_(1000)},
      {"unraisablehook", PrintFunction("unraisablehook")},
      {"version", py::str("QuenbyApp_Custom_sys")},
      {"api_version", py::str("Hello")},
      {"version_info", py::str("World !")},
      {"warnoptions", host.attr("warnoptions")},
      {"_xoptions", py::dict()},
  };
  // Python dicts keep insertion order, so this loop fixes the order of the names after the
  // standard ones, such as __name__, that PyModule_New has already set. These are ordinary
  // attributes: plugin code can rebind them, which changes its own module only.
  for (auto& [name, value] : attrs) safe_sys.attr(name) = value;
}

}  // namespace quenby::safe_sys
