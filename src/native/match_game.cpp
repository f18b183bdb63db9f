// MatchGame: one engine game with the views a match runner needs, read
// from the grid of the last turn (player_view.hpp), as the RL games read it.
//
// The object owns a MatchState (the game record, what the last start/update
// left for the views, and the buffers the views reuse); it holds no Python
// reference, so it is not a GC type. Every method takes the object's borrow
// first, as the engine's binding does: `update` holds it exclusively while the
// interpreter lock is released around the replay's writes.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
#include "native/python_values.hpp"
#include "native/turn_view.hpp"

namespace tarvik::native {

namespace {

using tarvik::py::BorrowKind;
using tarvik::py::BorrowState;
using tarvik::py::new_int;
using tarvik::py::new_int_list;

// What the last start or update left for the views: its ants (read from the
// grid mid-turn, while the turn's dead ants still stand) and its numbers.
struct LastTurn final : tarvik::TurnReader {
    // Runs through the TurnReader interface when `update` hands `last` to update_game. It
    // refreshes the ants from the grid first, then copies the game's numbers, so every getter and
    // view reads this copy rather than the live game.
    void read(const tarvik::Game& game) override {
        ants.read(game);
        take_numbers(game);
    }
    // Used only by `start`. It reads the ants from the map alone, since no turn has been played
    // yet, then copies the same numbers as `read`.
    void read_start(const tarvik::Game& game) {
        ants.read_start(game.map);
        take_numbers(game);
    }

    // The cells of each player's live ants, plus the turn's dead ants, as read mid-turn. `view`,
    // `ants` and `live_ants` read from here.
    TurnView ants;
    std::uint64_t turn = 0;
    // One entry per player. read_live_ants sizes its counts from this vector, so its length stands
    // for the player count.
    std::vector<std::uint64_t> scores;
    std::vector<std::uint64_t> hive;
    // Empty while the game runs; `finished` is true exactly when this holds a value.
    std::optional<tarvik::FinishedReason> finished_reason;
    std::optional<std::uint64_t> winner;

private:
    // These are copies by value, so later changes to the game show only after the next read or
    // read_start.
    void take_numbers(const tarvik::Game& game) {
        turn = game.turn;
        scores = game.scores;
        hive = game.hive;
        finished_reason = game.finished_reason;
        winner = game.winner;
    }
};

struct MatchState {
    // `sight` is built from game.config and game.map. This works only because `game` is declared
    // before `sight` and so is constructed first. Reordering the members would read an unbuilt
    // game.
    MatchState(std::string map_text, tarvik::GameConfig config)
        : game(std::move(map_text), std::move(config)), sight(game.config.fov_radius2, game.map.rows()) {}

