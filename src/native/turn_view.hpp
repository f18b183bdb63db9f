#pragma once
// What the module keeps of a game's current turn besides the game itself:
// each player's live ants, and the ants killed in the turn, which the engine
// has removed from the grid by the time the turn returns. The grid plus the
// dead ants is the grid as the players saw it, so no per-ant field of vision
// (the engine's snapshot) is ever built.
#include <cstdint>
#include <vector>

#include "engine/game.hpp"
#include "engine/map.hpp"
#include "engine/turn.hpp"

namespace tarvik::native {

struct DeadAnt {
    std::uint64_t cell;
    std::uint8_t player;
};

class TurnView final : public TurnReader {
public:
    // Called by the engine while the turn's dead ants are still on the grid:
    // reads them and every player's live ants (which their removal leaves
    // where they are).
    void read(const Game& game) override { read_ants(game.map, true); }
    // A game just started: nothing has been removed from its grid.
    void read_start(const Map& map) { read_ants(map, false); }

    // Cells of the player's live ants, row-major.
    const std::vector<std::uint64_t>& live(std::uint64_t player) const noexcept { return live_[player]; }
    const std::vector<DeadAnt>& dead() const noexcept { return dead_; }

private:
    void read_ants(const Map& map, bool dead_leave);

    std::vector<std::vector<std::uint64_t>> live_;
    std::vector<DeadAnt> dead_;
};

}  // namespace tarvik::native
