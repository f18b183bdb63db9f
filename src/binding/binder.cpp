/*
 * Converts Python objects into engine values for the module's own classes. Direction and Action
 * arguments are accepted when a type check against the cached class passes, and are then read
 * under a shared borrow, so a conflicting use of the same object makes the conversion fail.
 * convert_actions walks any non-string sequence through its iterator and converts each element
 * with convert_action.
 */
#include "binding/binder.hpp"

#include <algorithm>

#include "pyglue/borrow.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace tarvik::py {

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
    // A str is refused up front. It is itself a sequence, and would otherwise only fail on its
    // first element with a less direct message.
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
    // The reservation is capped at 65536 entries, so a huge reported length cannot force a huge
    // allocation. Longer sequences still grow through push_back.
    out.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(hint, Py_ssize_t{1} << 16)));

    // The sequence's own protocol is user code that may call back into us.
    if (Py_EnterRecursiveCall(" while converting 'actions'") != 0) return false;
    struct LeaveRecursiveCall {
        ~LeaveRecursiveCall() { Py_LeaveRecursiveCall(); }
    } leave;

    Ref iterator = Ref::steal(PyObject_GetIter(obj));
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on error. The final PyErr_Occurred check tells
    // the two apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        tarvik::Action action;
        if (!convert_action(item.get(), action)) return false;
        out.push_back(action);
    }
    return !PyErr_Occurred();
}

}  // namespace tarvik::py
