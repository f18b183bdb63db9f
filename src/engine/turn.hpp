#pragma once
// One update: the orders, then the phases in their fixed order.
#include <exception>
#include <vector>

#include "engine/blocking_io.hpp"
#include "engine/game.hpp"

namespace tarvik {

// The finishing update could not record its result or save the replay. The
// game has finished and the turn is complete: `state` is the turn's state,
// `cause` the failure (an EngineError with the OS error, std::bad_alloc, or
// whatever a blocking-call hook threw).
class ReplaySaveError : public std::exception {
public:
    ReplaySaveError(std::exception_ptr cause, Snapshot state) noexcept
        : cause(std::move(cause)), state(std::move(state)) {}
    const char* what() const noexcept override { return "the replay could not be saved"; }

    std::exception_ptr cause;
    Snapshot state;
};

// Plays one turn and returns its state. Throws EngineError when the game has
// not started, has finished or was broken by an earlier failed update, and
// ReplaySaveError when the finishing turn's replay cannot be written. Any
// other failure after the turn's first change breaks the game until start().
Snapshot update_game(Game& game, const std::vector<Action>& actions, BlockingCalls& io = no_blocking_hooks());

// Reads the grid of a turn in the middle of it: once the end checks have run,
// while the ants killed in the turn still stand on the grid (the moment the
// snapshot is taken), before they are removed and the turn is recorded.
class TurnReader {
public:
    virtual void read(const Game& game) = 0;

protected:
    ~TurnReader() = default;
};

// Plays one turn exactly as update_game does, with `reader` called where
// update_game builds the snapshot: for callers that need the grid rather than
// every ant's field of vision. Same errors (a throw from `reader` breaks the
// game like any failure mid-turn); a ReplaySaveError carries an empty state.
void update_game(Game& game, const std::vector<Action>& actions, TurnReader& reader,
                 BlockingCalls& io = no_blocking_hooks());

}  // namespace tarvik
