/*
 * Exposes the native fair merge to Python over arbitrary objects. After argument parsing, `turn`
 * is converted to a 64-bit unsigned value and each player's orders are flattened into (player
 * index, borrowed item) pairs. merge_orders reorders these pairs, and they are rebuilt as a list
 * of (player, order) tuples. The borrowed items stay valid because every fast sequence is held
 * until the end.
 */
#include <utility>
#include <vector>

#include "native/boundary.hpp"
#include "native/module_parts.hpp"
#include "native/orders.hpp"
#include "pyglue/arguments.hpp"

namespace tarvik::native {

// merge_orders(per_player, turn): the C++ fair merge over any objects, for
// the tests that hold it to tarvik.orders.merge_orders.
PyObject* merge_orders_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"per_player", "turn", nullptr};
        PyObject* per_player_object = nullptr;
        PyObject* turn_object = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:merge_orders", const_cast<char**>(names),
                                         &per_player_object, &turn_object)) {
            return nullptr;
        }
        std::uint64_t turn = 0;
        if (!tarvik::py::convert_named(turn_object, "turn", tarvik::py::convert_u64, turn)) return nullptr;
        // Holds a reference to `outer`; its items are borrowed from it.
        PyObject* outer = PySequence_Fast(per_player_object, "per_player must be a sequence of sequences");
        if (outer == nullptr) return nullptr;
        using Order = std::pair<Py_ssize_t, PyObject*>;  // (player, borrowed order)
        std::vector<PyObject*> inner_lists;
        std::vector<std::vector<Order>> per_player;
        bool ok = true;
        const Py_ssize_t players = PySequence_Fast_GET_SIZE(outer);
        for (Py_ssize_t p = 0; ok && p < players; ++p) {
            // Each inner fast sequence is kept in inner_lists, because the borrowed orders taken
            // from it must outlive the merge. On a failure, the loop stops with an error already
            // set.
            PyObject* inner = PySequence_Fast(PySequence_Fast_GET_ITEM(outer, p), "each player's orders must be a sequence");
            ok = inner != nullptr;
            if (!ok) break;
            inner_lists.push_back(inner);
            std::vector<Order> orders;
            for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(inner); ++k) {
                // Each pair carries its player index, so the merged output can report which player
                // gave each order.
                orders.emplace_back(p, PySequence_Fast_GET_ITEM(inner, k));
            }
            per_player.push_back(std::move(orders));
        }
        PyObject* result = nullptr;
        if (ok) {
            std::vector<Order> merged;
            merge_orders(per_player, turn, merged);
            // If PyList_New fails, `result` stays null and the loop body never runs.
            result = PyList_New(static_cast<Py_ssize_t>(merged.size()));
            for (std::size_t k = 0; result != nullptr && k < merged.size(); ++k) {
                // The "O" format adds a new reference to the order, so the tuple keeps it alive
                // after the inner lists are released.
                PyObject* item = Py_BuildValue("(nO)", merged[k].first, merged[k].second);
                if (item == nullptr) {
                    Py_CLEAR(result);
                    break;
                }
                PyList_SET_ITEM(result, static_cast<Py_ssize_t>(k), item);
            }
        }
        // Runs on success and on failure alike, releasing every fast sequence taken above.
        for (PyObject* inner : inner_lists) Py_DECREF(inner);
        Py_DECREF(outer);
        return result;
    });
}

}  // namespace tarvik::native
