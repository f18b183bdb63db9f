#pragma once
// The error boundary: every entry point the interpreter calls runs its body
// through `guarded`, so no C++ exception ever reaches the interpreter.
//
//   tarvik::EngineError  -> the internal-failure exception, message kept exactly
//   std::bad_alloc       -> MemoryError
//   PythonErrorSet       -> the Python error already set, as it is
//   ReplaySaveError      -> its cause, translated, with the finished game's
//                           GameState as the exception's `state` attribute
//   anything else        -> the internal-failure exception with its what()
//
// RAII guards and `Ref`s inside the body are unwound before the translation,
// so a failed call releases its borrows and leaks no reference.
#include <string_view>
#include <utility>

#include "pyglue/arguments.hpp"
#include "pyglue/boundary.hpp"

namespace tarvik::py {

// Creates the internal-failure exception class once per process.
bool init_engine_error_class();

// Raises the internal-failure exception with `message` (any bytes, NULs kept).
void raise_engine_error(std::string_view message);

// Turns the exception being handled into a Python error. Call only in a catch.
void translate_current_exception() noexcept;

template <class F>
auto guarded(F&& body) noexcept -> decltype(body()) {
    return guarded_by<translate_current_exception>(std::forward<F>(body));
}

}  // namespace tarvik::py
