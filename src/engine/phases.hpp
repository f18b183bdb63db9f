#pragma once
// The phases of one update, in the order the turn runs them. Each collects
// what it needs from the grid first and only then changes cells.
#include <cstdint>
#include <vector>

#include "engine/game.hpp"

namespace tarvik {

// Moves the live ant at (row, col) one cell; true when it moved or collided,
// with `id` set to the ordered ant's id. Refuses everything else.
bool move_ant(Map& map, std::uint64_t row, std::uint64_t col, std::uint64_t to_row, std::uint64_t to_col,
              AntId& id);
// The orders in list order, each through move_ant.
void apply_orders(Game& game, const std::vector<Action>& actions);
void resolve_combat(Game& game);
void raze_hills(Game& game);
void spawn_from_hive(Game& game);
void harvest_food(Game& game);
void spawn_food(Game& game);
void check_end(Game& game);
void remove_dead_ants(Game& game);

}  // namespace tarvik
