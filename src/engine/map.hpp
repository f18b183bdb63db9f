#pragma once
// The grid: rows x cols cells in row-major order, each empty (land) or holding
// one entity; an ant standing on a hill carries that hill in its cell.
//
// Besides the cells the map keeps, always current, the sets the rules walk:
// ant cells, food cells, hill sites (a hill lying in the cell or under an ant
// there) and occupied cells. Every walk is in row-major order, so the rules see
// exactly the order a full scan of the grid would give, at a cost that follows
// the number of entities rather than the area.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/ant_id.hpp"
#include "engine/cell_bits.hpp"
#include "engine/entities.hpp"
#include "engine/occupancy.hpp"
#include "engine/zeroed_array.hpp"

namespace tarvik {

// What a radius query reports for one entity: the cell's occupant, or the
// hill under an ant.
struct SeenEntity {
    EntityKind kind;
    std::uint8_t player;  // hill and ant only
    bool alive;           // hill and ant only
};

// The circle of a radius query as row extents: for each row offset dr, the
// largest column offset still within squared distance radius2 (clamped to the
// bounding box of half-width floor(sqrt(radius2)) computed in double
// precision). Built once per phase, shared by every query of that phase.
class RadiusShape {
public:
    // Rows beyond `max_rows` offsets are never needed on a map of that height.
    RadiusShape(std::uint64_t radius2, std::uint64_t max_rows);

    std::uint64_t half_height() const noexcept { return half_height_; }
    bool row_within(std::uint64_t dr) const noexcept { return widths_[dr] >= 0; }
    std::uint64_t half_width(std::uint64_t dr) const noexcept { return static_cast<std::uint64_t>(widths_[dr]); }
    // Whether the offset (dr, dc) lies within the shape.
    bool contains(std::uint64_t dr, std::uint64_t dc) const noexcept {
        return dr <= half_height_ && row_within(dr) && dc <= half_width(dr);
    }

private:
    std::uint64_t half_height_ = 0;
    std::vector<std::int64_t> widths_;  // -1: the whole row is outside the circle
};

// The clamped-radius walk: for each row r of `shape` centred on (row, col)
// that lies on a rows x cols grid, top to bottom, calls f(r, first, last) with
// the row-major indices of the row's first and last cells inside both the
// shape and the grid.
template <class F>
void for_each_row_within(const RadiusShape& shape, std::uint64_t rows, std::uint64_t cols, std::uint64_t row,
                         std::uint64_t col, F&& f) {
    const std::uint64_t e = shape.half_height();
    const std::uint64_t r_lo = row > e ? row - e : 0;
    const std::uint64_t r_hi = (rows - 1 - row) > e ? row + e : rows - 1;
    for (std::uint64_t r = r_lo; r <= r_hi; ++r) {
        const std::uint64_t dr = r > row ? r - row : row - r;
        if (!shape.row_within(dr)) continue;
        const std::uint64_t w = shape.half_width(dr);
        const std::uint64_t c_lo = col > w ? col - w : 0;
        const std::uint64_t c_hi = (cols - 1 - col) > w ? col + w : cols - 1;
        f(r, r * cols + c_lo, r * cols + c_hi);
    }
}

class Map {
public:
    // Allocates rows x cols empty cells. Throws EngineError on a capacity
    // overflow and std::bad_alloc when the memory is not there.
    Map(std::uint64_t rows, std::uint64_t cols, std::uint64_t players);
    Map(Map&&) noexcept = default;
    Map& operator=(Map&&) noexcept = default;

    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t cols() const noexcept { return cols_; }
    std::uint64_t players() const noexcept { return players_; }
    std::uint64_t cell_count() const noexcept { return cell_count_; }

    std::uint64_t index(std::uint64_t row, std::uint64_t col) const noexcept { return row * cols_ + col; }
    std::uint64_t row_of(std::uint64_t index) const noexcept { return index / cols_; }
    std::uint64_t col_of(std::uint64_t index) const noexcept { return index % cols_; }

    const Cell& cell(std::uint64_t index) const noexcept { return cells_[index]; }
    const AntId& ant_id(const Cell& ant) const noexcept { return ant_ids_[ant.ant_slot]; }

