#include "binding/classes.hpp"

#include "binding/errors.hpp"

namespace tarvik::py {

void free_plain_object(PyObject* self) noexcept {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their class
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        Ref name = Ref::steal(PyType_GetName(type));
        if (!name) return nullptr;
        PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
        return nullptr;
    });
}

}  // namespace tarvik::py
