#pragma once
// The error boundary of the toolkit's module: the glue's (pyglue/boundary.hpp)
// with tarvik_ai's own internal-failure class, so that an engine failure is
// the same exception whichever module the game lives in:
//
//   tarvik::EngineError           -> tarvik_ai's internal-failure class, message kept
//   std::bad_alloc                -> MemoryError
//   tarvik::py::PythonErrorSet    -> the Python error already set
//   anything else                 -> the internal-failure class with its what()
#include <string_view>
#include <utility>

#include "pyglue/boundary.hpp"

namespace tarvik::native {

using tarvik::py::Ref;

// Takes tarvik_ai's internal-failure class (importing tarvik_ai) and keeps it
// for the life of the process; false with an error set when it cannot.
bool init_engine_error_class();

// The class, borrowed; null before init_engine_error_class.
PyObject* engine_error_class() noexcept;

// Raises the internal-failure class with `message` (any bytes, NULs kept).
void raise_engine_error(std::string_view message);

// Turns the exception being handled into a Python error. Call only in a catch.
void translate_current_exception() noexcept;

template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    return tarvik::py::guarded_by<translate_current_exception>(std::forward<F>(body));
}

}  // namespace tarvik::native
