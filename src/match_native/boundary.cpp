#include "match_native/boundary.hpp"

#include <exception>
#include <new>

#include "binding/errors.hpp"  // PythonErrorSet, thrown by ReleasedLock
#include "engine/error.hpp"

namespace tarvik::match {

namespace {

// Owned; RuntimeError stands in until the package hands the class over.
PyObject* engine_error_class = nullptr;

}  // namespace

void set_engine_error_class(PyObject* cls) noexcept {
    PyObject* old = engine_error_class;
    engine_error_class = Py_NewRef(cls);
    Py_XDECREF(old);
}

void raise_engine_error(std::string_view message) {
    // The text may come from the map: decode with its length, never fail on
    // a malformed byte.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                               "replace"));
    if (!text) return;
    PyErr_SetObject(engine_error_class != nullptr ? engine_error_class : PyExc_RuntimeError, text.get());
}

void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const tarvik::py::PythonErrorSet&) {
        // Already set.
    } catch (const tarvik::EngineError& e) {
        raise_engine_error(e.message());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_engine_error(e.what());
    } catch (...) {
        raise_engine_error("unknown C++ exception");
    }
}

}  // namespace tarvik::match
