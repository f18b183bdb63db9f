// Action: one immutable order (row, col, direction). No attributes, default
// repr, identity equality and hash; the engine copies the value out when an
// Action arrives in `Game.update`.
#include "binding/binder.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace tarvik::py {

namespace {

// The order of these names fixes the indices used below: 0 is row, 1 is col, 2 is direction.
constexpr const char* kActionParams[] = {"row", "col", "direction"};
constexpr Signature kActionNew = make_signature("Action.__new__()", kActionParams, 3);

// tp_new for Action. It binds and converts all three arguments before allocating anything, so a
// bad argument creates no object. Row and column go through convert_u64 and the direction through
// convert_direction.
PyObject* action_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        BoundArgs bound;
        if (!bind(kActionNew, args, kwargs, bound)) return nullptr;
        tarvik::Action value{};
        if (!convert_arg(kActionNew, bound, 0, convert_u64, value.row) ||
            !convert_arg(kActionNew, bound, 1, convert_u64, value.col) ||
            !convert_arg(kActionNew, bound, 2, convert_direction, value.direction)) {
            return nullptr;
        }
        // allocate_object also resets the borrow state. The fully converted value is then copied
        // in as a whole.
        ActionObject* obj = allocate_object<ActionObject>(type);
        if (obj == nullptr) return nullptr;
        obj->value = value;
        return reinterpret_cast<PyObject*>(obj);
    });
}

PyType_Slot action_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Action(row, col, direction)\n--\n\n"
                    "Represents an action an ant can take.\n\n"
                    "The action is a tuple of the ant's row, column, and direction.\n"
                    "If the direction is not a valid move, the ant will stay in place.\n"
                    "Or if the provided location is not a valid ant, the action will be ignored.")},
    {Py_tp_new, reinterpret_cast<void*>(action_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {0, nullptr},
};

// An immutable heap type with no item size. Instances are fixed-size ActionObject blocks, freed by
// free_plain_object.
PyType_Spec action_spec = {"tarvik_engine.Action", sizeof(ActionObject), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, action_slots};

}  // namespace

PyObject* build_action_class() { return PyType_FromSpec(&action_spec); }

}  // namespace tarvik::py
