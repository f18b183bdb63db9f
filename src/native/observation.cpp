/*
 * Writes one player's observation planes and move mask for a turn, and keeps that player's memory
 * of explored cells and hill states between turns. observe_player fills the current planes and
 * updates PlayerMemory. write_memory turns that memory, together with the fixed MapFeatures, into
 * the memory planes, and fill_mask writes each ant's allowed moves. When given a WrittenCells,
 * observe_player and fill_mask assume zeroed output and record what they set, so undo can clear
 * exactly that. write_memory can then refresh only the cells recorded as visible.
 */
#include "native/observation.hpp"

#include <cstring>

namespace tarvik::native {

namespace {

// Marks the cells within sight of (row, col) in `visible` and `explored`.
void mark_sight(const Map& map, const RadiusShape& sight, std::uint64_t row, std::uint64_t col,
                std::uint8_t* visible, std::uint8_t* explored) {
    // The callback receives one row's inclusive range of cell offsets. Both the visible plane and
    // the explored memory are set over that range.
    for_each_row_within(sight, map.rows(), map.cols(), row, col, [&](std::uint64_t, std::uint64_t first, std::uint64_t last) {
        const std::size_t length = static_cast<std::size_t>(last - first + 1);
        std::memset(visible + first, 1, length);
        std::memset(explored + first, 1, length);
    });
}

// Records the runs of ones of `plane` (`cells` bytes) as spans, offsets from
// `base`. Run by run, fewer than the rows of every ant's field of vision, which
// overlap where ants stand together: undoing and remembering them then costs
// one write per run, not one per ant and row.
void record_runs(const std::uint8_t* plane, std::uint64_t cells, std::uint64_t base, WrittenCells& written) {
    // Eight bytes each holding 1, so one compare checks eight cells of the run at once.
    constexpr std::uint64_t kAllOnes = 0x0101010101010101ULL;
    std::uint64_t at = 0;
    while (at < cells) {
        const void* one = std::memchr(plane + at, 1, static_cast<std::size_t>(cells - at));
        if (one == nullptr) return;
        const std::uint64_t first = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(one) - plane);
        std::uint64_t end = first + 1;  // one past the run
        // Example: a run covering cells 3 to 22. memchr finds 3 and `end` starts at 4. Words 4–11
        // and 12–19 are all ones, taking `end` to 20. The word 20–27 fails, the byte loop moves
        // `end` to 23, and the span recorded is [base+3, base+22].
        for (std::uint64_t word = 0; end + 8 <= cells; end += 8) {
            std::memcpy(&word, plane + end, 8);
            if (word != kAllOnes) break;
        }
        while (end < cells && plane[end] != 0) ++end;
        written.spans.emplace_back(base + first, base + end - 1);
        at = end;
    }
}

// Water and food block a step. Ants and hills do not.
bool blocks(const Cell& cell) noexcept {
    return cell.kind == EntityKind::Water || cell.kind == EntityKind::Food;
}

}  // namespace

// One byte per cell, set to 1 on water, found by walking only the occupied cells.
MapFeatures::MapFeatures(const Map& map) : water(map.cell_count(), 0) {
    map.occupied().for_each([&](std::uint64_t cell) {
        if (map.cell(cell).kind == EntityKind::Water) water[cell] = 1;
    });
    map.hill_sites().for_each([&](std::uint64_t cell) { hill_cells.push_back(cell); });
}

// Everything unexplored and every hill site kUnseen, as at the start of a game.
void PlayerMemory::clear(const Map& map, const MapFeatures& features) {
    explored.assign(map.cell_count(), 0);
    hills.assign(features.hill_cells.size(), kUnseen);
}

// Offsets are taken from `out`, so the caller must pass the same base the offsets were recorded
// against.
void WrittenCells::undo(std::uint8_t* out) const {
    for (const std::uint64_t at : bytes) out[at] = 0;
    for (const auto& [first, last] : spans) std::memset(out + first, 0, static_cast<std::size_t>(last - first + 1));
}

