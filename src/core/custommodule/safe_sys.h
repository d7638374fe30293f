#pragma once
// The substitute "sys" module handed to plugin code instead of the real one:
// a fixed set of harmless constants, a few host values and small stand-in
// functions, plus the plugin's own module table as `modules`. It is a view
// for plugin code only; the interpreter itself keeps its real sys.
#include <pybind11/embed.h>

namespace quenby::safe_sys {

namespace py = pybind11;

// Hidden like pybind11 itself, since it holds Python objects.
class __attribute__((visibility("hidden"))) safeSys {
 public:
  // Makes the empty module table and the substitute module. GIL required;
  // the object must also be destroyed with the GIL held.
  safeSys();

  // The substitute module, the same object at every call. GIL required.
  py::module_ Get_safe_sys() const { return safe_sys; }

  // The plugin's module table; shared with the import hook and exposed as
  // the substitute's `modules`.
  py::dict modules;
  // The module named "sys" that plugin code gets.
  py::module_ safe_sys;
};

// The attribute names of the substitute in their order (for the plugin guide
// and tests).
const std::vector<const char*>& AttributeNames();

}  // namespace quenby::safe_sys
