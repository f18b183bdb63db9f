#include "engine/phases.hpp"

namespace tarvik {

bool move_ant(Map& map, std::uint64_t row, std::uint64_t col, std::uint64_t to_row, std::uint64_t to_col) {
    if (row == to_row && col == to_col) return false;
    if (row >= map.rows() || to_col >= map.cols() || to_row >= map.rows() || col >= map.cols()) return false;
    const std::uint64_t from = map.index(row, col);
    const Cell& ant = map.cell(from);
    if (!ant.live_ant()) return false;
    const std::uint64_t to = map.index(to_row, to_col);
    const Cell& target = map.cell(to);
    switch (target.kind) {
        case EntityKind::Water:
        case EntityKind::Food:
            return false;
        case EntityKind::Ant:
            if (!target.alive()) return false;
            // Collision: both die where they stand.
            map.set_alive(from, false);
            map.set_alive(to, false);
            return true;
        case EntityKind::Hill:
        case EntityKind::Empty:
            map.relocate_ant(from, to);
            return true;
    }
    return false;
}

}  // namespace tarvik
