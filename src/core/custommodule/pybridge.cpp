/*
 * Turns Python objects into Value trees and back, and gives host code access to Python modules and
 * print without going through a plugin's import hook. ToValue and IsStorable each run a fresh
 * Converter, which recurses through containers and takes text by way of Utf8Text and dict keys by
 * way of KeyText; FromValue is the recursive way back. Failures leave as C++ exceptions that carry
 * a Python error, except in IsStorable, which turns them into false. HostModule underlies
 * HostPrintTuple and TypesModule, which both keep their result in a function static that is filled
 * on first use.
 */
#include "core/custommodule/pybridge.h"

#include <cmath>
#include <string>
#include <unordered_set>

namespace quenby::pybridge {
namespace {

std::string TypeName(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

double CheckedFloat(py::handle obj) {
  // -1.0 is both a legal result and the error mark of PyFloat_AsDouble, so only a pending Python
  // error tells the two apart.
  double d = PyFloat_AsDouble(obj.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  if (!std::isfinite(d)) throw py::value_error("Out of range float values are not JSON compliant");
  return d;
}

// Tries signed 64 bits first and falls back to unsigned only when the number is too large.
// 9223372036854775808 (2^63) sets overflow to 1 and is stored unsigned; 2^64 fails that step too
// and ends in the ValueError, as does anything below -2^63, where overflow is -1.
Value IntValue(py::handle obj) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow == 0) return Value(static_cast<std::int64_t>(v));
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(obj.ptr());
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      return Value(static_cast<std::uint64_t>(u));
    }
    // Drops Python's own OverflowError, so that the ValueError thrown below is the only error in
    // flight.
    PyErr_Clear();
  }
  throw py::value_error("integer out of range: stored integers must fit in 64 bits");
}

// json.dumps turns these key types into text; we store what it would write.
std::string KeyText(py::handle key) {
  if (PyUnicode_Check(key.ptr())) return Utf8Text(key);
  // True and False must be tested before PyLong_Check: bool is a subclass of int, and str(True)
  // would give "True" instead of "true".
  if (key.ptr() == Py_True) return "true";
  if (key.ptr() == Py_False) return "false";
  if (key.is_none()) return "null";
  if (PyLong_Check(key.ptr())) return Utf8Text(py::str(key));
  if (PyFloat_Check(key.ptr())) {
    // Called for its check alone: a NaN or infinite key throws here. A finite key is written as
    // its repr, so 1.0 becomes "1.0" while the int 1 becomes "1".
    CheckedFloat(key);
    return Utf8Text(py::repr(key));
  }
  throw py::type_error("keys must be str, int, float, bool or None, not " + TypeName(key));
}

// Recursive conversion of one value. active_ holds the containers on the path from the root to the
// current one, so a list that appears twice side by side is accepted and only one that contains
// itself is refused. An exception skips Leave and so leaves entries behind, which is why each
// conversion starts with a new Converter.
class Converter {
 public:
  Value Convert(py::handle obj) {
    PyObject* p = obj.ptr();
    if (p == Py_None) return Value(nullptr);
    // Has to come before the int test, since a bool also passes PyLong_Check and would be stored
    // as 0 or 1.
    if (PyBool_Check(p)) return Value(p == Py_True);
    if (PyLong_Check(p)) return IntValue(obj);
    if (PyFloat_Check(p)) return Value(CheckedFloat(obj));
    if (PyUnicode_Check(p)) return Value(Utf8Text(obj));
    if (PyList_Check(p) || PyTuple_Check(p)) {
      Enter(p);
      Value arr = Value::array();
      py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
      // Index by index: the list may not change under us (GIL held, no
      // plugin code runs during conversion).
      for (size_t i = 0; i < seq.size(); ++i) arr.push_back(Convert(seq[i]));
      Leave(p);
      return arr;
    }
    if (PyDict_Check(p)) {
      Enter(p);
      Value o = Value::object();
      PyObject *k, *v;
      Py_ssize_t pos = 0;
      while (PyDict_Next(p, &pos, &k, &v)) {
        // Different keys can give the same text: in {1: 'a', '1': 'b'} both become "1", and the
        // later entry overwrites the earlier value.
        o[KeyText(k)] = Convert(v);
      }
      Leave(p);
      return o;
    }
    throw py::type_error("Object of type " + std::string(Py_TYPE(p)->tp_name) +
                         " is not JSON serializable");
  }

