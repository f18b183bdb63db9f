#include "native/boundary.hpp"

namespace tarvik::native {

namespace {

// Owned for the life of the process.
PyObject* the_engine_error = nullptr;

constexpr const char kOneCellMap[] = "rows 1\ncols 1\nplayers 1\nm .\n";

}  // namespace

bool init_engine_error_class() {
    if (the_engine_error != nullptr) return true;
    // tarvik_ai keeps the class off its surface; an update before start is
    // certain to raise it.
    Ref engine = Ref::steal(PyImport_ImportModule("tarvik_ai"));
    if (!engine) return false;
    Ref game = Ref::steal(PyObject_CallMethod(engine.get(), "Game", "(sKKKKKKK)", kOneCellMap, 0ULL, 0ULL, 0ULL,
                                              0ULL, 0ULL, 0ULL, 0ULL));
    if (!game) return false;
    Ref no_actions = Ref::steal(PyList_New(0));
    if (!no_actions) return false;
    Ref result = Ref::steal(PyObject_CallMethod(game.get(), "update", "(O)", no_actions.get()));
    if (result) {
        PyErr_SetString(PyExc_ImportError, "tarvik_ai accepted an update before start");
        return false;
    }
    if (PyErr_ExceptionMatches(PyExc_Exception)) return false;  // not the engine's: report it
    Ref failure = tarvik::py::fetch_exception();
    if (!failure) return false;
    the_engine_error = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(failure.get())));
    return true;
}

PyObject* engine_error_class() noexcept { return the_engine_error; }

void raise_engine_error(std::string_view message) {
    tarvik::py::raise_text(the_engine_error != nullptr ? the_engine_error : PyExc_SystemError, message);
}

void translate_current_exception() noexcept { tarvik::py::translate_engine_exception<raise_engine_error>(); }

}  // namespace tarvik::native
