#pragma once
// What one player knows, as planes of cells (row-major, one byte per cell),
// and which moves of its ants the engine would take.
//
// An observation has kPlaneCount planes: the first ones describe the current
// turn, the memory planes (from kWater on) keep what was seen in earlier
// turns too.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/map.hpp"
#include "native/turn_view.hpp"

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
inline constexpr std::size_t kCurrentPlanes = kWater;
inline constexpr std::size_t kMemoryPlanes = kPlaneCount - kWater;

// What never changes in the games of one map: its water, and its hill sites
// (hills are only razed, never moved or built).
struct MapFeatures {
    MapFeatures() = default;
    explicit MapFeatures(const Map& map);

    std::vector<std::uint8_t> water;        // one byte per cell
    std::vector<std::uint64_t> hill_cells;  // row-major
};

// What one player remembers between turns, compactly: the memory planes are
// written from it. Water ever seen is water on an explored cell.
struct PlayerMemory {
    enum Hill : std::uint8_t { kUnseen, kOwn, kEnemy, kRazed };

    void clear(const Map& map, const MapFeatures& features);

    std::vector<std::uint8_t> explored;  // one byte per cell: ever in sight
    std::vector<std::uint8_t> hills;     // per hill site: as last seen
};

// What a write set in arrays that are written again in place: undoing it
// clears them for the next write, so that a turn touches only the bytes near
// the ants instead of every cell (the arrays of many games do not fit in the
// caches, so every byte written costs memory traffic).
struct WrittenCells {
    std::vector<std::uint64_t> bytes;                             // offsets set to 1
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offsets [first, last] set to 1
    bool held = false;  // the arrays hold exactly this write

    // Sets back to 0 what the write set; the arrays must be untouched since.
    void undo(std::uint8_t* out) const;
    void clear() { bytes.clear(); spans.clear(); }
};

// Writes the current planes of `player` (kCurrentPlanes * cells bytes at
// `current`) for the turn of `turn` (on `map`, from which the turn's dead
// ants have left), and brings its memory up to it. Doing it twice for one
// turn changes nothing more. With `written`, the planes must hold only
// zeros already and every byte set is recorded there.
void observe_player(const Map& map, const MapFeatures& features, const TurnView& turn, const RadiusShape& sight,
                    std::uint64_t player, std::uint8_t* current, PlayerMemory& memory,
                    WrittenCells* written = nullptr);

// Writes the memory planes (kMemoryPlanes * cells bytes at `out`). With
// `hill_planes_clear`, the hill planes already hold zeros but maybe at the
// hill sites, which this sets. With `sight` (the visible spans of `written`,
// offsets from `sight_base`), the planes hold the memory of the turn before
// and only those spans can have been explored since.
void write_memory(const MapFeatures& features, const PlayerMemory& memory, std::uint64_t cells, std::uint8_t* out,
                  bool hill_planes_clear = false, const WrittenCells* sight = nullptr, std::uint64_t sight_base = 0);

// The move mask of `player` (cells * 5 bytes, actions in order stay, N, E, S, W):
// 1 for stay and for every step not blocked by the edge, water or food, on
// cells holding one of the player's live ants; 0 everywhere else. With
// `written`, the mask must hold only zeros already and the rows set are
// recorded there (as spans).
void fill_mask(const Map& map, const TurnView& turn, std::uint64_t player, std::int8_t* mask,
               WrittenCells* written = nullptr);

}  // namespace tarvik::native
