#pragma once
// How a failed HTTP request reaches plugin code: the Python exception type
// follows the error's kind, never its wording, so a reworded message cannot
// change what a plugin catches.
#include <pybind11/pybind11.h>

#include "platform/httpclient.h"

namespace quenby::plugin_resource {

// The Python exception type for `kind`: ValueError for a request refused
// before sending or an answer past its cap, TimeoutError for a time-out,
// ConnectionError otherwise. A borrowed reference.
PyObject* PythonExceptionFor(http::HttpError::Kind kind);

// Sets the Python error for `e` (its message as the text) and throws
// pybind11::error_already_set. Call with the GIL held.
[[noreturn]] void RaiseHttpError(const http::HttpError& e);

}  // namespace quenby::plugin_resource
