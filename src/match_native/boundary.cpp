#include "match_native/boundary.hpp"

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
    tarvik::py::raise_text(engine_error_class != nullptr ? engine_error_class : PyExc_RuntimeError, message);
}

void translate_current_exception() noexcept { tarvik::py::translate_engine_exception<raise_engine_error>(); }

}  // namespace tarvik::match
