#pragma once
// Games.board / Games.picture: one game's whole board, for rendering (not
// for observations, which see through a player's fog). The Games type
// registers these methods.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "native/games.hpp"
#include "pyglue/borrow.hpp"

namespace tarvik::native {

// board(index, out) -> None: int64 (rows, cols), one value per cell packed as
// the viewer packs them (tarvik/viewer/board.py).
PyObject* write_board(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs);

// picture(index, colour) -> str: the console picture of the game, with the
// console's colour sequences when `colour` is true.
PyObject* board_picture(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs);

}  // namespace tarvik::native
