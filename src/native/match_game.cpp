// MatchGame: one engine game with the views a match runner needs, read
// straight from the engine's snapshot of the last turn.
//
// The object owns a MatchState (the game record, the snapshot of the last
// complete start/update, and the marks the views reuse); it holds no Python
// reference, so it is not a GC type. Every method takes the object's borrow
// first, as the engine's binding does: `update` holds it exclusively while the
// interpreter lock is released around the replay's writes.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pyglue/borrow.hpp"
#include "pyglue/numbers.hpp"
#include "pyglue/game_config.hpp"
#include "pyglue/released_lock.hpp"
#include "engine/console.hpp"
#include "engine/entities.hpp"
#include "engine/error.hpp"
#include "engine/game.hpp"
#include "engine/parameters.hpp"
#include "engine/turn.hpp"
#include "native/boundary.hpp"
#include "native/module_parts.hpp"
#include "native/order_list.hpp"
#include "native/player_view.hpp"

namespace tarvik::native {

namespace {

using tarvik::py::BorrowKind;
using tarvik::py::BorrowState;
using tarvik::py::new_int;
using tarvik::py::new_int_list;

struct MatchState {
    MatchState(std::string map_text, tarvik::GameConfig config) : game(std::move(map_text), std::move(config)) {}

    tarvik::Game game;
    std::optional<tarvik::Snapshot> snapshot;  // the last complete turn
    SeenMarks marks;
};

struct MatchGameObject {
    PyObject_HEAD
    BorrowState borrow;
    MatchState* match;  // owned
};

// Indexed by EntityKind; strong references for the life of the process.
PyObject* kind_names[5] = {};

// ---- arguments -----------------------------------------------------------

// A player number of this game (no __index__: nothing of the caller's runs).
bool convert_player(PyObject* obj, std::uint64_t players, std::uint64_t& out) {
    if (!PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "player must be an int, not %.200s", Py_TYPE(obj)->tp_name);
        return false;
    }
    int overflow = 0;
    const long long player = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (player == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || player < 0 || static_cast<unsigned long long>(player) >= players) {
        PyErr_Format(PyExc_IndexError, "player %R is not in the game (%llu players)", obj,
                     static_cast<unsigned long long>(players));
        return false;
    }
    out = static_cast<std::uint64_t>(player);
    return true;
}

// ---- Python values -------------------------------------------------------

PyObject* new_cell(std::uint64_t row, std::uint64_t col) {
    Ref r = Ref::steal(new_int(row));
    if (!r) return nullptr;
    Ref c = Ref::steal(new_int(col));
    if (!c) return nullptr;
    return PyTuple_Pack(2, r.get(), c.get());
}

// (kind, row, col, player, alive), player and alive None for water and food.
PyObject* new_seen(const tarvik::EntityView& e) {
    Ref tuple = Ref::steal(PyTuple_New(5));
    if (!tuple) return nullptr;
    PyObject* t = tuple.get();
    PyTuple_SET_ITEM(t, 0, Py_NewRef(kind_names[static_cast<int>(e.kind)]));
    PyObject* row = new_int(e.row);
    if (row == nullptr) return nullptr;
    PyTuple_SET_ITEM(t, 1, row);
    PyObject* col = new_int(e.col);
    if (col == nullptr) return nullptr;
    PyTuple_SET_ITEM(t, 2, col);
    if (e.has_owner()) {
        PyObject* player = new_int(e.player);
        if (player == nullptr) return nullptr;
        PyTuple_SET_ITEM(t, 3, player);
        PyTuple_SET_ITEM(t, 4, Py_NewRef(e.alive ? Py_True : Py_False));
    } else {
        PyTuple_SET_ITEM(t, 3, Py_NewRef(Py_None));
        PyTuple_SET_ITEM(t, 4, Py_NewRef(Py_None));
    }
    return tuple.release();
}

PyObject* new_ant_cells(const tarvik::Snapshot& state, std::uint64_t player) {
    const std::uint64_t first = state.player_begin[player];
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(state.player_begin[player + 1] - first)));
    if (!list) return nullptr;
    for (std::uint64_t a = first; a < state.player_begin[player + 1]; ++a) {
        PyObject* cell = new_cell(state.ants[a].row, state.ants[a].col);
        if (cell == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(a - first), cell);
    }
    return list.release();
}

