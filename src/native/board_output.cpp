/*
 * Copies one started game's full board into a caller's int64 array, or renders it as console text.
 * Both entry points parse their arguments, take the exclusive borrow and look up the game through
 * started_game, which rejects an out-of-range index or a game that was never reset. packed_cell
 * packs each cell into bit fields. render_board builds the picture from the map, turn, scores,
 * live ant counts and hive.
 */
#include "native/board_output.hpp"

#include <string>
#include <vector>

#include "engine/console.hpp"
#include "native/buffers.hpp"
#include "native/step_arrays.hpp"

namespace tarvik::native {

namespace {

// The viewer's packing: kind, alive, player, then the hill an ant stands on.
std::int64_t packed_cell(const Cell& cell) noexcept {
    // The layout is: kind in the low bits, bit 3 for alive, player from bit 4. An ant standing on
    // a hill also gets bit 8, bit 9 for the hill being alive, and the hill's player from bit 10.
    // For example, a live ant of player 2 on a live hill of player 1 packs as kind + 8 + 32 + 256
    // + 512 + 1024.
    std::int64_t value = static_cast<std::int64_t>(cell.kind);
    if (cell.kind == EntityKind::Hill || cell.kind == EntityKind::Ant) {
        value |= (cell.alive() ? 1 << 3 : 0) | static_cast<std::int64_t>(cell.player) << 4;
    }
    if (cell.kind == EntityKind::Ant && cell.on_hill()) {
        value |= 1 << 8 | (cell.hill_alive() ? 1 << 9 : 0) | static_cast<std::int64_t>(cell.hill_player) << 10;
    }
    return value;
}

// The started game at `index`, or null with a Python error set.
const Game* started_game(const GameBatch& batch, Py_ssize_t index) {
    // Negative indexes are errors here; they are not counted from the end as in Python.
    if (index < 0 || static_cast<std::size_t>(index) >= batch.count()) {
        PyErr_Format(PyExc_IndexError, "game index %zd out of range: there are %zu games", index, batch.count());
        return nullptr;
    }
    if (!batch.started(static_cast<std::size_t>(index))) {
        PyErr_Format(PyExc_RuntimeError, "game %zd has not been reset", index);
        return nullptr;
    }
    return &batch.game(static_cast<std::size_t>(index));
}

}  // namespace

PyObject* write_board(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"index", "out", nullptr};
    Py_ssize_t index = 0;
    PyObject* out_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nO:board", const_cast<char**>(names), &index, &out_object)) {
        return nullptr;
    }
    Buffer out;
    // The output must be a writable, C-contiguous int64 array of shape (rows, cols), so values[i]
    // walks the cells in row-major order.
    if (!out.acquire(out_object, "out", true) || !out.check_shape("out", {as_ssize(batch.rows()), as_ssize(batch.cols())}) ||
        !out.check_type("out", 'q')) {
        return nullptr;
    }
    // The borrow is held while the board is read, so no step in flight can change it underneath.
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    const Game* game = started_game(batch, index);
    if (game == nullptr) return nullptr;
    auto* values = static_cast<std::int64_t*>(out.data());
    for (std::uint64_t i = 0; i < batch.cells(); ++i) values[i] = packed_cell(game->map.cell(i));
    Py_RETURN_NONE;
}

PyObject* board_picture(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"index", "colour", nullptr};
    Py_ssize_t index = 0;
    int colour = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "np:picture", const_cast<char**>(names), &index, &colour)) {
        return nullptr;
    }
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    const Game* game = started_game(batch, index);
    if (game == nullptr) return nullptr;
    const std::vector<std::uint64_t> live_ants = live_ants_per_player(*game);
    std::string text;
    // The text is decoded strictly as UTF-8. A true `colour` selects ANSI sequences.
    render_board(BoardView{game->map, game->turn, game->scores, live_ants, game->hive},
                 colour ? ColorMode::Ansi : ColorMode::NoColor, text);
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

}  // namespace tarvik::native
