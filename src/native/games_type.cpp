// Games: many games of one map owned in C++, stepped from action arrays,
// their observations and masks written through the buffer protocol with the
// interpreter lock released. tarvik.rl checks arguments first; this layer
// still checks every shape, type and value, so that no call can crash the
// interpreter or be silently ignored.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/parameters.hpp"
#include "native/async_step.hpp"
#include "native/board_output.hpp"
#include "native/boundary.hpp"
#include "native/buffers.hpp"
#include "native/games.hpp"
#include "native/module_parts.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"
#include "native/player_view.hpp"
#include "native/python_values.hpp"
#include "native/step_arrays.hpp"
#include "native/step_results.hpp"
#include "native/turn_stats.hpp"
#include "pyglue/borrow.hpp"
#include "pyglue/game_config.hpp"
#include "pyglue/numbers.hpp"
#include "pyglue/released_lock.hpp"

namespace tarvik::native {

namespace {

// Optional outputs arrive as None; they become null, which Outputs::acquire and the GameBatch
// writers read as "write nothing here".
PyObject* none_to_null(PyObject* value) { return value == Py_None ? nullptr : value; }

// Layout of one Games instance: the Python header, then the borrow that makes calls exclusive, the
// batch, and the step in flight. games_new fills every field before the object is returned, so
// every later method can rely on batch being set.
struct GamesObject {
    PyObject_HEAD
    // A call holds it exclusively: a second thread's call on the same games
    // fails at once instead of racing the first.
    tarvik::py::BorrowState borrow;
    // games_dealloc deletes it, and only after any pending step has been dropped.
    GameBatch* batch;  // owned
    AsyncStep* pending;  // owned: the step in flight, if any
};

// The cast holds only because every method in the tables below is registered on this type, so self
// is always a GamesObject.
GamesObject* games_of(PyObject* self) { return reinterpret_cast<GamesObject*>(self); }

// Never null for a live object: games_new stores the batch before it hands the object out.
GameBatch& batch_of(PyObject* self) { return *games_of(self)->batch; }

// Accepts 0 through count-1. With 8 games, index 8 or -1 raises IndexError ("there are 8 games").
// On failure the Python error is already set, and the caller returns nullptr.
bool check_index(const GameBatch& batch, Py_ssize_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= batch.count()) {
        PyErr_Format(PyExc_IndexError, "game index %zd out of range: there are %zu games", index, batch.count());
        return false;
    }
    return true;
}

// A slot's game exists only from its first reset. Calls that read every game fail as a whole on
// the first slot that has never been reset, and they name that slot.
bool check_all_started(const GameBatch& batch) {
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return false;
        }
    }
    return true;
}

// ---- Games -----------------------------------------------------------------

// map_text, count, the game parameters but the seed (each game takes its
// own at reset), threads.
constexpr auto kGamesNames = tarvik::py::with_game_parameters<kGameParameters.size() - 1>(
    std::array<const char*, 2>{"map_text", "count"}, std::array<const char*, 1>{"threads"});
// Signature used to bind positional and keyword arguments by name, so each value is found by its
// position in kGamesNames.
constexpr tarvik::py::Signature kGamesNew = tarvik::py::signature_of("Games()", kGamesNames, kGamesNames.size() - 1);