PyObject* new_seen_list(const std::vector<const tarvik::EntityView*>& seen) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(seen.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        PyObject* item = new_seen(*seen[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// ---- the object ----------------------------------------------------------

MatchGameObject* as_match(PyObject* self) { return reinterpret_cast<MatchGameObject*>(self); }

// Runs `body(match)` under a borrow of kind `Kind`.
template <BorrowKind Kind, class F>
PyObject* with_match(PyObject* self, F&& body) {
    return guarded([&]() -> PyObject* {
        tarvik::py::Borrow<Kind> borrow(as_match(self)->borrow);
        if (!borrow) return nullptr;
        return body(*as_match(self)->match);
    });
}

// The snapshot of the last turn; EngineError before the first start.
const tarvik::Snapshot& last_turn(const MatchState& match) {
    if (!match.snapshot) throw tarvik::EngineError("Game has not started! Call `start` to start the game.");
    return *match.snapshot;
}

template <PyObject* (*Read)(const tarvik::Snapshot&)>
PyObject* state_getter(PyObject* self, void*) {
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) { return Read(last_turn(match)); });
}

// map_text, the game parameters, replay_filename (optional).
constexpr auto kMatchNames = tarvik::py::with_game_parameters<kGameParameters.size()>(
    std::array<const char*, 1>{"map_text"}, std::array<const char*, 1>{"replay_filename"});
constexpr tarvik::py::Signature kMatchNew =
    tarvik::py::signature_of("MatchGame()", kMatchNames, kMatchNames.size() - 1);

PyObject* match_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        tarvik::py::BoundArgs bound;
        if (!tarvik::py::bind(kMatchNew, args, kwargs, bound)) return nullptr;
        std::string map_text;
        tarvik::GameConfig config;
        if (!tarvik::py::convert_arg(kMatchNew, bound, 0, tarvik::py::convert_text, map_text) ||
            !tarvik::py::convert_game_parameters(kMatchNew, bound, 1, kGameParameters.size(), config) ||
            !tarvik::py::convert_arg(kMatchNew, bound, kMatchNames.size() - 1, tarvik::py::convert_optional_text,
                                     config.replay_filename)) {
            return nullptr;
        }
        // The game first: a map that does not parse creates no object.
        auto match = std::make_unique<MatchState>(std::move(map_text), std::move(config));
        PyObject* obj = type->tp_alloc(type, 0);
        if (obj == nullptr) return nullptr;
        as_match(obj)->borrow = BorrowState{};
        as_match(obj)->match = match.release();
        return obj;
    });
}

void match_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_match(self)->match;
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* match_start(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Exclusive>(self, [](MatchState& match) -> PyObject* {
        tarvik::Snapshot state = tarvik::start_game(match.game);
        match.snapshot = std::move(state);
        Py_RETURN_NONE;
    });
}

// The finishing turn is complete but its replay was not saved: the game keeps
// the turn, and the exception carries the game as its `state` (as the
// engine's GameState rides on the engine's exception).
PyObject* replay_failed(PyObject* self, MatchState& match, tarvik::ReplaySaveError& failure) {
    match.snapshot = std::move(failure.state);
    tarvik::py::translate_exception<translate_current_exception>(failure.cause);
    tarvik::py::set_raised_attribute("state", [&] { return Ref::share(self); });
    return nullptr;
}

PyObject* match_update(PyObject* self, PyObject* merged) {
    return with_match<BorrowKind::Exclusive>(self, [&](MatchState& match) -> PyObject* {
        std::vector<tarvik::Action> actions;
        if (!convert_orders(merged, match.game.players(), actions)) return nullptr;
        tarvik::py::ReleasedLock io;
        try {
            match.snapshot = tarvik::update_game(match.game, actions, io);
        } catch (tarvik::ReplaySaveError& failure) {
            return replay_failed(self, match, failure);
        }
        Py_RETURN_NONE;
    });
}

PyObject* match_draw(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) -> PyObject* {
        static const tarvik::ColorMode mode = tarvik::color_mode_from_environment();
        const tarvik::Game& game = match.game;
        const std::vector<std::uint64_t> live_ants = tarvik::live_ants_per_player(game);
        tarvik::py::ReleasedLock io;
        tarvik::draw_board(tarvik::BoardView{game.map, game.turn, game.scores, live_ants, game.hive}, mode, io);
        Py_RETURN_NONE;
    });
}

// Runs `body(match, state, player)` for a valid player of a started game.
template <class F>
PyObject* for_player(PyObject* self, PyObject* arg, F&& body) {
    return with_match<BorrowKind::Shared>(self, [&](MatchState& match) -> PyObject* {
        const tarvik::Snapshot& state = last_turn(match);
        std::uint64_t player = 0;
        if (!convert_player(arg, state.players(), player)) return nullptr;
        return body(match, state, player);
    });
}

std::vector<const tarvik::EntityView*> visible(MatchState& match, const tarvik::Snapshot& state,
                                               std::uint64_t player) {
    const tarvik::Map& map = match.game.map;
    return visible_entities(state, player, map.cols(), map.cell_count(), match.marks);
}

PyObject* match_view(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState& match, const tarvik::Snapshot& state, std::uint64_t player) {
        // Every entity is chosen before the first Python object is made.
        const std::vector<const tarvik::EntityView*> seen = visible(match, state, player);
        Ref ants = Ref::steal(new_ant_cells(state, player));
        if (!ants) return static_cast<PyObject*>(nullptr);
        Ref entities = Ref::steal(new_seen_list(seen));
        if (!entities) return static_cast<PyObject*>(nullptr);
        return PyTuple_Pack(2, ants.get(), entities.get());
    });
}

