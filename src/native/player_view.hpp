#pragma once
// One player's view of a turn, read from the grid (no per-ant field of
// vision is built): the player's live ants and everything within sight of
// them, each entity once, in row-major order with a hill before the ant
// standing on it, plus the turn's dead ants where they fell. The reference it
// is tested against is tarvik.views.player_view. No interpreter inside.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/map.hpp"
#include "engine/state.hpp"
#include "native/turn_view.hpp"

namespace tarvik::native {

// Marks entities already taken for one view; reused from view to view so
// that no view clears or allocates a grid-sized buffer.
class SeenMarks {
public:
    // Starts a new view of a grid of `cells` cells: every entity unmarked.
    // The buffer is allocated at the first view (two marks per cell).
    void next_view(std::uint64_t cells);
    // Marks `key`; false when it was already marked in this view.
    bool mark(std::uint64_t key) noexcept {
        if (stamps_[key] == epoch_) return false;
        stamps_[key] = epoch_;
        return true;
    }

private:
    std::vector<std::uint32_t> stamps_;
    std::uint32_t epoch_ = 0;
};

// The entities `player` sees on `map` in the turn `turn` read (the grid from
// which the turn's dead ants have left), in view order.
std::vector<EntityView> visible_entities(const Map& map, const TurnView& turn, const RadiusShape& sight,
                                         std::uint64_t player, SeenMarks& marks);

// What a player is told of a turn besides what it sees.
struct TurnFacts {
    std::uint64_t turn;
    const std::vector<std::uint64_t>& scores;
    std::uint64_t hive;  // the player's
};

// Appends the bot protocol's turn message (one JSON object and a newline) to
// `out`: the player's live ants (`ants`, cells of `map`), what it sees, and
// `facts`.
void append_turn_message(const Map& map, const std::vector<std::uint64_t>& ants, const std::vector<EntityView>& seen,
                         const TurnFacts& facts, std::string& out);

}  // namespace tarvik::native