// Binds and converts every argument and checks count and threads. Only then does it build the
// GameBatch, which parses the map, and allocate the Python object. Every failure returns nullptr
// with a Python error set.
PyObject* games_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        using tarvik::py::convert_arg;
        tarvik::py::BoundArgs bound;
        if (!tarvik::py::bind(kGamesNew, args, kwargs, bound)) return nullptr;
        std::string map_text;
        std::uint64_t count = 0;
        std::uint64_t threads = 1;
        GameConfig config;
        const std::size_t last = kGamesNames.size() - 1;
        // Positions in bound: 0 map_text, 1 count, then the game parameters from 2 (every one but
        // the seed), then threads last. With k parameters that makes k+2 names, so threads sits at
        // index k+1. If threads is absent, bound[last] is null and it stays 1.
        if (!convert_arg(kGamesNew, bound, 0, tarvik::py::convert_text, map_text) ||
            !convert_arg(kGamesNew, bound, 1, tarvik::py::convert_u64, count) ||
            !tarvik::py::convert_game_parameters(kGamesNew, bound, 2, kGameParameters.size() - 1, config) ||
            (bound[last] != nullptr && !convert_arg(kGamesNew, bound, last, tarvik::py::convert_u64, threads))) {
            return nullptr;
        }
        // A count of 0 raises ValueError before any games are built.
        if (count < 1) {
            PyErr_Format(PyExc_ValueError, "count must be at least 1, not %llu", static_cast<unsigned long long>(count));
            return nullptr;
        }
        // Thread counts outside 1 to 256 (for example 0 or 257) raise ValueError here, before the
        // batch and its pool exist.
        if (threads < 1 || threads > 256) {
            PyErr_Format(PyExc_ValueError, "threads must be from 1 to 256, not %llu",
                         static_cast<unsigned long long>(threads));
            return nullptr;
        }
        // The games first: a map that does not parse creates no object.
        auto batch = std::make_unique<GameBatch>(std::move(map_text), config, static_cast<std::size_t>(count),
                                                 static_cast<std::size_t>(threads));
        // If allocation fails, batch is still held by the unique_ptr, so the games are freed on
        // the way out.
        auto* self = reinterpret_cast<GamesObject*>(type->tp_alloc(type, 0));
        if (self == nullptr) return nullptr;
        // Each field is given its starting state explicitly. The batch pointer leaves the
        // unique_ptr only once the object exists to own it.
        self->borrow = tarvik::py::BorrowState{};
        self->batch = batch.release();
        self->pending = nullptr;
        return reinterpret_cast<PyObject*>(self);
    });
}

// The pending step is dropped first because it works on the batch. Deleting the batch before it
// would leave that step running on freed memory. The type reference is released last: an instance
// of a heap type made by PyType_FromSpec holds one.
void games_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    drop_async_step(*games_of(self)->batch, games_of(self)->pending);
    delete reinterpret_cast<GamesObject*>(self)->batch;
    type->tp_free(self);
    Py_DECREF(type);
}

// Index and seed are checked before the borrow is taken. If another call holds the borrow, this
// one fails at once. The reset runs with the interpreter lock released and writes no observations;
// observe or step must follow to fill any arrays.
PyObject* games_reset(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"index", "seed", nullptr};
        Py_ssize_t index = 0;
        PyObject* seed_object = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nO:reset", const_cast<char**>(names), &index,
                                         &seed_object)) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        std::uint64_t seed = 0;
        if (!check_index(batch, index) || !tarvik::py::convert_named(seed_object, "seed", tarvik::py::convert_u64, seed)) return nullptr;
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        tarvik::py::run_released([&] { batch.reset(static_cast<std::size_t>(index), seed, nullptr); });
        Py_RETURN_NONE;
    });
}

// Seeds must be a one-dimensional uint64 ('Q') array with exactly one seed per game. Observations
// and masks are optional, and None skips them.
PyObject* games_reset_all(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"seeds", "observations", "masks", nullptr};
        PyObject* seeds_object = nullptr;
        PyObject* obs = Py_None;
        PyObject* masks = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:reset_all", const_cast<char**>(names), &seeds_object,
                                         &obs, &masks)) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        Buffer seeds;
        Outputs out;
        if (!seeds.acquire(seeds_object, "seeds", false) ||
            !seeds.check_shape("seeds", {static_cast<Py_ssize_t>(batch.count())}) ||
            !seeds.check_type("seeds", 'Q') || !out.acquire(batch, none_to_null(obs), none_to_null(masks))) {
            return nullptr;
        }
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        const auto* seed = static_cast<const std::uint64_t*>(seeds.data());
        tarvik::py::run_released([&] {
            // One pool task per game. Task i touches only slot i and the rows of game i in the
            // outputs. reset writes the observations, then observe with null observations writes
            // only the masks.
            batch.pool().run(batch.count(), [&](std::size_t i) {
                batch.reset(i, seed[i], out.observations_of(batch, i));
                batch.observe(i, nullptr, out.masks_of(batch, i));
            });
        });
        Py_RETURN_NONE;
    });
}

