#include "engine/turn.hpp"

#include "engine/error.hpp"
#include "engine/phases.hpp"

namespace tarvik {

namespace {

void apply_orders(Game& game, const std::vector<Action>& actions) {
    Map& map = game.map;
    for (const Action& action : actions) {
        const std::uint64_t row = action.row;
        const std::uint64_t col = action.col;
        if (row >= map.rows() || col >= map.cols()) continue;
        const Cell& cell = map.cell(map.index(row, col));
        if (!cell.live_ant()) continue;  // move_ant would refuse it
        std::uint64_t to_row = row;
        std::uint64_t to_col = col;
        switch (action.direction) {
            case Direction::North: to_row = row == 0 ? 0 : row - 1; break;
            case Direction::East: to_col = col + 1; break;
            case Direction::South: to_row = row + 1; break;
            case Direction::West: to_col = col == 0 ? 0 : col - 1; break;
        }
        const AntId id = map.ant_id(cell);
        if (move_ant(map, row, col, to_row, to_col)) {
            game.recorder->ant_moved(game.turn, id, row, col, to_row, to_col);
        }
    }
}

}  // namespace

void remove_dead_ants(Game& game) {
    Map& map = game.map;
    std::vector<std::uint64_t> dead;
    map.ants().for_each([&](std::uint64_t index) {
        if (!map.cell(index).alive()) dead.push_back(index);
    });
    for (std::uint64_t index : dead) {
        const Cell cell = map.cell(index);
        const AntId id = map.ant_id(cell);
        if (cell.on_hill()) {
            map.place_hill(index, cell.hill_player, cell.hill_alive());
        } else {
            map.clear(index);
        }
        game.recorder->ant_removed(game.turn, id);
    }
}

Snapshot update_game(Game& game, const std::vector<Action>& actions) {
    if (!game.started) throw EngineError("Game has not started! Call `start` to start the game.");
    if (game.finished) throw EngineError("Game is finished! Call `start` to start a new game.");

    ++game.turn;
    std::vector<TurnStats> stats(game.players());
    for (TurnStats& s : stats) s.turn = game.turn;
    game.turn_stats = std::move(stats);

    apply_orders(game, actions);
    resolve_combat(game);
    raze_hills(game);
    spawn_from_hive(game);
    harvest_food(game);
    spawn_food(game);
    check_end(game);

    Snapshot state = build_state(game);
    remove_dead_ants(game);
    game.recorder->record_turn(game.turn, live_ants_per_player(game), game.hive, game.scores);
    if (game.finished) {
        game.recorder->set_result(finished_reason_name(*game.finished_reason), game.winner);
        game.recorder->save();
    }
    return state;
}

}  // namespace tarvik
