#pragma once
// The four entity kinds and the compact cell that holds one of them.
//
// A cell is a value, not a pointer to a heap object: kind, player, flags and,
// for an ant, the hill it stands on and the slot of its id in the map's id
// table. Kind tests compare `kind`, whose name() is the kind's text.
#include <cstdint>
#include <string_view>

namespace tarvik {

enum class EntityKind : std::uint8_t { Empty = 0, Water = 1, Food = 2, Hill = 3, Ant = 4 };

// "Water", "Food", "Hill", "Ant" ("" for an empty cell).
std::string_view entity_name(EntityKind kind) noexcept;

struct Cell {
    static constexpr std::uint8_t kAlive = 1;       // hill or ant: alive flag
    static constexpr std::uint8_t kOnHill = 2;      // ant: stands on a hill
    static constexpr std::uint8_t kHillAlive = 4;   // ant: that hill's alive flag

    EntityKind kind = EntityKind::Empty;
    std::uint8_t player = 0;        // hill or ant
    std::uint8_t flags = 0;
    std::uint8_t hill_player = 0;   // ant standing on a hill: the hill's player
    std::uint32_t ant_slot = 0;     // ant: index of its id in the map's id table

    bool empty() const noexcept { return kind == EntityKind::Empty; }
    bool is_ant() const noexcept { return kind == EntityKind::Ant; }
    bool alive() const noexcept { return (flags & kAlive) != 0; }
    bool live_ant() const noexcept { return kind == EntityKind::Ant && alive(); }
    bool on_hill() const noexcept { return (flags & kOnHill) != 0; }
    bool hill_alive() const noexcept { return (flags & kHillAlive) != 0; }
    // An intact hill lying directly in its cell.
    bool free_hill() const noexcept { return kind == EntityKind::Hill && alive(); }
};
static_assert(sizeof(Cell) == 8);

}  // namespace tarvik
