/*
 * Plays one update: check_playable rejects unusable games, play_turn advances the turn through the
 * phases, and any throw from it marks the game broken. When the turn ends the game, the result and
 * replay are saved, and a save failure becomes ReplaySaveError. The Snapshot overload gathers the
 * state through a StateBuilder reader and moves it into that error.
 */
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

void play_turn(Game& game, const std::vector<Action>& actions, TurnReader& reader) {
    std::vector<TurnStats> stats(game.players());
    // Stats carry the number the turn is about to get, since the turn counter is only incremented
    // below.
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

    // The reader sees the grid after the end checks but before killed ants are removed.
    reader.read(game);
    remove_dead_ants(game);
    game.recorder->record_turn(game.turn, game.map, game.hive, game.scores);
}

struct StateBuilder final : TurnReader {
    void read(const Game& game) override { state = build_state(game); }
    Snapshot state;
};

}  // namespace

void update_game(Game& game, const std::vector<Action>& actions, TurnReader& reader, BlockingCalls& io) {
    check_playable(game);
    try {
        play_turn(game, actions, reader);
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
            // The state is empty here; the Snapshot overload fills it from its builder.
            throw ReplaySaveError(std::current_exception(), Snapshot{});
        }
    }
}

Snapshot update_game(Game& game, const std::vector<Action>& actions, BlockingCalls& io) {
    StateBuilder builder;
    try {
        update_game(game, actions, builder, io);
    } catch (ReplaySaveError& e) {
        e.state = std::move(builder.state);
        throw;
    }
    return std::move(builder.state);
}

}  // namespace tarvik
