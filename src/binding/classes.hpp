#pragma once
// The module's eight classes: the instance layouts shared between files and
// the type objects, each built on first need and cached for the life of the
// process. Every later use (instances, receiver and argument checks) goes
// through the cache.
#include <cstdint>
#include <cstring>

#include "engine/state.hpp"
#include "engine/types.hpp"
#include "pyglue/borrow.hpp"
#include "pyglue/ref.hpp"

namespace tarvik::py {

// The classes, in the module's registration order; the table of their names
// and builders (module.cpp) lists them in the same order.
enum class ClassId : int { Action, Direction, FinishedReason, Game, GameState, Ant, TurnStats, Entity };

// The class's type object, built on first need; null with an error set when
// building fails (a later call tries again).
PyTypeObject* class_object(ClassId id);
// The class's type object once the module is initialised.
PyTypeObject* cached_class(ClassId id) noexcept;

// Builders (new references), one per class.
PyObject* build_action_class();
PyObject* build_direction_class();
PyObject* build_finished_reason_class();
PyObject* build_game_class();
PyObject* build_game_state_class();
PyObject* build_ant_class();
PyObject* build_turn_stats_class();
PyObject* build_entity_class();

struct ActionObject {
    PyObject_HEAD
    BorrowState borrow;
    tarvik::Action value;
};

// Direction and FinishedReason share the layout: a one-byte code.
struct EnumObject {
    PyObject_HEAD
    BorrowState borrow;
    std::uint8_t code;
};

// Instances are plain pymalloc blocks: none of the classes is a GC type
// (they hold no Python references), so no zeroing and no GC header.
template <class T>
T* allocate_object(PyTypeObject* type, Py_ssize_t items = 0, std::size_t item_size = 0) noexcept {
    void* memory = PyObject_Malloc(sizeof(T) + static_cast<std::size_t>(items) * item_size);
    if (memory == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    auto* obj = static_cast<T*>(memory);
    obj->borrow = BorrowState{};
    if (item_size != 0) {
        PyObject_InitVar(reinterpret_cast<PyVarObject*>(obj), type, items);
    } else {
        PyObject_Init(reinterpret_cast<PyObject*>(obj), type);
    }
    return obj;
}

// tp_dealloc of the classes whose instances own nothing outside their block.
void free_plain_object(PyObject* self) noexcept;

// tp_new of the classes Python code cannot instantiate.
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// A new GameState owning `snapshot` (moved in).
PyObject* new_game_state(tarvik::Snapshot&& snapshot);
// A new FinishedReason object (not the class member) with the reason's code.
PyObject* new_finished_reason(tarvik::FinishedReason reason);

}  // namespace tarvik::py