    tarvik::Game game;
    // The field-of-vision shape, computed once per construction and reused by every view call for
    // any player.
    const tarvik::RadiusShape sight;
    LastTurn last;
    // Every getter and view checks this through last_turn before touching `last`.
    bool started = false;  // `last` holds a turn
    ViewScratch scratch;
};

// The Python object's layout. `match` is allocated in match_new and deleted only in match_dealloc.
struct MatchGameObject {
    PyObject_HEAD
    BorrowState borrow;
    MatchState* match;  // owned
};

// ---- arguments -----------------------------------------------------------

// A player number of this game (no __index__: nothing of the caller's runs).
bool convert_player(PyObject* obj, std::uint64_t players, std::uint64_t& out) {
    // Accepts int and its subclasses only. Objects that merely define __index__ are refused, so no
    // caller code runs during conversion.
    if (!PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "player must be an int, not %.200s", Py_TYPE(obj)->tp_name);
        return false;
    }
    int overflow = 0;
    // Overflow is reported through `overflow` rather than an exception, so a huge value reaches
    // the range check below and becomes IndexError.
    const long long player = PyLong_AsLongLongAndOverflow(obj, &overflow);
    // A return of -1 with an error set means the conversion itself failed.
    if (player == -1 && PyErr_Occurred()) return false;
    // With 2 players, 0 and 1 pass. Both 2 and -1 raise IndexError, as does any value that
    // overflowed.
    if (overflow != 0 || player < 0 || static_cast<unsigned long long>(player) >= players) {
        PyErr_Format(PyExc_IndexError, "player %R is not in the game (%llu players)", obj,
                     static_cast<unsigned long long>(players));
        return false;
    }
    out = static_cast<std::uint64_t>(player);
    return true;
}

// ---- the object ----------------------------------------------------------

MatchGameObject* as_match(PyObject* self) { return reinterpret_cast<MatchGameObject*>(self); }

// Runs `body(match)` under a borrow of kind `Kind`.
template <BorrowKind Kind, class F>
PyObject* with_match(PyObject* self, F&& body) {
    // If the borrow cannot be taken, the body never runs and nullptr is returned. The borrow is
    // released when this lambda returns, after the body has built its result.
    return guarded([&]() -> PyObject* {
        tarvik::py::Borrow<Kind> borrow(as_match(self)->borrow);
        if (!borrow) return nullptr;
        return body(*as_match(self)->match);
    });
}

// The last turn; EngineError before the first start.
const LastTurn& last_turn(const MatchState& match) {
    // Every getter and view goes through here, so all of them raise EngineError until `start` has
    // completed.
    if (!match.started) throw tarvik::EngineError("Game has not started! Call `start` to start the game.");
    return match.last;
}

template <PyObject* (*Read)(const LastTurn&)>
PyObject* state_getter(PyObject* self, void*) {
    // Getters take a shared borrow, so they read `last` without excluding other readers.
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) { return Read(last_turn(match)); });
}

// map_text, the game parameters, replay_filename (optional).
constexpr auto kMatchNames = tarvik::py::with_game_parameters<kGameParameters.size()>(
    std::array<const char*, 1>{"map_text"}, std::array<const char*, 1>{"replay_filename"});
// The count passed is every name but the last one, replay_filename.
constexpr tarvik::py::Signature kMatchNew =
    tarvik::py::signature_of("MatchGame()", kMatchNames, kMatchNames.size() - 1);

// Binds the arguments, then converts them by position: map_text at 0, the game parameters from 1,
// and replay_filename last, into config. Any failed conversion returns before a game is built.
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
        // If allocation fails here, the unique_ptr deletes the already-built state.
        PyObject* obj = type->tp_alloc(type, 0);
        if (obj == nullptr) return nullptr;
        as_match(obj)->borrow = BorrowState{};
        // Ownership passes to the object only after allocation has succeeded, so no path leaks the
        // state or leaves `match` unset.
        as_match(obj)->match = match.release();
        return obj;
    });
}

// The type is read before tp_free releases the memory of `self`. Instances of a type made by
// PyType_FromSpec hold a reference to it, which is dropped last.
void match_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete as_match(self)->match;
    type->tp_free(self);
    Py_DECREF(type);
}

// An exclusive borrow, because the game is restarted in place. Calling it again restarts the game.
PyObject* match_start(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Exclusive>(self, [](MatchState& match) -> PyObject* {
        tarvik::start_game(match.game);
        // `started` is cleared before read_start. If reading throws, the views then refuse to run
        // instead of reading a half-filled `last`.
        match.started = false;
        match.last.read_start(match.game);
        match.started = true;
        Py_RETURN_NONE;
    });
}

// The finishing turn is complete but its replay was not saved: the game keeps
// the turn, and the exception carries the game as its `state` (as the
// engine's GameState rides on the engine's exception).
PyObject* replay_failed(PyObject* self, tarvik::ReplaySaveError& failure) {
    // Converts the save failure's cause into the raised Python exception. It then attaches this
    // MatchGame as that exception's `state`, so the caller can still reach the game that kept the
    // turn.
    tarvik::py::translate_exception<translate_current_exception>(failure.cause);
    tarvik::py::set_raised_attribute("state", [&] { return Ref::share(self); });
    return nullptr;
}

