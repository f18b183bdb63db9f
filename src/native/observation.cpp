#include "native/observation.hpp"

#include <cstring>

namespace tarvik::native {

namespace {

// Marks the cells within sight of (row, col) in `visible`.
void mark_sight(const Map& map, const RadiusShape& sight, std::uint64_t row, std::uint64_t col,
                std::uint8_t* visible) {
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
    }
}

bool blocks(const Cell& cell) noexcept {
    return cell.kind == EntityKind::Water || cell.kind == EntityKind::Food;
}

}  // namespace

void observe_player(const Snapshot& state, const Map& map, const RadiusShape& sight, std::uint64_t player,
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
    for (std::uint64_t a = state.player_begin[player]; a < state.player_begin[player + 1]; ++a) {
        const AntView& ant = state.ants[a];
        own[map.index(ant.row, ant.col)] = 1;
        mark_sight(map, sight, ant.row, ant.col, visible);
        for (std::uint64_t s = ant.seen_begin; s < ant.seen_begin + ant.seen_count; ++s) {
            const EntityView& seen = state.seen[s];
            const std::uint64_t cell = map.index(seen.row, seen.col);
            switch (seen.kind) {
                case EntityKind::Water: water[cell] = 1; break;
                case EntityKind::Food: food[cell] = 1; break;
                case EntityKind::Hill: {
                    const bool mine = seen.player == player;
                    own_hills[cell] = seen.alive && mine;
                    enemy_hills[cell] = seen.alive && !mine;
                    razed[cell] = !seen.alive;
                    break;
                }
                case EntityKind::Ant:
                    if (!seen.alive) {
                        dead[cell] = 1;
                    } else if (seen.player != player) {
                        enemy[cell] = 1;
                    }
                    break;
                case EntityKind::Empty: break;
            }
        }
    }
    for (std::uint64_t cell = 0; cell < cells; ++cell) explored[cell] |= visible[cell];
}

void fill_mask(const Snapshot& state, const Map& map, std::uint64_t player, std::int8_t* mask) {
    const std::uint64_t rows = map.rows();
    const std::uint64_t cols = map.cols();
    std::memset(mask, 0, static_cast<std::size_t>(map.cell_count()) * 5);
    for (std::uint64_t a = state.player_begin[player]; a < state.player_begin[player + 1]; ++a) {
        const AntView& ant = state.ants[a];
        const std::uint64_t cell = map.index(ant.row, ant.col);
        std::int8_t* m = mask + cell * 5;
        m[0] = 1;
        m[1] = ant.row > 0 && !blocks(map.cell(cell - cols));
        m[2] = ant.col + 1 < cols && !blocks(map.cell(cell + 1));
        m[3] = ant.row + 1 < rows && !blocks(map.cell(cell + cols));
        m[4] = ant.col > 0 && !blocks(map.cell(cell - 1));
    }
}

}  // namespace tarvik::native