// The actions of a step: one array (count, players, cells), or for a single
// game one array (cells,) or None per player.
PyObject* games_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Checks run in a fixed order: actions, optional seeds, outputs, then that every game has been
    // reset. Without seeds, any finished game is an error. Action values are checked only after
    // the lock is released, and before any game moves.
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"actions", "observations", "masks", "seeds", nullptr};
        PyObject* actions_object = nullptr;
        PyObject* obs = Py_None;
        PyObject* masks = Py_None;
        PyObject* seeds_object = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOO:step", const_cast<char**>(names), &actions_object,
                                         &obs, &masks, &seeds_object)) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        const std::size_t players = static_cast<std::size_t>(batch.players());
        StepActions actions;
        Buffer seeds;
        Outputs out;
        if (!actions.acquire(batch, actions_object)) return nullptr;
        if (seeds_object != Py_None &&
            (!seeds.acquire(seeds_object, "seeds", false) ||
             !seeds.check_shape("seeds", {static_cast<Py_ssize_t>(batch.count())}) ||
             !seeds.check_type("seeds", 'Q'))) {
            return nullptr;
        }
        if (!out.acquire(batch, none_to_null(obs), none_to_null(masks)) || !check_all_started(batch)) {
            return nullptr;
        }
        // With seeds, a finished game is not an error: below, it is reset with its seed instead of
        // being stepped.
        if (!seeds.held()) {
            for (std::size_t i = 0; i < batch.count(); ++i) {
                if (batch.finished(i)) {
                    PyErr_Format(PyExc_RuntimeError, "game %zu has ended: reset it before stepping again", i);
                    return nullptr;
                }
            }
        }
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        // These values are filled inside the released section and read after it. `where` counts
        // game*players + player, `cell` is the flat cell index, and `value` holds the rejected
        // value as text.
        bool valid = true;
        std::size_t where = 0;
        std::size_t cell = 0;
        std::string value;
        tarvik::py::run_released([&] {
            // Every action is validated before any game is stepped. One bad value therefore leaves
            // all games exactly as they were.
            valid = actions.all_valid(batch, where, cell, value);
            if (!valid) return;
            const auto* seed = seeds.held() ? static_cast<const std::uint64_t*>(seeds.data()) : nullptr;
            batch.pool().run(batch.count(), [&](std::size_t i) {
                // Only finished games are reset when seeds are given. Every other game is stepped
                // from its own actions, and the masks are written in both cases.
                if (seed != nullptr && batch.finished(i)) {
                    batch.reset(i, seed[i], out.observations_of(batch, i));
                } else {
                    // The action arrays are laid out game by game, players entries per game, so
                    // game i's arrays start at i*players.
                    batch.step(i, actions.arrays.data() + i * players, out.observations_of(batch, i));
                }
                batch.observe(i, nullptr, out.masks_of(batch, i));
            });
        });
        // Rebuilds the position of the bad action. With 4 players, where = 9 gives game 2, player
        // 1. With 10 columns, cell 37 gives row 3, col 7.
        if (!valid) {
            const char* shown = value.c_str();
            const std::size_t game = where / players;
            const std::size_t player = where % players;
            const unsigned long long row = cell / batch.cols();
            const unsigned long long col = cell % batch.cols();
            // A single game given as one array (or None) per player is reported by player and
            // cell. The full (count, players, cells) array is reported by its three indices.
            if (actions.per_player) {
                PyErr_Format(PyExc_ValueError,
                             "the action of player_%zu at index %zu (row %llu, col %llu) is %s, not an action: "
                             "actions are 0 (stay), 1 (N), 2 (E), 3 (S), 4 (W)",
                             player, cell, row, col, shown);
            } else {
                PyErr_Format(PyExc_ValueError,
                             "actions[%zu, %zu, %zu] = %s is not an action: actions are 0 (stay), 1 (N), 2 (E), "
                             "3 (S), 4 (W)",
                             game, player, cell, shown);
            }
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// Writes the observations and masks of every game as it stands, without advancing any of them.
// Both outputs are optional.
PyObject* games_observe(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"observations", "masks", nullptr};
        PyObject* obs = Py_None;
        PyObject* masks = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:observe", const_cast<char**>(names), &obs, &masks)) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        Outputs out;
        if (!out.acquire(batch, none_to_null(obs), none_to_null(masks)) || !check_all_started(batch)) {
            return nullptr;
        }
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        tarvik::py::run_released([&] {
            batch.pool().run(batch.count(), [&](std::size_t i) {
                batch.observe(i, out.observations_of(batch, i), out.masks_of(batch, i));
            });
        });
        Py_RETURN_NONE;
    });
}

