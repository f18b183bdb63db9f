/*
 * Copies every player's last-turn counters from each game into a caller's int64 array shaped
 * (count, players, 6). Like the other batch readers, it checks the buffer and that every game has
 * been reset before taking the exclusive borrow, so a failure writes nothing.
 */
#include "native/turn_stats.hpp"

#include "native/buffers.hpp"
#include "native/step_arrays.hpp"

namespace tarvik::native {

PyObject* write_turn_stats(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* out_object) {
    // Six counters per player, stored at[0..5] in the order written below.
    constexpr Py_ssize_t kCounts = 6;
    Buffer out;
    if (!out.acquire(out_object, "out", true) ||
        !out.check_shape("out", {as_ssize(batch.count()), as_ssize(batch.players()), kCounts}) ||
        !out.check_type("out", 'q')) {
        return nullptr;
    }
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return nullptr;
        }
    }
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    auto* values = static_cast<std::int64_t*>(out.data());
    for (std::size_t i = 0; i < batch.count(); ++i) {
        const Game& game = batch.game(i);
        for (std::uint64_t p = 0; p < batch.players(); ++p) {
            // A fresh game's table may be empty until its first turn.
            const TurnStats stats = p < game.turn_stats.size() && game.turn > 0 ? game.turn_stats[p] : TurnStats{};
            // Offset example: with 2 players, game 1 seat 0 starts at (1*2+0)*6 = 12.
            std::int64_t* at = values + (i * batch.players() + p) * kCounts;
            at[0] = static_cast<std::int64_t>(stats.food_harvested);
            at[1] = static_cast<std::int64_t>(stats.ants_spawned);
            at[2] = static_cast<std::int64_t>(stats.ants_killed);
            at[3] = static_cast<std::int64_t>(stats.hills_razed);
            at[4] = static_cast<std::int64_t>(stats.ants_lost);
            at[5] = static_cast<std::int64_t>(stats.hills_lost);
        }
    }
    // The results live only in `out`; the call itself returns None.
    Py_RETURN_NONE;
}

}  // namespace tarvik::native