PyObject* match_view_message(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState& match, const tarvik::Snapshot& state, std::uint64_t player) {
        std::string line;
        append_turn_message(state, player, visible(match, state, player), line);
        return PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
    });
}

PyObject* match_ants(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState&, const tarvik::Snapshot& state, std::uint64_t player) {
        return new_ant_cells(state, player);
    });
}

template <std::uint64_t (tarvik::Map::*Size)() const noexcept>
PyObject* map_size(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) { return new_int((match.game.map.*Size)()); });
}

// ---- attributes of the last turn ---------------------------------------

PyObject* read_turn(const tarvik::Snapshot& s) { return new_int(s.turn); }
PyObject* read_scores(const tarvik::Snapshot& s) { return new_int_list(s.scores); }
PyObject* read_hive(const tarvik::Snapshot& s) { return new_int_list(s.hive); }
PyObject* read_finished(const tarvik::Snapshot& s) { return PyBool_FromLong(s.finished); }

PyObject* read_finished_reason(const tarvik::Snapshot& s) {
    if (!s.finished_reason) Py_RETURN_NONE;
    const std::string_view name = tarvik::finished_reason_name(*s.finished_reason);
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyObject* read_winner(const tarvik::Snapshot& s) {
    if (!s.winner) Py_RETURN_NONE;
    return new_int(*s.winner);
}

PyObject* read_live_ants(const tarvik::Snapshot& s) {
    std::vector<std::uint64_t> counts(s.players());
    for (std::uint64_t p = 0; p < s.players(); ++p) counts[p] = s.player_begin[p + 1] - s.player_begin[p];
    return new_int_list(counts);
}

PyGetSetDef match_getset[] = {
    {"turn", state_getter<read_turn>, nullptr, "The number of the last turn played (0 after start).", nullptr},
    {"scores", state_getter<read_scores>, nullptr, "Every player's score.", nullptr},
    {"hive", state_getter<read_hive>, nullptr, "Every player's hive (food waiting to become ants).", nullptr},
    {"finished", state_getter<read_finished>, nullptr, "Whether the game has ended.", nullptr},
    {"finished_reason", state_getter<read_finished_reason>, nullptr,
     "How the game ended, as the FinishedReason member's name; None while it runs.", nullptr},
    {"winner", state_getter<read_winner>, nullptr, "The winning player, or None.", nullptr},
    {"live_ants", state_getter<read_live_ants>, nullptr, "The number of live ants of every player.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef match_methods[] = {
    {"start", match_start, METH_NOARGS, "start($self, /)\n--\n\nStarts (or restarts) the game."},
    {"update", match_update, METH_O,
     "update($self, orders, /)\n--\n\nPlays one turn with the merged orders, a list of "
     "(player, row, col, letter) tuples as tarvik.orders.merge_orders makes them."},
    {"draw", match_draw, METH_NOARGS, "draw($self, /)\n--\n\nDraws the board to the console."},
    {"view", match_view, METH_O,
     "view($self, player, /)\n--\n\nThe player's view of the last turn: (ants, seen) as "
     "tarvik.views.player_view builds them."},
    {"view_message", match_view_message, METH_O,
     "view_message($self, player, /)\n--\n\nThe bot protocol's turn message of the player, as one "
     "JSON line (ending in a newline)."},
    {"ants", match_ants, METH_O,
     "ants($self, player, /)\n--\n\nThe cells of the player's live ants, in row-major order."},
    {"players", map_size<&tarvik::Map::players>, METH_NOARGS,
     "players($self, /)\n--\n\nThe number of players."},
    {"height", map_size<&tarvik::Map::rows>, METH_NOARGS, "height($self, /)\n--\n\nThe number of rows."},
    {"width", map_size<&tarvik::Map::cols>, METH_NOARGS, "width($self, /)\n--\n\nThe number of columns."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot match_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "MatchGame(map_text, fov_radius2, attack_radius2, food_radius2, food_rate, max_turns, "
                    "max_colony_size, seed, replay_filename=None)\n--\n\n"
                    "One engine game with the views of a match runner.")},
    {Py_tp_new, reinterpret_cast<void*>(match_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(match_dealloc)},
    {Py_tp_methods, match_methods},
    {Py_tp_getset, match_getset},
    {0, nullptr},
};

PyType_Spec match_spec = {"tarvik._native.MatchGame", sizeof(MatchGameObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, match_slots};

}  // namespace

PyObject* build_match_game_class() { return PyType_FromSpec(&match_spec); }

bool init_kind_names() {
    const tarvik::EntityKind kinds[] = {tarvik::EntityKind::Water, tarvik::EntityKind::Food, tarvik::EntityKind::Hill,
                                        tarvik::EntityKind::Ant};
    for (tarvik::EntityKind kind : kinds) {
        const int i = static_cast<int>(kind);
        if (kind_names[i] != nullptr) continue;
        const std::string_view name = tarvik::entity_name(kind);
        kind_names[i] = PyUnicode_InternFromString(std::string(name).c_str());
        if (kind_names[i] == nullptr) return false;
    }
    return true;
}

}  // namespace tarvik::native