// Four caller arrays of int64 ('q'). Scores, live_ants and hive are (count, players) and outcome
// is (count, 4). They are filled with the interpreter lock held, under the borrow.
PyObject* games_status(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"scores", "live_ants", "hive", "outcome", nullptr};
        PyObject* objects[4] = {};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:status", const_cast<char**>(names), &objects[0],
                                         &objects[1], &objects[2], &objects[3])) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        const Py_ssize_t n = static_cast<Py_ssize_t>(batch.count());
        const Py_ssize_t players = as_ssize(batch.players());
        Buffer buffers[4];
        for (int k = 0; k < 4; ++k) {
            // Only outcome has a fixed width of 4: turn, finished, reason, winner.
            const Py_ssize_t width = k == 3 ? 4 : players;
            if (!buffers[k].acquire(objects[k], names[k], true) || !buffers[k].check_shape(names[k], {n, width}) ||
                !buffers[k].check_type(names[k], 'q')) {
                return nullptr;
            }
        }
        if (!check_all_started(batch)) return nullptr;
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        auto* scores = static_cast<std::int64_t*>(buffers[0].data());
        auto* live = static_cast<std::int64_t*>(buffers[1].data());
        auto* hive = static_cast<std::int64_t*>(buffers[2].data());
        auto* outcome = static_cast<std::int64_t*>(buffers[3].data());
        for (std::size_t i = 0; i < batch.count(); ++i) {
            const Game& game = batch.game(i);
            const TurnView& turn = batch.turn(i);
            for (std::uint64_t p = 0; p < batch.players(); ++p) {
                // Row-major (count, players) position: with 3 players, game 2 player 1 is element
                // 7.
                const std::size_t at = i * batch.players() + p;
                // Scores and hives are below 2**63 in any game that fits in memory.
                scores[at] = static_cast<std::int64_t>(game.scores[p]);
                hive[at] = static_cast<std::int64_t>(game.hive[p]);
                live[at] = static_cast<std::int64_t>(turn.live(p).size());
            }
            // Outcome row of game i: its turn, 1 when finished, then the reason and the winner as
            // integers, or -1 when the game holds none.
            std::int64_t* o = outcome + i * 4;
            o[0] = static_cast<std::int64_t>(game.turn);
            o[1] = game.finished() ? 1 : 0;
            o[2] = game.finished_reason ? static_cast<std::int64_t>(*game.finished_reason) : -1;
            o[3] = game.winner ? static_cast<std::int64_t>(*game.winner) : -1;
        }
        Py_RETURN_NONE;
    });
}

// What tarvik.player_views.player_view gives for this player: the live ants' cells,
// and what they see (player_view.hpp).
PyObject* games_player_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Game index and player are checked before the borrow is taken. Whether the game has started
    // is checked under the borrow, so no other call on these games can run between that check and
    // the reads.
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"index", "player", nullptr};
        Py_ssize_t index = 0;
        Py_ssize_t player = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nn:player_view", const_cast<char**>(names), &index,
                                         &player)) {
            return nullptr;
        }
        GameBatch& batch = batch_of(self);
        if (!check_index(batch, index)) return nullptr;
        // Player must be from 0 to players-1. With 4 players, player 4 raises IndexError.
        if (player < 0 || static_cast<std::uint64_t>(player) >= batch.players()) {
            PyErr_Format(PyExc_IndexError, "player %zd out of range: the map has %llu players", player,
                         static_cast<unsigned long long>(batch.players()));
            return nullptr;
        }
        tarvik::py::ExclusiveBorrow busy(games_of(self)->borrow);
        if (!busy) return nullptr;
        const std::size_t i = static_cast<std::size_t>(index);
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return nullptr;
        }
        const Game& game = batch.game(i);
        const std::uint64_t p = static_cast<std::uint64_t>(player);
        ViewScratch scratch;
        // What player p sees this turn, from the turn's ants and the map, within the field-of-view
        // shape built from fov_radius2.
        const std::vector<EntityView> seen = visible_entities(
            game.map, batch.turn(i), RadiusShape(game.config.fov_radius2, game.map.rows()), p, scratch);
        // Each list is held by a Ref. If a later step fails, the lists already built are released.
        // Py_BuildValue's "O" takes its own references, so the Refs drop theirs on return.
        Ref ants = Ref::steal(new_cell_list(game.map, batch.turn(i).live(p)));
        if (!ants) return nullptr;
        Ref seen_list = Ref::steal(new_seen_list(seen));
        if (!seen_list) return nullptr;
        Ref scores = Ref::steal(tarvik::py::new_int_list(game.scores));
        if (!scores) return nullptr;
        // Returns (turn, live ant cells, seen entities, every player's score, p's hive).
        return Py_BuildValue("(KOOOK)", static_cast<unsigned long long>(game.turn), ants.get(), seen_list.get(),
                             scores.get(), static_cast<unsigned long long>(game.hive[p]));
    });
}