// Orders are converted while the interpreter lock is still held. Only then is the lock released,
// for the engine's turn and its writes. The turn's ants and numbers reach `last` through the
// reader passed to update_game.
PyObject* match_update(PyObject* self, PyObject* merged) {
    return with_match<BorrowKind::Exclusive>(self, [&](MatchState& match) -> PyObject* {
        std::vector<tarvik::Action> actions;
        if (!convert_orders(merged, match.game.players(), actions)) return nullptr;
        tarvik::py::ReleasedLock io;
        try {
            tarvik::update_game(match.game, actions, match.last, io);
        } catch (tarvik::ReplaySaveError& failure) {
            return replay_failed(self, failure);
        }
        Py_RETURN_NONE;
    });
}

// Reads the live game rather than `last`, so it does not depend on `start` having been called.
PyObject* match_draw(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) -> PyObject* {
        // The colour mode is read from the environment once per process, on the first draw, and
        // kept for every later draw.
        static const tarvik::ColorMode mode = tarvik::color_mode_from_environment();
        const tarvik::Game& game = match.game;
        // Live-ant counts are computed before the lock is released, while the game is still under
        // the shared borrow.
        const std::vector<std::uint64_t> live_ants = tarvik::live_ants_per_player(game);
        tarvik::py::ReleasedLock io;
        tarvik::draw_board(tarvik::BoardView{game.map, game.turn, game.scores, live_ants, game.hive}, mode, io);
        Py_RETURN_NONE;
    });
}

// Runs `body(match, last, player)` for a valid player of a started game.
template <class F>
PyObject* for_player(PyObject* self, PyObject* arg, F&& body) {
    // The started check comes before the player conversion. Before `start`, even an invalid player
    // therefore gets EngineError rather than TypeError or IndexError.
    return with_match<BorrowKind::Shared>(self, [&](MatchState& match) -> PyObject* {
        const LastTurn& last = last_turn(match);
        std::uint64_t player = 0;
        if (!convert_player(arg, match.game.players(), player)) return nullptr;
        return body(match, last, player);
    });
}

// Selects the entities in the player's sight of the last turn, reusing match.scratch as working
// buffers between calls.
std::vector<tarvik::EntityView> visible(MatchState& match, const LastTurn& last, std::uint64_t player) {
    return visible_entities(match.game.map, last.ants, match.sight, player, match.scratch);
}

// Returns the tuple (ants, seen). Each Ref drops its object on an early return, so a failure
// partway leaks nothing.
PyObject* match_view(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState& match, const LastTurn& last, std::uint64_t player) {
        // Every entity is chosen before the first Python object is made.
        const std::vector<tarvik::EntityView> seen = visible(match, last, player);
        Ref ants = Ref::steal(new_cell_list(match.game.map, last.ants.live(player)));
        if (!ants) return static_cast<PyObject*>(nullptr);
        Ref entities = Ref::steal(new_seen_list(seen));
        if (!entities) return static_cast<PyObject*>(nullptr);
        // PyTuple_Pack takes its own references, and the Refs release theirs when the lambda
        // returns.
        return PyTuple_Pack(2, ants.get(), entities.get());
    });
}

// Builds the turn message into a std::string and returns it as bytes. hive[player] is in range
// because the player was already validated against the player count.
PyObject* match_view_message(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState& match, const LastTurn& last, std::uint64_t player) {
        std::string line;
        append_turn_message(match.game.map, last.ants.live(player), visible(match, last, player),
                            TurnFacts{last.turn, last.scores, last.hive[player]}, line);
        return PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
    });
}

// The same cell list that `view` puts first in its tuple.
PyObject* match_ants(PyObject* self, PyObject* arg) {
    return for_player(self, arg, [](MatchState& match, const LastTurn& last, std::uint64_t player) {
        return new_cell_list(match.game.map, last.ants.live(player));
    });
}

