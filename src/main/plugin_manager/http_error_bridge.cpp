#include "main/plugin_manager/http_error_bridge.h"

namespace quenby::plugin_resource {

PyObject* PythonExceptionFor(http::HttpError::Kind kind) {
  using Kind = http::HttpError::Kind;
  switch (kind) {
    case Kind::kInvalidRequest: return PyExc_ValueError;
    case Kind::kTimeout: return PyExc_TimeoutError;
    // An answer came, too large to hand over whole: not a connection fault.
    case Kind::kAnswerTooLarge: return PyExc_ValueError;
    case Kind::kNoAnswer: break;
  }
  return PyExc_ConnectionError;
}

void RaiseHttpError(const http::HttpError& e) {
  PyErr_SetString(PythonExceptionFor(e.kind()), e.what());
  throw pybind11::error_already_set();
}

}  // namespace quenby::plugin_resource