// Read-only properties. They read the batch without taking the borrow.
PyObject* games_get_count(PyObject* self, void*) { return PyLong_FromSize_t(batch_of(self).count()); }
PyObject* games_get_players(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).players()); }
PyObject* games_get_rows(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).rows()); }
PyObject* games_get_cols(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).cols()); }
PyObject* games_get_threads(PyObject* self, void*) { return PyLong_FromSize_t(batch_of(self).pool().threads()); }

// Hands the borrow and the pending slot to start_async_step. By the docstring, it checks and
// copies the actions and returns before the step is played.
PyObject* games_step_async(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return start_async_step(batch_of(self), games_of(self)->borrow, games_of(self)->pending,
                                                 args, kwargs); });
}

// Joins the step that step_async started and raises its failure. It takes no borrow of its own
// here.
PyObject* games_step_wait(PyObject* self, PyObject*) {
    return guarded([&] { return finish_async_step(batch_of(self), games_of(self)->pending); });
}

// The packed form of observe. Like the wrappers below, it passes the borrow so the helper holds it
// for its own work.
PyObject* games_observe_packed(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return observe_packed(batch_of(self), games_of(self)->borrow, args, kwargs); });
}

// Writes the rewards and end flags of every game after its last step or reset, for the chosen
// reward kind.
PyObject* games_results(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return write_results(batch_of(self), games_of(self)->borrow, args, kwargs); });
}

PyObject* games_results_of(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return results_of(batch_of(self), games_of(self)->borrow, args, kwargs); });
}

// Writes one game's whole board into a (rows, cols) int64 array.
PyObject* games_board(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return write_board(batch_of(self), games_of(self)->borrow, args, kwargs); });
}

PyObject* games_picture(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&] { return board_picture(batch_of(self), games_of(self)->borrow, args, kwargs); });
}

// METH_O: out is the single argument, an int64 (count, players, 6) array per the docstring.
PyObject* games_turn_stats(PyObject* self, PyObject* out) {
    return guarded([&] { return write_turn_stats(batch_of(self), games_of(self)->borrow, out); });
}

// Turns on or off the promise that output arrays still hold what the batch last wrote. When on,
// later writes change only what changed.
PyObject* games_keep_outputs(PyObject* self, PyObject* flag) {
    return guarded([&] { return keep_outputs(batch_of(self), games_of(self)->borrow, flag); });
}

