/*
 * Implements the grid's storage, its mutators and the radius-shape helpers the rules use. Each
 * mutator that replaces an occupant first calls release, which drops the old occupant from the
 * ant, food and hill-site sets and frees its ant-id slot. It then writes the new Cell and sets the
 * matching bits, so the sets stay in step with the cells. Ant ids live in a side table indexed by
 * Cell::ant_slot, and freed slots are reused before the table grows. RadiusShape precomputes, for
 * each row offset, the widest column offset inside a squared radius.
 */
#include "engine/map.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "engine/error.hpp"

namespace tarvik {

namespace {

// The grid's size in bytes must be allocatable: one 8-byte slot per cell,
// at most the largest signed size.
constexpr std::uint64_t kMaxCells = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / 8;

// Rejects a grid whose cell count overflows 64 bits or exceeds kMaxCells, before any array is
// sized from that count.
std::uint64_t checked_cell_count(std::uint64_t rows, std::uint64_t cols) {
    std::uint64_t cells = 0;
    if (__builtin_mul_overflow(rows, cols, &cells) || cells > kMaxCells) {
        throw EngineError("Capacity overflow: a grid of " + std::to_string(rows) + " rows and " +
                          std::to_string(cols) + " columns cannot be allocated");
    }
    return cells;
}

}  // namespace

void check_player_index(const Map& map, std::uint64_t player) {
    if (player >= map.players()) {
        throw EngineError("Player index out of range: the game has " + std::to_string(map.players()) +
                          " players but the index is " + std::to_string(player));
    }
}

// Hill sites also cover hills under ants, but a cell holding an ant has kind Ant, so free_hill()
// keeps only hills lying bare in their cells.
std::vector<std::uint64_t> free_hills(const Map& map) {
    std::vector<std::uint64_t> hills;
    map.hill_sites().for_each([&](std::uint64_t index) {
        if (map.cell(index).free_hill()) hills.push_back(index);
    });
    return hills;
}

std::vector<std::uint64_t> live_ants_per_player(const Map& map) {
    std::vector<std::uint64_t> counts(map.players(), 0);
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        // Dead ants stay on the board but are not counted. The player check comes before the
        // increment, so an out-of-range player throws instead of writing past `counts`.
        if (!cell.alive()) return;
        check_player_index(map, cell.player);
        ++counts[cell.player];
    });
    return counts;
}

std::uint64_t isqrt(std::uint64_t x) noexcept {
    // The double estimate can be off near large x. It is clamped to 2^32 - 1 so that s * s cannot
    // overflow, then corrected down and up to the exact floor. Example: x = 15 first gives 3,
    // which stays, since 16 > 15.
    std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
    if (s > 0xFFFFFFFFu) s = 0xFFFFFFFFu;
    while (s * s > x) --s;
    while (s < 0xFFFFFFFFu && (s + 1) * (s + 1) <= x) ++s;
    return s;
}

std::uint64_t box_half_width(std::uint64_t radius2) noexcept {
    // Unlike isqrt, this value is not corrected afterwards, and RadiusShape clamps its widths to
    // it.
    return static_cast<std::uint64_t>(std::sqrt(static_cast<double>(radius2)));
}

RadiusShape::RadiusShape(std::uint64_t radius2, std::uint64_t max_rows) {
    const std::uint64_t e = box_half_width(radius2);
    // Row offsets beyond max_rows - 1 cannot reach another row, so the table stops there; an empty
    // map gets a single entry.
    half_height_ = max_rows == 0 ? 0 : std::min(e, max_rows - 1);
    widths_.resize(half_height_ + 1);
    for (std::uint64_t dr = 0; dr <= half_height_; ++dr) {
        // For dr of 2^32 or more, dr * dr would overflow, so its square is saturated and the row
        // counts as outside the circle.
        const std::uint64_t dr2 = dr >> 32 ? ~std::uint64_t{0} : dr * dr;
        // Example: radius2 = 5 gives e = 2 and widths 2, 2, 1 for dr = 0, 1, 2, because isqrt(5 -
        // 4) = 1.
        widths_[dr] = dr2 > radius2 ? -1 : static_cast<std::int64_t>(std::min(isqrt(radius2 - dr2), e));
    }
}

// cell_count_ is declared before the arrays, so it is computed before the arrays are sized with
// it.
Map::Map(std::uint64_t rows, std::uint64_t cols, std::uint64_t players)
    : rows_(rows), cols_(cols), players_(players), cell_count_(checked_cell_count(rows, cols)),
      cells_(cell_count_), ants_(cell_count_), food_(cell_count_), hill_sites_(cell_count_),
      occupied_(cell_count_) {}

std::uint32_t Map::new_ant_slot(const AntId& id) {
    // Freed slots are reused last-in first-out, so the table grows only when no freed slot is
    // left.
    if (!free_ant_slots_.empty()) {
        std::uint32_t slot = free_ant_slots_.back();
        free_ant_slots_.pop_back();
        ant_ids_[slot] = id;
        return slot;
    }
    // Slots are stored as 32-bit values, which caps the table below 2^32 entries.
    if (ant_ids_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw EngineError("Too many ants on the map");
    }
    ant_ids_.push_back(id);
    return static_cast<std::uint32_t>(ant_ids_.size() - 1);
}

