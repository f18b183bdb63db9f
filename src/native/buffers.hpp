#pragma once
// Caller-supplied arrays through the buffer protocol: C-contiguous, exact
// shape, exact element type, writable where we write. NumPy arrays in
// practice; nothing here needs NumPy.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <optional>

#include "native/orders.hpp"

namespace tarvik::native {

// Owns one buffer view; released on every exit.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Takes a view of `object`, the argument called `name`; sets a Python
    // error and returns false when it is no C-contiguous buffer (or not
    // writable when `writable`).
    bool acquire(PyObject* object, const char* name, bool writable);
    // Checks the shape; sets ValueError naming `name` and both shapes.
    bool check_shape(const char* name, std::initializer_list<Py_ssize_t> shape) const;
    // Checks the element type against one struct code: 'B' (uint8), 'b'
    // (int8), 'Q' (uint64), 'q' (int64), 'f' (float32) or '?' (bool); sets
    // TypeError otherwise.
    bool check_type(const char* name, char code) const;
    // The integer element type of an action array; TypeError for anything else.
    std::optional<ActionArray::Type> integer_type(const char* name) const;

    void* data() const noexcept { return view_.buf; }
    bool held() const noexcept { return held_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

}  // namespace tarvik::native
