#pragma once
// One update: the orders, then the phases in their fixed order.
#include <vector>

#include "engine/game.hpp"

namespace tarvik {

// Plays one turn and returns its state. Throws EngineError when the game has
// not started or has finished, and when the replay cannot be written.
Snapshot update_game(Game& game, const std::vector<Action>& actions);

}  // namespace tarvik
