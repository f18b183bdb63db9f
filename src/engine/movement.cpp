/*
 * Turns each order into a destination one cell away and passes it to move_ant, which refuses
 * out-of-grid cells, a missing or dead ant, and water, food or dead-ant targets. A live ant on the
 * target kills both ants, and a hill or empty cell relocates the ant. Every accepted move or
 * collision is reported to the recorder under the current turn.
 */
#include "engine/phases.hpp"

namespace tarvik {

namespace {

// One cell away; North and West stop at the edge (the ant's own cell), East
// and South may leave the grid, which move_ant refuses.
Location destination(const Action& action) noexcept {
    Location to{action.row, action.col};
    switch (action.direction) {
        // For example, North from row 0 stays at row 0, so move_ant sees the ant's own cell and
        // refuses the order.
        case Direction::North: to.row = to.row == 0 ? 0 : to.row - 1; break;
        case Direction::East: ++to.col; break;
        case Direction::South: ++to.row; break;
        case Direction::West: to.col = to.col == 0 ? 0 : to.col - 1; break;
    }
    return to;
}

}  // namespace

bool move_ant(Map& map, std::uint64_t row, std::uint64_t col, std::uint64_t to_row, std::uint64_t to_col,
              AntId& id) {
    // This also catches North and West orders clamped at the grid edge by destination.
    if (row == to_row && col == to_col) return false;
    // An East or South step past the last column or row lands exactly on cols() or rows() and is
    // refused here.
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
            // A dead ant still on the target blocks the move the same way water does.
            if (!target.alive()) return false;
            // Collision: both die where they stand.
            id = map.ant_id(ant);
            map.set_alive(from, false);
            map.set_alive(to, false);
            return true;
        case EntityKind::Hill:
        case EntityKind::Empty:
            id = map.ant_id(ant);
            map.relocate_ant(from, to);
            return true;
    }
    return false;
}

void apply_orders(Game& game, const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        const Location to = destination(action);
        AntId id;
        // A collision also returns true, so it is recorded as a move to the target even though
        // both ants stay where they were.
        if (move_ant(game.map, action.row, action.col, to.row, to.col, id)) {
            game.recorder->ant_moved(game.turn, id, action.row, action.col, to.row, to.col);
        }
    }
}

}  // namespace tarvik
