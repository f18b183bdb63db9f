/*
 * Wraps buffer-protocol objects for the native calls. Buffer::acquire takes a C-contiguous view,
 * writable when asked; when that fails it probes the object again to tell a read-only buffer from
 * a layout problem. check_shape and check_type then compare the view with the expected extents and
 * one struct code, and integer_type maps a plain integer format to an ActionArray type. Every
 * failure sets a Python error naming the argument and what was found, so callers only need to
 * return null.
 */
#include "native/buffers.hpp"

#include <bit>
#include <string>

namespace tarvik::native {

namespace {

// Formats are read by code and size alone, with no byte swapping, so only little-endian hosts
// compile.
static_assert(std::endian::native == std::endian::little, "buffer formats are read as little-endian");

// The struct code of a format, without a native or little-endian prefix;
// 0 for a big-endian or compound format.
char bare_code(const char* format) {
    // A null format means unsigned bytes under the buffer protocol. Examples: "<q" gives 'q',
    // while ">q" and "2i" give 0.
    if (format == nullptr) return 'B';
    if (*format == '@' || *format == '=' || *format == '<') ++format;
    if (format[0] == '\0' || format[1] != '\0') return 0;
    return format[0];
}

std::string shape_text(const Py_ssize_t* shape, int ndim) {
    std::string text = "(";
    for (int i = 0; i < ndim; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    // A one-dimensional shape gets Python's trailing comma, as in (5,).
    if (ndim == 1) text += ",";
    return text + ")";
}

const char* type_name(char code, Py_ssize_t itemsize) {
    switch (code) {
        case 'b': return "int8";
        case 'B': return "uint8";
        case 'h': return "int16";
        case 'H': return "uint16";
        // 'i', 'l' and 'q' are named by their itemsize, since their width depends on the platform.
        case 'i': case 'l': case 'q': return itemsize == 4 ? "int32" : itemsize == 8 ? "int64" : "a signed integer";
        case 'I': case 'L': case 'Q': return itemsize == 4 ? "uint32" : itemsize == 8 ? "uint64" : "an unsigned integer";
        case '?': return "bool";
        case 'e': return "float16";
        case 'f': return "float32";
        case 'd': return "float64";
        default: return "an unsupported type";
    }
}

}  // namespace

bool Buffer::acquire(PyObject* object, const char* name, bool writable) {
    if (!PyObject_CheckBuffer(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be an array (an object with the buffer protocol), not %.200s",
                     name, Py_TYPE(object)->tp_name);
        return false;
    }
    // PyBUF_FORMAT asks for the format string so check_type can read it.
    int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT;
    if (writable) flags |= PyBUF_WRITABLE;
    if (PyObject_GetBuffer(object, &view_, flags) == 0) {
        held_ = true;
        return true;
    }
    // Say which requirement failed: look at the buffer as it is.
    PyErr_Clear();
    Py_buffer plain{};
    if (PyObject_GetBuffer(object, &plain, PyBUF_FULL_RO) != 0) return false;
    const bool read_only = plain.readonly != 0;
    PyBuffer_Release(&plain);
    // Read-only is blamed only when a writable view was asked for; any other failure is reported
    // as a layout problem.
    if (writable && read_only) {
        PyErr_Format(PyExc_ValueError, "%s must be writable: it is a read-only array", name);
    } else {
        PyErr_Format(PyExc_ValueError, "%s must be C-contiguous (use numpy.ascontiguousarray)", name);
    }
    return false;
}

bool Buffer::check_shape(const char* name, std::initializer_list<Py_ssize_t> shape) const {
    // The extents are compared only when ndim matches. For example, expecting (4, 2) and getting
    // (4, 3) reports "out must have shape (4, 2), not (4, 3)".
    bool same = view_.ndim == static_cast<int>(shape.size());
    if (same) {
        int i = 0;
        for (Py_ssize_t extent : shape) same = same && view_.shape[i++] == extent;
    }
    if (same) return true;
    const std::string expected = shape_text(shape.begin(), static_cast<int>(shape.size()));
    const std::string got = view_.ndim == 0 ? std::string("()") : shape_text(view_.shape, view_.ndim);
    PyErr_Format(PyExc_ValueError, "%s must have shape %s, not %s", name, expected.c_str(), got.c_str());
    return false;
}

bool Buffer::check_type(const char* name, char code) const {
    const char got = bare_code(view_.format);
    const Py_ssize_t size = view_.itemsize;
    bool ok = false;
    switch (code) {
        case 'B': ok = got == 'B' && size == 1; break;
        case 'b': ok = got == 'b' && size == 1; break;
        // int64 may arrive as 'l' or 'q' depending on the platform's long. The size check keeps a
        // 4-byte 'l' out.
        case 'q': ok = (got == 'q' || got == 'l') && size == 8; break;
        case 'Q': ok = (got == 'Q' || got == 'L') && size == 8; break;
        case 'f': ok = got == 'f' && size == 4; break;
        case '?': ok = got == '?' && size == 1; break;
        default: break;
    }
    if (ok) return true;
    // The wanted code is named with size 8, so 'q' and 'Q' read as int64 and uint64; the other
    // codes ignore the size.
    PyErr_Format(PyExc_TypeError, "%s must have dtype %s, not %s", name, type_name(code, 8),
                 got == 0 ? "a non-native byte order or compound type" : type_name(got, size));
    return false;
}

std::optional<ActionArray::Type> Buffer::integer_type(const char* name) const {
    using T = ActionArray::Type;
    const char got = bare_code(view_.format);
    const Py_ssize_t size = view_.itemsize;
    switch (got) {
        // Each code is accepted only with its matching itemsize. Bool and float formats fall
        // through to TypeError.
        case 'b': if (size == 1) return T::I8; break;
        case 'B': if (size == 1) return T::U8; break;
        case 'h': if (size == 2) return T::I16; break;
        case 'H': if (size == 2) return T::U16; break;
        case 'i': case 'l': case 'q':
            if (size == 4) return T::I32;
            if (size == 8) return T::I64;
            break;
        case 'I': case 'L': case 'Q':
            if (size == 4) return T::U32;
            if (size == 8) return T::U64;
            break;
        default: break;
    }
    PyErr_Format(PyExc_TypeError, "%s must have an integer dtype, not %s", name,
                 got == 0 ? "a non-native byte order or compound type" : type_name(got, size));
    return std::nullopt;
}

}  // namespace tarvik::native
