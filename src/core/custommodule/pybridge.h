#pragma once
// Bridge between plugin-language objects and the host: converting values to
// and from quenby::Value, and the hidden module that carries the host's
// pybind11 classes. Everything here needs the GIL.
#include <pybind11/embed.h>

#include "core/storevalue.h"

namespace quenby::pybridge {

namespace py = pybind11;

// Converts a plugin value into a storable Value. Accepts None, bool, int
// (within 64 bits, signed or unsigned), finite float, str, list, tuple (as a
// list) and dict (keys str, or int / float / bool / None turned into text the
// way json.dumps does). Anything else raises the plugin language's TypeError;
// NaN / infinity, an integer beyond 64 bits and a container holding itself
// raise ValueError. Nothing is half-converted: either the whole value or an
// error. Throws py::type_error / py::value_error / py::error_already_set.
Value ToValue(py::handle obj);

// The UTF-8 bytes of a str. A str that UTF-8 cannot carry (one holding a
// lone surrogate such as '\ud800') raises the plugin language's
// UnicodeEncodeError, a ValueError naming the character and its position.
// Every str a plugin hands to the host goes through here (or ToValue, which
// follows the same rule). Throws py::error_already_set.
std::string Utf8Text(py::handle str);
// str(obj) as UTF-8 bytes, by the same rule.
std::string StrText(py::handle obj);

// True when ToValue(obj) would succeed; never raises.
bool IsStorable(py::handle obj);

// The plugin-language object for a Value (dicts keep their key order).
py::object FromValue(const Value& v);

// The host module `name` (dotted names give the innermost module), taken
// from the host's module table and imported there when missing. Unlike
// py::module_::import it never goes through the calling frame's
// __import__, which in plugin code is the plugin's own import hook.
py::module_ HostModule(const char* name);

// The host's built-in print, called with `args`.
void HostPrintTuple(const py::tuple& args);
template <class... T>
void HostPrint(T&&... values) {
  HostPrintTuple(py::make_tuple(std::forward<T>(values)...));
}

// The hidden module "_quenby_plugin" (also in sys.modules) that owns the
// classes handed to plugins. Made on first use; lives until the process ends.
py::module_& TypesModule();

// Runs `once` the first time it is called for `flag` (GIL serialises it).
// Used by each module to register its classes in TypesModule().
template <class Fn>
void RegisterOnce(bool& flag, Fn once) {
  if (!flag) {
    once(TypesModule());
    flag = true;
  }
}

}  // namespace quenby::pybridge