void observe_player(const Map& map, const MapFeatures& features, const TurnView& turn, const RadiusShape& sight,
                    std::uint64_t player, std::uint8_t* current, PlayerMemory& memory, WrittenCells* written) {
    const std::uint64_t cells = map.cell_count();
    // Without a record, every current plane is zeroed first. With one, the caller guarantees
    // zeros, and only the cells set now are touched.
    if (written == nullptr) std::memset(current, 0, kCurrentPlanes * cells);
    std::uint8_t* own = current + kOwnAnts * cells;
    std::uint8_t* enemy = current + kEnemyAnts * cells;
    std::uint8_t* dead = current + kDeadAnts * cells;
    std::uint8_t* food = current + kFood * cells;
    std::uint8_t* visible = current + kVisible * cells;
    // Sets plane[cell], recorded when asked.
    auto set = [&](std::uint8_t* plane, std::uint64_t cell) {
        // Only bytes going from 0 to 1 are recorded. A cell set twice, for instance a dead ant
        // found both on the grid and in the dead list, is recorded once.
        if (written != nullptr && !plane[cell]) written->bytes.push_back(static_cast<std::uint64_t>(plane - current) + cell);
        plane[cell] = 1;
    };
    for (const std::uint64_t cell : turn.live(player)) {
        set(own, cell);
        // Sight marks the visible plane and the player's explored memory at once, so exploration
        // persists after the ant moves away.
        mark_sight(map, sight, map.row_of(cell), map.col_of(cell), visible, memory.explored.data());
    }
    // The visible plane is recorded as runs after all ants are marked. The spans carry the plane's
    // base kVisible * cells, so undo on `current` reaches it.
    if (written != nullptr) record_runs(visible, cells, kVisible * cells, *written);
    // Of what the ants' fields of vision hold, water and hills are the map's
    // and go to memory; ants and food are walked through their own sets.
    map.ants().for_each([&](std::uint64_t cell) {
        if (!visible[cell]) return;
        const Cell& c = map.cell(cell);
        // A grid ant that is not alive goes to the dead plane. The player's own live ants were
        // already set from turn.live, so only other players' live ants are added here.
        if (!c.alive()) {
            set(dead, cell);
        } else if (c.player != player) {
            set(enemy, cell);
        }
    });
    map.food().for_each([&](std::uint64_t cell) {
        if (visible[cell]) set(food, cell);
    });
    // The turn's dead ants have left the grid (a hill under one is back in its cell).
    for (const DeadAnt& ant : turn.dead()) {
        if (visible[ant.cell]) set(dead, ant.cell);
    }
    // Hill memory changes only for sites in sight this turn. Sites out of sight keep the state
    // from when they were last seen.
    for (std::size_t k = 0; k < features.hill_cells.size(); ++k) {
        const std::uint64_t cell = features.hill_cells[k];
        if (!visible[cell]) continue;
        const Cell& c = map.cell(cell);
        std::uint8_t owner = c.player;
        bool alive = c.alive();
        // When an ant stands on a hill, the cell's player is the ant's, so the hill's owner and
        // state come from hill_player and hill_alive instead.
        if (c.kind == EntityKind::Ant) {
            owner = c.hill_player;
            alive = c.hill_alive();
        }
        memory.hills[k] = !alive ? PlayerMemory::kRazed : owner == player ? PlayerMemory::kOwn : PlayerMemory::kEnemy;
    }
}

void write_memory(const MapFeatures& features, const PlayerMemory& memory, std::uint64_t cells, std::uint8_t* out,
                  bool hill_planes_clear, const WrittenCells* sight, std::uint64_t sight_base) {
    // `out` starts at the first memory plane, so each plane's offset is taken relative to kWater.
    std::uint8_t* water = out + (kWater - kWater) * cells;
    std::uint8_t* hills = out + (kOwnHills - kWater) * cells;  // own, enemy, razed
    std::uint8_t* explored = out + (kExplored - kWater) * cells;
    const std::uint8_t* seen = memory.explored.data();
    const std::uint8_t* is_water = features.water.data();
    // Incremental path: the planes still hold last turn's memory, and only cells visible now can
    // be newly explored. Those spans are re-marked and their water copied from the map's features.
    // Offsets are moved from the current-plane base back to plane-relative.
    if (sight != nullptr) {
        // Cells in sight now are explored, and their water is seen.
        for (const auto& [first, last] : sight->spans) {
            const std::uint64_t from = first - sight_base;
            const std::size_t length = static_cast<std::size_t>(last - first + 1);
            std::memset(explored + from, 1, length);
            std::memcpy(water + from, is_water + from, length);
        }
    } else {
        // Full path: water ever seen is map water on an explored cell, a byte-wise AND of the two.
        for (std::uint64_t cell = 0; cell < cells; ++cell) water[cell] = is_water[cell] & seen[cell];
        std::memcpy(explored, seen, cells);
    }
    static_assert(kEnemyHills == kOwnHills + 1 && kRazedHills == kOwnHills + 2);
    // Only hill-site bytes can be nonzero in this case, so just three bytes per site are cleared
    // instead of three whole planes.
    if (hill_planes_clear) {
        for (const std::uint64_t cell : features.hill_cells) {
            hills[cell] = hills[cells + cell] = hills[2 * cells + cell] = 0;
        }
    } else {
        std::memset(hills, 0, 3 * cells);
    }
    for (std::size_t k = 0; k < features.hill_cells.size(); ++k) {
        const std::uint8_t state = memory.hills[k];
        // state - kOwn maps kOwn, kEnemy and kRazed to planes 0, 1 and 2, matching the plane order
        // the static_assert checks. An unseen site sets nothing.
        if (state != PlayerMemory::kUnseen) hills[(state - PlayerMemory::kOwn) * cells + features.hill_cells[k]] = 1;
    }
}

void fill_mask(const Map& map, const TurnView& turn, std::uint64_t player, std::int8_t* mask,
               WrittenCells* written) {
    const std::uint64_t rows = map.rows();
    const std::uint64_t cols = map.cols();
    // Five bytes per cell. Zeroing happens only when no record is kept.
    if (written == nullptr) std::memset(mask, 0, static_cast<std::size_t>(map.cell_count()) * 5);
    for (const std::uint64_t cell : turn.live(player)) {
        // Each ant's whole five-byte row is recorded as one span, including entries left at 0.
        if (written != nullptr) written->spans.emplace_back(cell * 5, cell * 5 + 4);
        const std::uint64_t row = map.row_of(cell);
        const std::uint64_t col = map.col_of(cell);
        std::int8_t* m = mask + cell * 5;
        m[0] = 1;
        // The edge checks come before indexing, so there is no wraparound: a step off the map is
        // blocked, and the neighbour is read only when it exists.
        m[1] = row > 0 && !blocks(map.cell(cell - cols));
        m[2] = col + 1 < cols && !blocks(map.cell(cell + 1));
        m[3] = row + 1 < rows && !blocks(map.cell(cell + cols));
        m[4] = col > 0 && !blocks(map.cell(cell - 1));
    }
}

}  // namespace tarvik::native
