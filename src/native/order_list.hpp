#pragma once
// The merged order list of a turn, as `tarvik.orders.merge_orders` builds it
// (`[(player, row, col, letter), ...]`), converted to the engine's actions.
#include <cstdint>
#include <vector>

#include "pyglue/ref.hpp"
#include "engine/types.hpp"

namespace tarvik::native {

// Fills `out`; false with TypeError/ValueError/OverflowError set on the first
// bad entry. Runs no Python code: only lists, tuples, ints and strs are taken.
bool convert_orders(PyObject* merged, std::uint64_t players, std::vector<tarvik::Action>& out);

}  // namespace tarvik::native
