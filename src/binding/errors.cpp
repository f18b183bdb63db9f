#include "binding/errors.hpp"

#include <exception>
#include <new>

#include "binding/classes.hpp"
#include "engine/error.hpp"
#include "engine/turn.hpp"

namespace tarvik::py {

namespace {

// Derives from BaseException only, so `except Exception` in a bot does not
// swallow an aborted engine call. Never a module attribute.
PyObject* engine_error_class = nullptr;

constexpr const char kEngineErrorDoc[] =
    "Raised when the engine aborts a call: a map that does not parse, an update "
    "before start or after the end, a broken invariant.";

void translate(const std::exception_ptr& cause) noexcept {
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        translate_current_exception();
    }
}

// The finished game's result rides on the exception, so that it is never
// lost with the replay. Should the GameState itself fail, the exception
// still reports the replay's failure.
void raise_with_state(tarvik::ReplaySaveError& e) noexcept {
    translate(e.cause);
    Ref exception = fetch_exception();
    if (!exception) return;
    Ref state = Ref::steal(new_game_state(std::move(e.state)));
    if (!state || PyObject_SetAttrString(exception.get(), "state", state.get()) < 0) PyErr_Clear();
    restore_exception(std::move(exception));
}

}  // namespace

bool init_engine_error_class() {
    if (engine_error_class != nullptr) return true;
    engine_error_class = PyErr_NewExceptionWithDoc("tarvik_engine.EngineError", kEngineErrorDoc,
                                                   PyExc_BaseException, nullptr);
    return engine_error_class != nullptr;
}

void raise_engine_error(std::string_view message) {
    // The text may come from the map and hold NULs or a cut UTF-8 sequence:
    // decode with its length, and never fail on a malformed byte.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                               "replace"));
    if (!text) return;
    PyObject* cls = engine_error_class != nullptr ? engine_error_class : PyExc_SystemError;
    PyErr_SetObject(cls, text.get());
}

void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonErrorSet&) {
        // Already set.
    } catch (tarvik::ReplaySaveError& e) {
        raise_with_state(e);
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

bool discard_ordinary_error() noexcept {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

void raise_cannot_convert(PyObject* obj, const char* target) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (!qualname) return;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qualname.get(), target);
}

Ref fetch_exception() noexcept {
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

void restore_exception(Ref exc) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* value = exc.release();
    if (value == nullptr) return;
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), value,
                  PyException_GetTraceback(value));
#endif
}

}  // namespace tarvik::py
