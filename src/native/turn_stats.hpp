#pragma once
// Games.turn_stats: what each player's last turn did (food harvested, ants
// spawned and killed, hills razed, ants and hills lost), the counts of a
// dense reward. The Games type registers this method.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "native/games.hpp"
#include "pyglue/borrow.hpp"

namespace tarvik::native {

// turn_stats(out) -> None: int64 (count, players, 6), per player food
// harvested, ants spawned, ants killed, hills razed, ants lost in combat,
// hills lost, in the game's last turn (all 0 right after a reset).
PyObject* write_turn_stats(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* out_object);

}  // namespace tarvik::native
