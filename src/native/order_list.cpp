/*
 * Converts a Python list or tuple of (player, row, col, direction) entries into engine Actions,
 * one entry at a time. convert_orders walks the outer sequence, convert_order checks each entry's
 * shape, coordinate reads the integer fields and direction_of maps the letter. Conversion stops at
 * the first bad entry, with a Python exception set that names the entry's index.
 */
#include "native/order_list.hpp"

namespace tarvik::native {

namespace {

// Only a single character among N, E, S, W is accepted. Lowercase letters, longer strings and the
// empty string return false and leave `out` unchanged.
bool direction_of(PyObject* letter, tarvik::Direction& out) {
    if (PyUnicode_GET_LENGTH(letter) == 1) {
        switch (PyUnicode_READ_CHAR(letter, 0)) {
            case 'N': out = tarvik::Direction::North; return true;
            case 'E': out = tarvik::Direction::East; return true;
            case 'S': out = tarvik::Direction::South; return true;
            case 'W': out = tarvik::Direction::West; return true;
            default: break;
        }
    }
    return false;
}

// An int from 0 to 2**64 - 1 (no __index__: nothing of the caller's runs).
bool coordinate(PyObject* value, Py_ssize_t i, const char* what, std::uint64_t& out) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "order %zd: %s must be an int, not %.200s", i, what, Py_TYPE(value)->tp_name);
        return false;
    }
    const unsigned long long number = PyLong_AsUnsignedLongLong(value);
    // A result of 2**64 - 1 is also a valid value, so failure is marked only by a pending error.
    // The OverflowError for, say, -1 or 2**64 is replaced by a ValueError that names the order.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "order %zd: %s %R is not between 0 and 2**64 - 1", i, what, value);
        return false;
    }
    out = number;
    return true;
}

bool convert_order(PyObject* order, Py_ssize_t i, std::uint64_t players, tarvik::Action& out) {
    // The size test depends on the type test before it, because PySequence_Fast_GET_SIZE applies
    // only to lists and tuples. An entry of 3 or 5 elements is a TypeError.
    if (!(PyTuple_Check(order) || PyList_Check(order)) || PySequence_Fast_GET_SIZE(order) != 4) {
        PyErr_Format(PyExc_TypeError, "order %zd: expected a (player, row, col, direction) tuple, got %.200R",
                     i, order);
        return false;
    }
    PyObject** fields = PySequence_Fast_ITEMS(order);
    std::uint64_t player = 0;
    if (!coordinate(fields[0], i, "player", player) || !coordinate(fields[1], i, "row", out.row) ||
        !coordinate(fields[2], i, "col", out.col)) {
        return false;
    }
    // Player numbers run from 0 to players - 1, so with 4 players, 4 is rejected.
    if (player >= players) {
        PyErr_Format(PyExc_ValueError, "order %zd: player %llu is not in the game (%llu players)", i,
                     static_cast<unsigned long long>(player), static_cast<unsigned long long>(players));
        return false;
    }
    if (!PyUnicode_Check(fields[3]) || !direction_of(fields[3], out.direction)) {
        PyErr_Format(PyExc_ValueError, "order %zd: direction must be one of 'N', 'E', 'S', 'W', not %.200R", i,
                     fields[3]);
        return false;
    }
    return true;
}

}  // namespace

bool convert_orders(PyObject* merged, std::uint64_t players, std::vector<tarvik::Action>& out) {
    if (!PyList_Check(merged) && !PyTuple_Check(merged)) {
        PyErr_Format(PyExc_TypeError, "orders must be a list of (player, row, col, direction) tuples, not %.200s",
                     Py_TYPE(merged)->tp_name);
        return false;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(merged);
    PyObject** items = PySequence_Fast_ITEMS(merged);
    // `out` is sized first and then filled in place. On a failure it keeps this size, with the
    // entries before the bad one already converted.
    out.resize(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!convert_order(items[i], i, players, out[static_cast<std::size_t>(i)])) return false;
    }
    return true;
}

}  // namespace tarvik::native
