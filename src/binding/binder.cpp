#include "binding/binder.hpp"

#include <algorithm>

#include "binding/borrow.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace tarvik::py {

namespace {

void raise_too_many(const Signature& sig, std::size_t given) {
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
void raise_missing(const Signature& sig, const BoundArgs& out) {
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

bool place_positional(const Signature& sig, PyObject* const* args, std::size_t nargs, BoundArgs& out) {
    if (nargs > sig.count) {
        raise_too_many(sig, nargs);
        return false;
    }
    std::copy(args, args + nargs, out.values);
    return true;
}

bool place_keyword(const Signature& sig, PyObject* name, PyObject* value, BoundArgs& out) {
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

bool check_required(const Signature& sig, const BoundArgs& out) {
    for (std::size_t i = 0; i < sig.required; ++i) {
        if (out[i] == nullptr) {
            raise_missing(sig, out);
            return false;
        }
    }
    return true;
}

}  // namespace

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out) {
    const auto nargs = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
    if (!place_positional(sig, &PyTuple_GET_ITEM(args, 0), nargs, out)) return false;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *name, *value;
        while (PyDict_Next(kwargs, &pos, &name, &value)) {
            if (!place_keyword(sig, name, value, out)) return false;
        }
    }
    return check_required(sig, out);
}

bool bind(const Signature& sig, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
          BoundArgs& out) {
    const auto nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
    if (!place_positional(sig, args, nargs, out)) return false;
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<std::size_t>(k)],
                               out)) {
                return false;
            }
        }
    }
    return check_required(sig, out);
}

void name_argument_error(const char* param) noexcept {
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

bool convert_u64(PyObject* obj, std::uint64_t& out) {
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

bool convert_text(PyObject* obj, std::string& out) {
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

bool convert_optional_text(PyObject* obj, std::optional<std::string>& out) {
    if (obj == nullptr || obj == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!convert_text(obj, text)) return false;
    out = std::move(text);
    return true;
}

bool convert_direction(PyObject* obj, tarvik::Direction& out) {
    if (!PyObject_TypeCheck(obj, cached_class(ClassId::Direction))) {
        raise_cannot_convert(obj, "Direction");
        return false;
    }
    auto* member = reinterpret_cast<EnumObject*>(obj);
    SharedBorrow borrow(member->borrow);
    if (!borrow) return false;
    out = static_cast<tarvik::Direction>(member->code);
    return true;
}

bool convert_action(PyObject* obj, tarvik::Action& out) {
    if (!PyObject_TypeCheck(obj, cached_class(ClassId::Action))) {
        raise_cannot_convert(obj, "Action");
        return false;
    }
    auto* action = reinterpret_cast<ActionObject*>(obj);
    SharedBorrow borrow(action->borrow);
    if (!borrow) return false;
    out = action->value;
    return true;
}

bool convert_actions(PyObject* obj, std::vector<tarvik::Action>& out) {
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "'str' object cannot be converted to a list of 'Action'");
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_cannot_convert(obj, "Sequence");
        return false;
    }
    // The length only sizes the result: a failing or absurd __len__ is not an
    // error, but an interruption (KeyboardInterrupt, SystemExit...) is.
    Py_ssize_t hint = PySequence_Size(obj);
    if (hint < 0) {
        if (!discard_ordinary_error()) return false;
        hint = 0;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, Py_ssize_t{1} << 16)));

    // The sequence's own protocol is user code that may call back into us.
    if (Py_EnterRecursiveCall(" while converting 'actions'") != 0) return false;
    struct LeaveRecursiveCall {
        ~LeaveRecursiveCall() { Py_LeaveRecursiveCall(); }
    } leave;

    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        tarvik::Action action;
        if (!convert_action(item.get(), action)) return false;
        out.push_back(action);
    }
    return !PyErr_Occurred();
}

}  // namespace tarvik::py
