#pragma once
// The error boundary every extension module compiles (tarvik_ai and the
// toolkit's tarvik._native). Header-only, so that
// each module keeps its own hidden copy and exports nothing more.
//
// Every entry point the interpreter calls runs its body through
// `guarded_by<translate>`, so no C++ exception ever reaches the interpreter;
// the module's `translate` turns the exception being handled into a Python
// error, most of it with `translate_engine_exception`. RAII guards and `Ref`s
// inside the body are unwound before the translation, so a failed call
// releases its borrows and leaks no reference.
#include <exception>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pyglue/ref.hpp"
#include "engine/error.hpp"

namespace tarvik::py {

// Thrown through engine code when a Python error is already set (a signal
// handler raised during a blocking call).
struct PythonErrorSet {};

// Turns the exception being handled into a Python error. Called only in a catch.
using Translate = void (*)() noexcept;

template <Translate translate, class F>
auto guarded_by(F&& body) noexcept -> decltype(body()) {
    using Result = decltype(body());
    static_assert(std::is_pointer_v<Result> || std::is_integral_v<Result>);
    try {
        return body();
    } catch (...) {
        translate();
    }
    if constexpr (std::is_pointer_v<Result>) {
        return nullptr;
    } else {
        return -1;
    }
}

// The translation both modules make of the exception being handled:
//
//   PythonErrorSet      -> the Python error already set, as it is
//   tarvik::EngineError -> raise_failure(its message), message kept exactly
//   std::bad_alloc      -> MemoryError
//   anything else       -> raise_failure(its what())
template <void (*raise_failure)(std::string_view)>
void translate_engine_exception() noexcept {
    try {
        throw;
    } catch (const PythonErrorSet&) {
        // Already set.
    } catch (const tarvik::EngineError& e) {
        raise_failure(e.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_failure(e.what());
    } catch (...) {
        raise_failure("unknown C++ exception");
    }
}

// Turns `cause` into a Python error as `translate` does.
template <Translate translate>
void translate_exception(const std::exception_ptr& cause) noexcept {
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        translate();
    }
}

// Raises `cls` with `message` (any bytes, NULs kept). The text may come from
// the map and hold NULs or a cut UTF-8 sequence: decode with its length, and
// never fail on a malformed byte.
inline void raise_text(PyObject* cls, std::string_view message) {
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                               "replace"));
    if (!text) return;
    PyErr_SetObject(cls, text.get());
}

// The current exception taken out of the error indicator (normalized), and
// put back; the pair replaces PyErr_GetRaisedException on older interpreters.
inline Ref fetch_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return Ref();
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
#endif
}

inline void restore_exception(Ref exc) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* value = exc.release();
    if (value == nullptr) return;
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                  PyException_GetTraceback(value));
#endif
}

// Sets the attribute `name` of the exception being raised to `make()` (a
// Ref), made only once the error is out of the indicator. Should the value
// fail, the exception is raised without it: it still reports the failure.
template <class Make>
void set_raised_attribute(const char* name, Make&& make) noexcept {
    Ref exception = fetch_exception();
    if (!exception) return;
    Ref value = make();
    if (!value || PyObject_SetAttrString(exception.get(), name, value.get()) < 0) PyErr_Clear();
    restore_exception(std::move(exception));
}

}  // namespace tarvik::py
