#pragma once
// The error boundary of the private module, the binding's own
// (binding/boundary.hpp) with tarvik.EngineError as the failure class:
//
//   tarvik::EngineError           -> tarvik.EngineError (the class handed over
//                                    by `_set_engine_error`), message kept
//   std::bad_alloc                -> MemoryError
//   tarvik::py::PythonErrorSet    -> the Python error already set
//   anything else                 -> tarvik.EngineError with its what()
#include <string_view>
#include <utility>

#include "binding/boundary.hpp"

namespace tarvik::match {

using tarvik::py::Ref;

// Keeps a strong reference to `cls`, the class engine failures are raised as.
void set_engine_error_class(PyObject* cls) noexcept;

// Raises the engine-failure class with `message` (any bytes, NULs kept).
void raise_engine_error(std::string_view message);

// Turns the exception being handled into a Python error. Call only in a catch.
void translate_current_exception() noexcept;

template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    return tarvik::py::guarded_by<translate_current_exception>(std::forward<F>(body));
}

}  // namespace tarvik::match
