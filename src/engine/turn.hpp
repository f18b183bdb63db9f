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

}  // namespace tarvik
