#pragma once
// Unsigned engine numbers as Python ints, for every extension module
// (header-only, like the rest of the glue).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pyglue/ref.hpp"

namespace tarvik::py {

inline PyObject* new_int(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

inline PyObject* new_int_list(const std::vector<std::uint64_t>& values) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = new_int(values[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

}  // namespace tarvik::py
