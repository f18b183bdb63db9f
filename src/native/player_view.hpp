#pragma once
// One player's view of a turn, read from the grid (no per-ant field of
// vision is built): the player's live ants and everything within sight of
// them, each entity once, in row-major order with a hill before the ant
// standing on it, plus the turn's dead ants where they fell. The reference it
// is tested against is tarvik.player_views.player_view. No interpreter inside.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/map.hpp"
#include "engine/state.hpp"
#include "native/turn_view.hpp"

namespace tarvik::native {

// The buffers one view is built in, reused from view to view so that a view
// allocates nothing once they have grown.
class ViewScratch {
public:
    // A row-major run of cells [first, last] within sight of one live ant.
    struct Span {
        std::uint64_t first;
        std::uint64_t last;
    };

private:
    friend std::vector<EntityView> visible_entities(const Map&, const TurnView&, const RadiusShape&, std::uint64_t,
                                                    ViewScratch&);
    std::vector<std::uint64_t> row_start_;  // rows + 1 offsets into spans_
    std::vector<Span> spans_;               // by row, then by first cell
    std::vector<EntityView> dead_;
};

// The entities `player` sees on `map` in the turn `turn` read (the grid from
// which the turn's dead ants have left), in view order: every occupant of a
// cell within sight of one of the player's live ants (and the hill under an
// ant), except that an ant's own cell counts only when another of the
// player's ants sees it, and the turn's dead ants within sight.
std::vector<EntityView> visible_entities(const Map& map, const TurnView& turn, const RadiusShape& sight,
                                         std::uint64_t player, ViewScratch& scratch);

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
