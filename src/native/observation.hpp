#pragma once
// What one player knows, as planes of cells (row-major, one byte per cell),
// and which moves of its ants the engine would take.
//
// The planes of a player are kept between turns in observation layout: the
// first ones describe the current turn only, the memory planes (from Visible
// on, which is current too but sits with them so that one copy moves all)
// keep what was seen in earlier turns.
#include <cstddef>
#include <cstdint>

#include "engine/map.hpp"
#include "engine/state.hpp"

namespace tarvik::native {

enum Plane : std::size_t {
    kOwnAnts,     // the player's live ants
    kEnemyAnts,   // other players' live ants in sight
    kDeadAnts,    // ants of any player killed this turn, in sight
    kFood,        // food in sight
    kVisible,     // cells within sight of the player's live ants
    kWater,       // water ever seen
    kOwnHills,    // the player's own intact hills, as last seen
    kEnemyHills,  // other players' intact hills, as last seen
    kRazedHills,  // razed hills of any player, as last seen
    kExplored,    // cells ever in sight
    kPlaneCount,
};

// Brings the planes of `player` (kPlaneCount * cells bytes) up to `state`,
// the snapshot of the grid `map` (taken before dead ants left it).
void update_planes(const Snapshot& state, const Map& map, const RadiusShape& sight, std::uint64_t player,
                   std::uint8_t* planes);

// The move mask of `player` (cells * 5 bytes, actions in order stay, N, E, S, W):
// 1 for stay and for every step not blocked by the edge, water or food, on
// cells holding one of the player's live ants; 0 everywhere else.
void fill_mask(const Snapshot& state, const Map& map, std::uint64_t player, std::int8_t* mask);

}  // namespace tarvik::native
