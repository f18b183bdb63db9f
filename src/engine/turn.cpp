#include "engine/turn.hpp"

#include "engine/error.hpp"
#include "engine/phases.hpp"

namespace tarvik {

namespace {

void check_playable(const Game& game) {
    if (!game.started) throw EngineError("Game has not started! Call `start` to start the game.");
    if (game.broken) {
        throw EngineError("Game was left in the middle of a turn by a failed update! Call `start` to start a new game.");
    }
    if (game.finished()) throw EngineError("Game is finished! Call `start` to start a new game.");
}

Snapshot play_turn(Game& game, const std::vector<Action>& actions) {
    std::vector<TurnStats> stats(game.players());
    for (TurnStats& s : stats) s.turn = game.turn + 1;

    // From here on a failure leaves a half-played turn.
    ++game.turn;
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
    game.recorder->record_turn(game.turn, game.map, game.hive, game.scores);
    return state;
}

}  // namespace

Snapshot update_game(Game& game, const std::vector<Action>& actions, BlockingCalls& io) {
    check_playable(game);
    Snapshot state;
    try {
        state = play_turn(game, actions);
    } catch (...) {
        game.broken = true;
        throw;
    }
    if (game.finished()) {
        // The turn is complete and the game over: a failure from here on
        // loses the replay, never the result.
        try {
            game.recorder->set_result(finished_reason_name(*game.finished_reason), game.winner);
            game.recorder->save(io);
        } catch (...) {
            throw ReplaySaveError(std::current_exception(), std::move(state));
        }
    }
    return state;
}

}  // namespace tarvik
