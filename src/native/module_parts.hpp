#pragma once
// What module.cpp assembles into tarvik._native: the classes, the module
// functions and the tables the toolkit reads.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tarvik::native {

// The classes (new references), built from their slot tables.
PyObject* build_games_class();
PyObject* build_match_game_class();

// merge_orders(per_player, turn): the games' fair merge over any objects.
PyObject* merge_orders_function(PyObject* module, PyObject* args, PyObject* kwargs);

// Adds the tables (PARAMETERS, FINISHED_REASONS, PLANES, ACTIONS) to `module`;
// false with an error set on failure.
bool add_tables(PyObject* module);

// The interned entity kind names the views share ("Water", "Food", "Hill",
// "Ant"); false with an error set when they cannot be made.
bool init_kind_names();

template <class F>
PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace tarvik::native