    // Mutators. Each replaces the cell's occupant (an ant with the hill under it).
    void clear(std::uint64_t index) noexcept;
    void place_water(std::uint64_t index) noexcept;
    void place_food(std::uint64_t index) noexcept;
    void place_hill(std::uint64_t index, std::uint8_t player, bool alive) noexcept;
    void place_ant(std::uint64_t index, const AntId& id, std::uint8_t player, bool alive);
    void place_ant_on_hill(std::uint64_t index, const AntId& id, std::uint8_t player, bool alive,
                           std::uint8_t hill_player, bool hill_alive);

    // Sets the alive flag of the cell's own entity (hill or ant).
    void set_alive(std::uint64_t index, bool alive) noexcept;
    // Replaces the hill under the ant in this cell.
    void set_hill_under(std::uint64_t index, std::uint8_t hill_player, bool hill_alive) noexcept;
    // Moves the ant at `from` into `to` (empty or a hill, which the ant then
    // stands on); `from` gets back the hill the ant stood on, or becomes empty.
    void relocate_ant(std::uint64_t from, std::uint64_t to) noexcept;

    const CellBits& ants() const noexcept { return ants_; }
    const CellBits& food() const noexcept { return food_; }
    const CellBits& hill_sites() const noexcept { return hill_sites_; }
    const CellBits& occupied() const noexcept { return occupied_.bits(); }
    std::uint64_t empty_count() const noexcept { return occupied_.empty_count(); }
    // The n-th empty cell (from 0) in row-major order; n < empty_count().
    std::uint64_t nth_empty(std::uint64_t n) const noexcept { return occupied_.nth_empty(n); }

    // The radius query over the cells of `members` (the occupied cells for
    // every kind, or a narrower set such as the ants). Calls
    // f(const SeenEntity&, row, col, index) in row-major order of the clamped
    // bounding box, for each cell within squared distance radius2 of
    // (row, col): first the hill under an ant, then the cell's occupant unless
    // the cell is (row, col) itself.
    template <class F>
    void for_each_within(const CellBits& members, std::uint64_t row, std::uint64_t col,
                         const RadiusShape& shape, F&& f) const;
    template <class F>
    void for_each_within(const CellBits& members, std::uint64_t row, std::uint64_t col,
                         std::uint64_t radius2, F&& f) const {
        for_each_within(members, row, col, RadiusShape(radius2, rows_), std::forward<F>(f));
    }

    // Empty cells of the 3x3 block around (row, col), centre included, row-major.
    void empty_neighbours(std::uint64_t row, std::uint64_t col, std::vector<std::uint64_t>& out) const;

private:
    void release(std::uint64_t index) noexcept;  // forgets the occupant
    std::uint32_t new_ant_slot(const AntId& id);

    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
    std::uint64_t players_ = 0;
    std::uint64_t cell_count_ = 0;
    ZeroedArray<Cell> cells_;
    std::vector<AntId> ant_ids_;
    std::vector<std::uint32_t> free_ant_slots_;
    CellBits ants_;
    CellBits food_;
    CellBits hill_sites_;
    Occupancy occupied_;
};

// Throws EngineError with an index-out-of-range message unless
// player < map.players(). Only a map that was never started can fail it.
void check_player_index(const Map& map, std::uint64_t player);

// Free hills (intact, directly in their cells, no ant on them), row-major.
std::vector<std::uint64_t> free_hills(const Map& map);

// Live ants of each player, zero for a player without ants; checks every
// ant's player number.
std::vector<std::uint64_t> live_ants_per_player(const Map& map);

// Exact floor(sqrt(x)).
std::uint64_t isqrt(std::uint64_t x) noexcept;
// floor(sqrt(x)) computed in double precision, as the radius query's box uses.
std::uint64_t box_half_width(std::uint64_t radius2) noexcept;

template <class F>
void Map::for_each_within(const CellBits& members, std::uint64_t row, std::uint64_t col,
                          const RadiusShape& shape, F&& f) const {
    for_each_row_within(shape, rows_, cols_, row, col, [&](std::uint64_t r, std::uint64_t first, std::uint64_t last) {
        const std::uint64_t base = r * cols_;
        members.for_each_in(first, last, [&](std::uint64_t index) {
            const Cell& cell = cells_[index];
            const std::uint64_t c = index - base;
            if (cell.kind == EntityKind::Ant && cell.on_hill()) {
                f(SeenEntity{EntityKind::Hill, cell.hill_player, cell.hill_alive()}, r, c, index);
            }
            if (r != row || c != col) f(SeenEntity{cell.kind, cell.player, cell.alive()}, r, c, index);
        });
    });
}

}  // namespace tarvik
