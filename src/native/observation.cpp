#include "native/observation.hpp"

#include <cstring>

namespace tarvik::native {

namespace {

// Marks the cells within sight of (row, col) in `visible` and `explored`.
void mark_sight(const Map& map, const RadiusShape& sight, std::uint64_t row, std::uint64_t col,
                std::uint8_t* visible, std::uint8_t* explored) {
    for_each_row_within(sight, map.rows(), map.cols(), row, col, [&](std::uint64_t, std::uint64_t first, std::uint64_t last) {
        const std::size_t length = static_cast<std::size_t>(last - first + 1);
        std::memset(visible + first, 1, length);
        std::memset(explored + first, 1, length);
    });
}

bool blocks(const Cell& cell) noexcept {
    return cell.kind == EntityKind::Water || cell.kind == EntityKind::Food;
}

}  // namespace

MapFeatures::MapFeatures(const Map& map) : water(map.cell_count(), 0) {
    map.occupied().for_each([&](std::uint64_t cell) {
        if (map.cell(cell).kind == EntityKind::Water) water[cell] = 1;
    });
    map.hill_sites().for_each([&](std::uint64_t cell) { hill_cells.push_back(cell); });
}

void PlayerMemory::clear(const Map& map, const MapFeatures& features) {
    explored.assign(map.cell_count(), 0);
    hills.assign(features.hill_cells.size(), kUnseen);
}

void observe_player(const Map& map, const MapFeatures& features, const TurnView& turn, const RadiusShape& sight,
                    std::uint64_t player, std::uint8_t* current, PlayerMemory& memory) {
    const std::uint64_t cells = map.cell_count();
    std::memset(current, 0, kCurrentPlanes * cells);
    std::uint8_t* own = current + kOwnAnts * cells;
    std::uint8_t* enemy = current + kEnemyAnts * cells;
    std::uint8_t* dead = current + kDeadAnts * cells;
    std::uint8_t* food = current + kFood * cells;
    std::uint8_t* visible = current + kVisible * cells;
    for (const std::uint64_t cell : turn.live(player)) {
        own[cell] = 1;
        mark_sight(map, sight, map.row_of(cell), map.col_of(cell), visible, memory.explored.data());
    }
    // Of what the ants' fields of vision hold, water and hills are the map's
    // and go to memory; ants and food are walked through their own sets.
    map.ants().for_each([&](std::uint64_t cell) {
        if (!visible[cell]) return;
        const Cell& c = map.cell(cell);
        if (!c.alive()) {
            dead[cell] = 1;
        } else if (c.player != player) {
            enemy[cell] = 1;
        }
    });
    map.food().for_each([&](std::uint64_t cell) {
        if (visible[cell]) food[cell] = 1;
    });
    // The turn's dead ants have left the grid (a hill under one is back in its cell).
    for (const DeadAnt& ant : turn.dead()) {
        if (visible[ant.cell]) dead[ant.cell] = 1;
    }
    for (std::size_t k = 0; k < features.hill_cells.size(); ++k) {
        const std::uint64_t cell = features.hill_cells[k];
        if (!visible[cell]) continue;
        const Cell& c = map.cell(cell);
        std::uint8_t owner = c.player;
        bool alive = c.alive();
        if (c.kind == EntityKind::Ant) {
            owner = c.hill_player;
            alive = c.hill_alive();
        }
        memory.hills[k] = !alive ? PlayerMemory::kRazed : owner == player ? PlayerMemory::kOwn : PlayerMemory::kEnemy;
    }
}

void write_memory(const MapFeatures& features, const PlayerMemory& memory, std::uint64_t cells, std::uint8_t* out) {
    std::uint8_t* water = out + (kWater - kWater) * cells;
    std::uint8_t* hills = out + (kOwnHills - kWater) * cells;  // own, enemy, razed
    std::uint8_t* explored = out + (kExplored - kWater) * cells;
    const std::uint8_t* seen = memory.explored.data();
    const std::uint8_t* is_water = features.water.data();
    for (std::uint64_t cell = 0; cell < cells; ++cell) water[cell] = is_water[cell] & seen[cell];
    std::memset(hills, 0, 3 * cells);
    static_assert(kEnemyHills == kOwnHills + 1 && kRazedHills == kOwnHills + 2);
    for (std::size_t k = 0; k < features.hill_cells.size(); ++k) {
        const std::uint8_t state = memory.hills[k];
        if (state != PlayerMemory::kUnseen) hills[(state - PlayerMemory::kOwn) * cells + features.hill_cells[k]] = 1;
    }
    std::memcpy(explored, seen, cells);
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
