#pragma once
// A player's view as Python values, as tarvik.player_views keeps it: cells as
// (row, col) tuples, seen entities as (kind, row, col, player, alive) tuples
// with player and alive None for water and food.
#include <cstdint>
#include <vector>

#include "engine/map.hpp"
#include "engine/state.hpp"
#include "pyglue/ref.hpp"

namespace tarvik::native {

// The (row, col) tuples of `cells` of `map`, as a list.
PyObject* new_cell_list(const Map& map, const std::vector<std::uint64_t>& cells);

// The seen tuples of `seen`, as a list.
PyObject* new_seen_list(const std::vector<EntityView>& seen);

}  // namespace tarvik::native