// No entry has a setter, so every property is read-only. The all-null entry ends the table.
PyGetSetDef games_getset[] = {
    {"count", games_get_count, nullptr, "Number of games.", nullptr},
    {"players", games_get_players, nullptr, "Players of the map.", nullptr},
    {"rows", games_get_rows, nullptr, "Rows of the map.", nullptr},
    {"cols", games_get_cols, nullptr, "Columns of the map.", nullptr},
    {"threads", games_get_threads, nullptr, "Threads that step the games.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each docstring starts with the "name($self, ...)\n--\n\n" form, from which CPython takes the
// method's text signature. The all-null entry ends the table.
PyMethodDef games_methods[] = {
    {"reset", as_method(games_reset), METH_VARARGS | METH_KEYWORDS,
     "reset($self, index, seed)\n--\n\nStarts a new game in slot `index`, played with `seed`."},
    {"reset_all", as_method(games_reset_all), METH_VARARGS | METH_KEYWORDS,
     "reset_all($self, seeds, observations=None, masks=None)\n--\n\n"
     "Starts a new game in every slot (seeds: uint64 (count,)) and observes them."},
    {"step", as_method(games_step), METH_VARARGS | METH_KEYWORDS,
     "step($self, actions, observations=None, masks=None, seeds=None)\n--\n\n"
     "Plays one turn of every game (actions: integers (count, players, rows*cols)); with `seeds`, a game "
     "that had ended is reset with its seed instead. Then observes every game."},
    {"observe", as_method(games_observe), METH_VARARGS | METH_KEYWORDS,
     "observe($self, observations=None, masks=None)\n--\n\n"
     "Writes observations (uint8 (count, players, planes, rows, cols)) and masks (int8 (count, players, "
     "rows*cols, 5))."},
    {"status", as_method(games_status), METH_VARARGS | METH_KEYWORDS,
     "status($self, scores, live_ants, hive, outcome)\n--\n\n"
     "Writes int64 (count, players) scores, live ants and hives, and (count, 4) outcome: turn, finished, "
     "finished reason (-1 none), winner (-1 none)."},
    {"results", as_method(games_results), METH_VARARGS | METH_KEYWORDS,
     "results($self, reward, rewards, terminated, truncated, alive)\n--\n\n"
     "Writes every player's reward (float32 (count, players); reward 'score' or 'win') and end of its last "
     "step or reset (bool (count, players): terminated, truncated, still in the game after it). Returns the "
     "number of games that have ended."},
    {"results_of", as_method(games_results_of), METH_VARARGS | METH_KEYWORDS,
     "results_of($self, index, reward)\n--\n\n"
     "(turn, finished, reason, winner, scores, live_ants, hive, rewards, terminated, truncated, in_game) of "
     "game `index` after its last step or reset: reason and winner -1 when none, one list per player of "
     "the rest."},
    {"step_async", as_method(games_step_async), METH_VARARGS | METH_KEYWORDS,
     "step_async($self, actions, observations=None, masks=None, seeds=None, packed=False)\n--\n\n"
     "Checks and copies the actions, then plays the step as `step` does on the pool's threads and returns at "
     "once; step_wait() joins in and waits for it (with one thread, step_wait() plays it). With `packed`, observations are uint8 (count, players, planes, rows, "
     "(cols + 7) // 8), packed as numpy.packbits(axis=-1) packs them."},
    {"keep_outputs", as_method(games_keep_outputs), METH_O,
     "keep_outputs($self, flag, /)\n--\n\n"
     "With True, the caller promises that the output arrays it passes hold what these games last wrote into "
     "them (or are new): a write then changes only what changed since."},
    {"step_wait", as_method(games_step_wait), METH_NOARGS,
     "step_wait($self)\n--\n\nWaits for the step that step_async started; raises its failure."},
    {"observe_packed", as_method(games_observe_packed), METH_VARARGS | METH_KEYWORDS,
     "observe_packed($self, observations)\n--\n\n"
     "Writes the observations of every game in packed form (see step_async)."},
    {"board", as_method(games_board), METH_VARARGS | METH_KEYWORDS,
     "board($self, index, out)\n--\n\n"
     "Writes game `index`'s whole board into int64 (rows, cols), each cell packed as the viewer packs it."},
    {"picture", as_method(games_picture), METH_VARARGS | METH_KEYWORDS,
     "picture($self, index, colour)\n--\n\n"
     "The console picture of game `index`, with the console's colours when `colour` is true."},
    {"turn_stats", as_method(games_turn_stats), METH_O,
     "turn_stats($self, out, /)\n--\n\n"
     "Writes int64 (count, players, 6): per player food harvested, ants spawned, ants killed, hills razed, "
     "ants lost in combat, hills lost, in each game's last turn (0 after a reset)."},
    {"player_view", as_method(games_player_view), METH_VARARGS | METH_KEYWORDS,
     "player_view($self, index, player)\n--\n\n"
     "(turn, ants, seen, scores, hive) of one player, as tarvik.player_views.player_view builds them."},
    {nullptr, nullptr, 0, nullptr},
};

// Every game parameter but the seed: each game of the batch is seeded by reset().
constexpr auto kGamesDocParts = tarvik::py::constructor_doc<kGameParameters.size() - 1>(
    "Games(", std::array<std::string_view, 2>{"map_text", "count"}, std::array<std::string_view, 1>{"threads=1"},
    ")\n--\n\nGames of one map owned in C++, stepped from action arrays.");
// Built from constant parts into one string with static storage, so the tp_doc pointer stays valid
// for the life of the type.
constexpr auto kGamesDoc = tarvik::py::joined_text<kGamesDocParts>();

// The type has no tp_init: games_new does all construction, and nothing can rebuild an existing
// object.
PyType_Slot games_slots[] = {
    {Py_tp_doc, const_cast<char*>(kGamesDoc.data())},
    {Py_tp_new, reinterpret_cast<void*>(games_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(games_dealloc)},
    {Py_tp_methods, games_methods},
    {Py_tp_getset, games_getset},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed. IMMUTABLETYPE stops Python code from
// setting attributes on the type.
PyType_Spec games_spec = {"tarvik._native.Games", sizeof(GamesObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, games_slots};

}  // namespace

// Returns a new heap type, or null with a Python error set if PyType_FromSpec fails.
PyObject* build_games_class() { return PyType_FromSpec(&games_spec); }

}  // namespace tarvik::native