// A single template serves `players`, `height` and `width` through a Map member pointer. These are
// not gated on `start`.
template <std::uint64_t (tarvik::Map::*Size)() const noexcept>
PyObject* map_size(PyObject* self, PyObject*) {
    return with_match<BorrowKind::Shared>(self, [](MatchState& match) { return new_int((match.game.map.*Size)()); });
}

// ---- attributes of the last turn ---------------------------------------

PyObject* read_turn(const LastTurn& s) { return new_int(s.turn); }
// Per-player values from the last read, not from the live game.
PyObject* read_scores(const LastTurn& s) { return new_int_list(s.scores); }
PyObject* read_hive(const LastTurn& s) { return new_int_list(s.hive); }
// True exactly when a finished reason was recorded.
PyObject* read_finished(const LastTurn& s) { return PyBool_FromLong(s.finished_reason.has_value()); }

// Returns None while the game runs, otherwise the reason's name as a str.
PyObject* read_finished_reason(const LastTurn& s) {
    if (!s.finished_reason) Py_RETURN_NONE;
    const std::string_view name = tarvik::finished_reason_name(*s.finished_reason);
    return PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyObject* read_winner(const LastTurn& s) {
    if (!s.winner) Py_RETURN_NONE;
    return new_int(*s.winner);
}

// Counts live ants per player index, from 0 up to the length of `scores`. For two players holding
// 3 and 5 live ants this gives [3, 5].
PyObject* read_live_ants(const LastTurn& s) {
    std::vector<std::uint64_t> counts(s.scores.size());
    for (std::uint64_t p = 0; p < counts.size(); ++p) counts[p] = s.ants.live(p).size();
    return new_int_list(counts);
}

// Every attribute goes through state_getter, so each one raises EngineError before the first
// `start`.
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

// `view`, `view_message` and `ants` take the player as their single argument (METH_O).
PyMethodDef match_methods[] = {
    {"start", match_start, METH_NOARGS, "start($self, /)\n--\n\nStarts (or restarts) the game."},
    {"update", match_update, METH_O,
     "update($self, orders, /)\n--\n\nPlays one turn with the merged orders, a list of "
     "(player, row, col, letter) tuples as tarvik.orders.merge_orders makes them."},
    {"draw", match_draw, METH_NOARGS, "draw($self, /)\n--\n\nDraws the board to the console."},
    {"view", match_view, METH_O,
     "view($self, player, /)\n--\n\nThe player's view of the last turn: (ants, seen) as "
     "tarvik.player_views.player_view builds them."},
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

// The constructor's doc text, assembled at compile time from its parts and the game parameter
// names.
constexpr auto kMatchDocParts = tarvik::py::constructor_doc<kGameParameters.size()>(
    "MatchGame(", std::array<std::string_view, 1>{"map_text"}, std::array<std::string_view, 1>{"replay_filename=None"},
    ")\n--\n\nOne engine game with the views of a match runner.");
constexpr auto kMatchDoc = tarvik::py::joined_text<kMatchDocParts>();

PyType_Slot match_slots[] = {
    {Py_tp_doc, const_cast<char*>(kMatchDoc.data())},
    {Py_tp_new, reinterpret_cast<void*>(match_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(match_dealloc)},
    {Py_tp_methods, match_methods},
    {Py_tp_getset, match_getset},
    {0, nullptr},
};

// The flags omit Py_TPFLAGS_HAVE_GC, which matches an object holding no Python references. The
// type is also immutable.
PyType_Spec match_spec = {"tarvik._native.MatchGame", sizeof(MatchGameObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, match_slots};

}  // namespace

// Returns a new reference to the type, or nullptr with an error set.
PyObject* build_match_game_class() { return PyType_FromSpec(&match_spec); }

}  // namespace tarvik::native
