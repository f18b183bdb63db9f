#pragma once
// The argument binder and the converters every module shares: one parameter
// table per callable, one matching algorithm for both calling conventions
// (tuple + dict for constructors, vectorcall for methods), and the
// conversions of plain values (integers, text). Every binding and
// conversion message comes from here.
//
// All functions return false (or null) with a Python error set on failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pyglue/boundary.hpp"
#include "pyglue/ref.hpp"

namespace tarvik::py {

inline constexpr std::size_t kMaxParams = 10;

// Positional-or-keyword parameters; the first `required` must be given.
struct Signature {
    const char* display;  // "Game.update()": the name in binding messages
    const char* const* names;
    std::size_t count;
    std::size_t required;
};

template <std::size_t N>
constexpr Signature make_signature(const char* display, const char* const (&names)[N], std::size_t required) {
    static_assert(N <= kMaxParams, "raise kMaxParams");
    return Signature{display, names, N, required};
}

// Bound arguments: borrowed references, null for an omitted optional one.
struct BoundArgs {
    PyObject* values[kMaxParams] = {};
    PyObject* operator[](std::size_t i) const noexcept { return values[i]; }
};

namespace detail {

inline void raise_too_many(const Signature& sig, std::size_t given) {
    const char* verb = given == 1 ? "was" : "were";
    if (sig.required == sig.count) {
        PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zu %s given", sig.display,
                     sig.count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zu %s given",
                     sig.display, sig.required, sig.count, given, verb);
    }
}

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
inline void raise_missing(const Signature& sig, const BoundArgs& out) {
    std::size_t missing[kMaxParams];
    std::size_t n = 0;
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) missing[n++] = i;
    }
    std::string names;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0) names += n == 2 ? " and " : (k + 1 == n ? ", and " : ", ");
        names += '\'';
        names += sig.names[missing[k]];
        names += '\'';
    }
    if (n == 1) {
        PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: %s", sig.display,
                     names.c_str());
    } else {
        PyErr_Format(PyExc_TypeError, "%s missing %zu required positional arguments: %s", sig.display, n,
                     names.c_str());
    }
}

inline bool place_positional(const Signature& sig, PyObject* const* args, std::size_t nargs, BoundArgs& out) {
    if (nargs > sig.count) {
        raise_too_many(sig, nargs);
        return false;
    }
    std::copy(args, args + nargs, out.values);
    return true;
}

inline bool place_keyword(const Signature& sig, PyObject* name, PyObject* value, BoundArgs& out) {
    if (PyUnicode_Check(name)) {
        for (std::size_t i = 0; i < sig.count; ++i) {
            if (PyUnicode_CompareWithASCIIString(name, sig.names[i]) != 0) continue;
            if (out[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.display,
                             sig.names[i]);
                return false;
            }
            out.values[i] = value;
            return true;
        }
    }
    PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", sig.display, name);
    return false;
}

inline bool check_required(const Signature& sig, const BoundArgs& out) {
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) {
            raise_missing(sig, out);
            return false;
        }
    }
    return true;
}

}  // namespace detail

inline bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out) {
    const auto nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    if (!detail::place_positional(sig, &PyTuple_GET_ITEM(args, 0), nargs, out)) return false;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *name, *value;
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            if (!detail::place_keyword(sig, name, value, out)) return false;
        }
    }
    return detail::check_required(sig, out);
}

inline bool bind(const Signature& sig, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
                 BoundArgs& out) {
    const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    if (!detail::place_positional(sig, args, nargs, out)) return false;
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!detail::place_keyword(sig, PyTuple_GET_ITEM(kwnames, k),
                                       args[nargs + static_cast<std::size_t>(k)], out)) {
                return false;
            }
        }
    }
    return detail::check_required(sig, out);
}

// Clears a pending Exception (and its subclasses) and returns true; leaves
// any other BaseException (KeyboardInterrupt, SystemExit...) pending and
// returns false.
inline bool discard_ordinary_error() noexcept {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

// "'T' object cannot be converted to 'TARGET'", T the type's __qualname__.
inline void raise_cannot_convert(PyObject* obj, const char* target) {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (!qualname) return;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", qualname.get(), target);
}

// Replaces a pending TypeError by "argument 'P': <message>" with the same
// cause; any other error stays as it is.
inline void name_argument_error(const char* param) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    Ref original = fetch_exception();
    Ref text = Ref::steal(PyObject_Str(original.get()));
    if (!text) {
        // Its own str() failed: report the conversion error as it was.
        PyErr_Clear();
        restore_exception(std::move(original));
        return;
    }
    Ref message = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
    if (!message) return;
    Ref replacement = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!replacement) return;
    if (PyObject* cause = PyException_GetCause(original.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals
    }
    restore_exception(std::move(replacement));
}

// An unsigned 64-bit number: an int or anything with __index__.
inline bool convert_u64(PyObject* obj, std::uint64_t& out) {
    Ref index;
    if (!PyLong_Check(obj)) {
        index = Ref::steal(PyNumber_Index(obj));
        if (!index) return false;
        obj = index.get();
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Text as UTF-8 bytes, NULs kept; a lone surrogate is the interpreter's
// encoding error.
inline bool convert_text(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_cannot_convert(obj, "str");
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// Null (omitted) or None: absent.
inline bool convert_optional_text(PyObject* obj, std::optional<std::string>& out) {
    if (obj == nullptr || obj == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!convert_text(obj, text)) return false;
    out = std::move(text);
    return true;
}

// Converts `obj`, the argument called `name`, with `converter`; a TypeError
// raised on the way is replaced by "argument 'P': <message>", keeping its cause.
template <class T>
bool convert_named(PyObject* obj, const char* name, bool (*converter)(PyObject*, T&), T& out) {
    if (converter(obj, out)) return true;
    name_argument_error(name);
    return false;
}

// Converts bound argument `index` as convert_named does.
template <class T>
bool convert_arg(const Signature& sig, const BoundArgs& args, std::size_t index,
                 bool (*converter)(PyObject*, T&), T& out) {
    return convert_named(args[index], sig.names[index], converter, out);
}

}  // namespace tarvik::py