void Map::release(std::uint64_t index) noexcept {
    Cell& cell = cells_[index];
    switch (cell.kind) {
        case EntityKind::Empty: return;
        case EntityKind::Ant:
            ants_.reset(index);
            // An ant on a hill makes its cell a hill site, so clearing the ant also drops the hill
            // under it.
            hill_sites_.reset(index);
            free_ant_slots_.push_back(cell.ant_slot);  // capacity reserved when the slot was made
            break;
        case EntityKind::Food: food_.reset(index); break;
        case EntityKind::Hill: hill_sites_.reset(index); break;
        case EntityKind::Water: break;
    }
    // The cell returns to empty land, so each caller writes only the fields of its new occupant.
    cell = Cell{};
    occupied_.reset(index);
}

void Map::clear(std::uint64_t index) noexcept { release(index); }

void Map::place_water(std::uint64_t index) noexcept {
    release(index);
    cells_[index].kind = EntityKind::Water;
    occupied_.set(index);
}

void Map::place_food(std::uint64_t index) noexcept {
    release(index);
    cells_[index].kind = EntityKind::Food;
    food_.set(index);
    occupied_.set(index);
}

void Map::place_hill(std::uint64_t index, std::uint8_t player, bool alive) noexcept {
    release(index);
    Cell& cell = cells_[index];
    cell.kind = EntityKind::Hill;
    cell.player = player;
    // A dead hill stays a hill and a hill site; only its alive flag is cleared.
    cell.flags = alive ? Cell::kAlive : 0;
    hill_sites_.set(index);
    occupied_.set(index);
}

void Map::place_ant(std::uint64_t index, const AntId& id, std::uint8_t player, bool alive) {
    // The slot is taken first: if that throws, the cell is untouched.
    // The free list can then take back every slot without allocating.
    if (free_ant_slots_.capacity() < ant_ids_.size() + 1) free_ant_slots_.reserve(2 * (ant_ids_.size() + 1));
    std::uint32_t slot = new_ant_slot(id);
    // Placing over an existing ant pushes that ant's slot onto the free list, which already has
    // room for it.
    release(index);
    Cell& cell = cells_[index];
    cell.kind = EntityKind::Ant;
    cell.player = player;
    cell.flags = alive ? Cell::kAlive : 0;
    cell.ant_slot = slot;
    ants_.set(index);
    occupied_.set(index);
}

void Map::place_ant_on_hill(std::uint64_t index, const AntId& id, std::uint8_t player, bool alive,
                            std::uint8_t hill_player, bool hill_alive) {
    place_ant(index, id, player, alive);
    set_hill_under(index, hill_player, hill_alive);
}

void Map::set_alive(std::uint64_t index, bool alive) noexcept {
    Cell& cell = cells_[index];
    // Food, water and empty cells are left unchanged.
    if (cell.kind != EntityKind::Ant && cell.kind != EntityKind::Hill) return;
    cell.flags = static_cast<std::uint8_t>(alive ? (cell.flags | Cell::kAlive) : (cell.flags & ~Cell::kAlive));
}

void Map::set_hill_under(std::uint64_t index, std::uint8_t hill_player, bool hill_alive) noexcept {
    Cell& cell = cells_[index];
    if (cell.kind != EntityKind::Ant) return;
    // Only the ant's own alive bit is kept and the hill bits are rebuilt, so calling this on an
    // ant that is not on a hill puts it on one.
    cell.flags = static_cast<std::uint8_t>((cell.flags & Cell::kAlive) | Cell::kOnHill |
                                           (hill_alive ? Cell::kHillAlive : 0));
    cell.hill_player = hill_player;
    // Marks the cell as a hill site, so walks over hill_sites() find the hill under the ant.
    hill_sites_.set(index);
}

void Map::relocate_ant(std::uint64_t from, std::uint64_t to) noexcept {
    // The ant is copied out because `from` is overwritten before the ant is written into `to`.
    Cell ant = cells_[from];
    const Cell target = cells_[to];
    // Restore what the ant stood on.
    Cell& source = cells_[from];
    ants_.reset(from);
    // An ant leaving a hill puts that hill back with its owner and alive flag, and the cell stays
    // in the hill-site and occupied sets.
    if (ant.on_hill()) {
        source = Cell{};
        source.kind = EntityKind::Hill;
        source.player = ant.hill_player;
        source.flags = ant.hill_alive() ? Cell::kAlive : 0;
    } else {
        source = Cell{};
        hill_sites_.reset(from);
        occupied_.reset(from);
    }
    // The ant takes the destination's hill, if any, underneath.
    ant.flags &= Cell::kAlive;
    if (target.kind == EntityKind::Hill) {
        ant.flags |= Cell::kOnHill;
        if (target.alive()) ant.flags |= Cell::kHillAlive;
        ant.hill_player = target.player;
    } else {
        // Example: an ant moving from player 1's intact hill onto land leaves a live player-1 Hill
        // behind and arrives with only kAlive set.
        ant.hill_player = 0;
    }
    cells_[to] = ant;
    ants_.set(to);
    occupied_.set(to);
}

void Map::empty_neighbours(std::uint64_t row, std::uint64_t col, std::vector<std::uint64_t>& out) const {
    out.clear();
    for (int dr = -1; dr <= 1; ++dr) {
        // Cells outside the grid are skipped, never wrapped around, so a corner cell yields at
        // most four candidates, itself included.
        if (dr < 0 && row == 0) continue;
        const std::uint64_t r = row + static_cast<std::uint64_t>(static_cast<std::int64_t>(dr));
        if (r >= rows_) continue;
        for (int dc = -1; dc <= 1; ++dc) {
            if (dc < 0 && col == 0) continue;
            const std::uint64_t c = col + static_cast<std::uint64_t>(static_cast<std::int64_t>(dc));
            if (c >= cols_) continue;
            const std::uint64_t i = index(r, c);
            if (cells_[i].empty()) out.push_back(i);
        }
    }
}

}  // namespace tarvik
