// The tables the toolkit's Python side is made from, so that each fact has
// its one home in C++:
//
//   PARAMETERS        ((name, default, min, max, description), ...) in the
//                     Game constructor's order
//   FINISHED_REASONS  the FinishedReason names, indexed by the codes the
//                     games' status reports
//   PLANES            the observation planes' names, in plane order
//   ACTIONS           the number of actions of an ant
//   REWARDS           the names of the reward kinds the games compute
#include <cstddef>
#include <string_view>

#include "engine/parameters.hpp"
#include "engine/types.hpp"
#include "native/module_parts.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"
#include "native/seat_results.hpp"
#include "pyglue/ref.hpp"

namespace tarvik::native {

namespace {

using tarvik::py::Ref;

constexpr const char* kPlaneNames[kPlaneCount] = {
    "own_ants", "enemy_ants", "dead_ants", "food", "visible",
    "water", "own_hills", "enemy_hills", "razed_hills", "explored",
};

PyObject* new_text(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* new_parameter(const GameParameter& p) {
    Ref name = Ref::steal(new_text(p.name));
    Ref description = Ref::steal(new_text(p.description));
    if (!name || !description) return nullptr;
    return Py_BuildValue("(OKKKO)", name.get(), static_cast<unsigned long long>(p.default_value),
                         static_cast<unsigned long long>(p.min), static_cast<unsigned long long>(p.max),
                         description.get());
}

// A tuple of `count` items made by `make(i)`.
template <class Make>
PyObject* new_tuple(std::size_t count, Make&& make) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = make(i);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

bool add(PyObject* module, const char* name, PyObject* value) {
    Ref owned = Ref::steal(value);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

}  // namespace

bool add_tables(PyObject* module) {
    return add(module, "PARAMETERS",
               new_tuple(kGameParameters.size(), [](std::size_t i) { return new_parameter(kGameParameters[i]); })) &&
           add(module, "FINISHED_REASONS", new_tuple(std::size(kFinishedReasons), [](std::size_t i) {
                   return new_text(finished_reason_name(kFinishedReasons[i]));
               })) &&
           add(module, "PLANES", new_tuple(kPlaneCount, [](std::size_t i) { return PyUnicode_FromString(kPlaneNames[i]); })) &&
           add(module, "REWARDS", new_tuple(kRewardNames.size(), [](std::size_t i) { return new_text(kRewardNames[i]); })) &&
           PyModule_AddIntConstant(module, "ACTIONS", kActionCount) == 0;
}

}  // namespace tarvik::native
