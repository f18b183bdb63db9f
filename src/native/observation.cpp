#include "native/observation.hpp"

#include <cstring>

namespace tarvik::native {

namespace {

// Marks the cells within sight of (row, col) in `visible` and `explored`.
void mark_sight(const Map& map, const RadiusShape& sight, std::uint64_t row, std::uint64_t col,
                std::uint8_t* visible, std::uint8_t* explored) {
    const std::uint64_t rows = map.rows();
    const std::uint64_t cols = map.cols();
    const std::uint64_t e = sight.half_height();
    const std::uint64_t r_lo = row > e ? row - e : 0;
    const std::uint64_t r_hi = (rows - 1 - row) > e ? row + e : rows - 1;
    for (std::uint64_t r = r_lo; r <= r_hi; ++r) {
        const std::uint64_t dr = r > row ? r - row : row - r;
        if (!sight.row_within(dr)) continue;
        const std::uint64_t w = sight.half_width(dr);
        const std::uint64_t c_lo = col > w ? col - w : 0;
        const std::uint64_t c_hi = (cols - 1 - col) > w ? col + w : cols - 1;
        const std::uint64_t first = r * cols + c_lo;
        const std::size_t length = static_cast<std::size_t>(c_hi - c_lo + 1);
        std::memset(visible + first, 1, length);
        std::memset(explored + first, 1, length);
    }
}

bool blocks(const Cell& cell) noexcept {
    return cell.kind == EntityKind::Water || cell.kind == EntityKind::Food;
}

}  // namespace

void observe_player(const Map& map, const TurnView& turn, const RadiusShape& sight, std::uint64_t player,
                    std::uint8_t* current, std::uint8_t* memory) {
    const std::uint64_t cells = map.cell_count();
    std::memset(current, 0, kCurrentPlanes * cells);
    std::uint8_t* own = current + kOwnAnts * cells;
    std::uint8_t* enemy = current + kEnemyAnts * cells;
    std::uint8_t* dead = current + kDeadAnts * cells;
    std::uint8_t* food = current + kFood * cells;
    std::uint8_t* visible = current + kVisible * cells;
    std::uint8_t* water = memory + (kWater - kWater) * cells;
    std::uint8_t* own_hills = memory + (kOwnHills - kWater) * cells;
    std::uint8_t* enemy_hills = memory + (kEnemyHills - kWater) * cells;
    std::uint8_t* razed = memory + (kRazedHills - kWater) * cells;
    std::uint8_t* explored = memory + (kExplored - kWater) * cells;
    for (const std::uint64_t cell : turn.live(player)) {
        own[cell] = 1;
        mark_sight(map, sight, map.row_of(cell), map.col_of(cell), visible, explored);
    }
    auto see_hill = [&](std::uint64_t cell, std::uint8_t owner, bool alive) {
        const bool mine = owner == player;
        own_hills[cell] = alive && mine;
        enemy_hills[cell] = alive && !mine;
        razed[cell] = !alive;
    };
    // What the player sees is what its ants' fields of vision hold: every
    // entity of a visible cell, the hill under an ant included.
    map.occupied().for_each([&](std::uint64_t cell) {
        if (!visible[cell]) return;
        const Cell& c = map.cell(cell);
        switch (c.kind) {
            case EntityKind::Water: water[cell] = 1; break;
            case EntityKind::Food: food[cell] = 1; break;
            case EntityKind::Hill: see_hill(cell, c.player, c.alive()); break;
            case EntityKind::Ant:
                if (c.on_hill()) see_hill(cell, c.hill_player, c.hill_alive());
                if (!c.alive()) {
                    dead[cell] = 1;
                } else if (c.player != player) {
                    enemy[cell] = 1;
                }
                break;
            case EntityKind::Empty: break;
        }
    });
    // The turn's dead ants have left the grid (a hill under one is back in its cell).
    for (const DeadAnt& ant : turn.dead()) {
        if (visible[ant.cell]) dead[ant.cell] = 1;
    }
}

void fill_mask(const Map& map, const TurnView& turn, std::uint64_t player, std::int8_t* mask) {
    const std::uint64_t rows = map.rows();
    const std::uint64_t cols = map.cols();
    std::memset(mask, 0, static_cast<std::size_t>(map.cell_count()) * 5);
    for (const std::uint64_t cell : turn.live(player)) {
        const std::uint64_t row = map.row_of(cell);
        const std::uint64_t col = map.col_of(cell);
        std::int8_t* m = mask + cell * 5;
        m[0] = 1;
        m[1] = row > 0 && !blocks(map.cell(cell - cols));
        m[2] = col + 1 < cols && !blocks(map.cell(cell + 1));
        m[3] = row + 1 < rows && !blocks(map.cell(cell + cols));
        m[4] = col > 0 && !blocks(map.cell(cell - 1));
    }
}

}  // namespace tarvik::native
