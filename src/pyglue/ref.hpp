#pragma once
// The one owning-reference type of every module that talks to the interpreter.
//
// Rules kept everywhere:
// - a C API call that returns a new reference goes straight into a `Ref`
//   (`Ref::steal`), so every exit path, exceptions included, releases it;
// - a reference handed back to the interpreter leaves with `release()`;
// - borrowed references stay plain `PyObject*` and are never decremented.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tarvik::py {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        Ref old(std::move(*this));
        obj_ = std::exchange(other.obj_, nullptr);
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    // Takes over a new reference (may be null: a failed call).
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Adds a reference to a borrowed object.
    static Ref share(PyObject* obj) noexcept { return Ref(Py_XNewRef(obj)); }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

}  // namespace tarvik::py
