#pragma once
// Games.results / Games.results_of: every player's reward and end of its
// last step (seat_results.hpp), for many games as arrays and for one game as
// Python values. The Games type registers these methods.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "native/games.hpp"
#include "pyglue/borrow.hpp"

namespace tarvik::native {

// results(reward, rewards, terminated, truncated, alive) -> the number of
// games that have ended: (count, players) arrays of float32 and bool, written
// for every game.
PyObject* write_results(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs);

// results_of(index, reward) -> (turn, finished, reason, winner, scores,
// live_ants, hive, rewards, terminated, truncated, in_game): the game's
// numbers (reason and winner -1 when none) and one list per player of each.
PyObject* results_of(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs);

}  // namespace tarvik::native