 private:
  void Enter(PyObject* p) {
    if (!active_.insert(p).second) throw py::value_error("Circular reference detected");
    // The set's size is the current nesting depth: 500 nested containers pass and the 501st
    // throws, which also bounds the recursion of Convert.
    if (active_.size() > 500) throw py::value_error("value nested too deeply to store");
  }
  void Leave(PyObject* p) { active_.erase(p); }
  std::unordered_set<PyObject*> active_;
};

}  // namespace

std::string Utf8Text(py::handle s) {
  Py_ssize_t n = 0;
  // Sets UnicodeEncodeError for a lone surrogate, TypeError for a non-str.
  const char* u = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
  if (!u) throw py::error_already_set();
  // The buffer belongs to the str object, so the bytes are copied out; passing the length keeps
  // embedded NUL characters.
  return std::string(u, static_cast<size_t>(n));
}

std::string StrText(py::handle obj) {
  PyObject* s = PyObject_Str(obj.ptr());
  if (!s) throw py::error_already_set();
  // PyObject_Str returns a new reference; stealing it releases the text even when Utf8Text throws.
  py::object text = py::reinterpret_steal<py::object>(s);
  return Utf8Text(text);
}

Value ToValue(py::handle obj) { return Converter().Convert(obj); }

bool IsStorable(py::handle obj) {
  try {
    Converter().Convert(obj);
    return true;
  } catch (py::error_already_set& e) {
    return false;  // the error is cleared when `e` goes
  } catch (const std::exception&) {
    return false;
  }
}

py::object FromValue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return py::none();
    case Value::value_t::boolean: return py::bool_(v.get<bool>());
    case Value::value_t::number_integer: return py::int_(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return py::int_(v.get<std::uint64_t>());
    case Value::value_t::number_float: return py::float_(v.get<double>());
    case Value::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      // surrogateescape keeps bytes that are not valid UTF-8 instead of failing: a lone byte 0xFF
      // comes back as the character U+DCFF.
      PyObject* u =
          PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
      if (!u) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(u);
    }
    case Value::value_t::array: {
      py::list l;
      for (const Value& e : v) l.append(FromValue(e));
      return l;
    }
    case Value::value_t::object: {
      py::dict d;
      for (auto it = v.begin(); it != v.end(); ++it) d[py::str(it.key())] = FromValue(it.value());
      return d;
    }
    default: return py::none();  // binary / discarded never reach the store
  }
}

py::module_ HostModule(const char* name) {
  py::str key(name);
  // Returns null without an error when the module is simply absent, so a pending error here means
  // that the lookup itself failed.
  PyObject* m = PyImport_GetModule(key.ptr());
  if (!m) {
    if (PyErr_Occurred()) throw py::error_already_set();
    // For a dotted name with no fromlist this returns the top package: "importlib.util" yields
    // importlib. The result is therefore dropped and the inner module is fetched from the module
    // table.
    PyObject* top = PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0);
    if (!top) throw py::error_already_set();
    Py_DECREF(top);
    m = PyImport_GetModule(key.ptr());
    if (!m) {
      if (!PyErr_Occurred()) PyErr_Format(PyExc_ImportError, "No module named '%s'", name);
      throw py::error_already_set();
    }
  }
  return py::reinterpret_steal<py::module_>(m);
}

void HostPrintTuple(const py::tuple& args) {
  static PyObject* print = [] {
    py::object f = HostModule("builtins").attr("print");
    return f.release().ptr();  // kept for the life of the process
  }();
  PyObject* r = PyObject_Call(print, args.ptr(), nullptr);
  if (!r) throw py::error_already_set();
  Py_DECREF(r);
}

py::module_& TypesModule() {
  // Leaked on purpose: the interpreter is never finalised and a static
  // py::object would be released at exit without the GIL.
  static py::module_* m = [] {
    static py::module_::module_def def;
    auto* mod = new py::module_(py::module_::create_extension_module(
        "_quenby_plugin", "Host classes handed to plugin code.", &def));
    // Makes the module reachable by name through the host's sys.modules as well as through the
    // returned reference.
    HostModule("sys").attr("modules")["_quenby_plugin"] = *mod;
    return mod;
  }();
  return *m;
}

}  // namespace quenby::pybridge
