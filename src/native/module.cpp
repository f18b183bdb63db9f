// tarvik._native: games owned in C++, arrays filled through the buffer
// protocol, the interpreter lock released while games are stepped.
//
// Private to the tarvik package: tarvik.rl is its one user and checks
// arguments first; this layer still checks every shape, type and value, so
// that no call can crash the interpreter or be silently ignored.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/error.hpp"
#include "native/buffers.hpp"
#include "native/games.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"

namespace tarvik::native {

namespace {

constexpr const char* kPlaneNames[kPlaneCount] = {
    "own_ants", "enemy_ants", "dead_ants", "food", "visible",
    "water", "own_hills", "enemy_hills", "razed_hills", "explored",
};

// Raised from C++ code that holds no interpreter state; converted at the door.
struct CallError {
    PyObject* type;
    std::string message;
};

void set_text_error(PyObject* type, const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

// Every entry point runs inside this: no C++ exception reaches the interpreter.
template <class F>
PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (const CallError& e) {
        set_text_error(e.type, e.message);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const EngineError& e) {
        set_text_error(PyExc_RuntimeError, e.message());
    } catch (const std::exception& e) {
        set_text_error(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unexpected failure in tarvik._native");
    }
    return nullptr;
}

// Runs `body` with the interpreter lock released; its exception is rethrown
// once the lock is held again.
template <class F>
void without_gil(F&& body) {
    std::exception_ptr failure;
    Py_BEGIN_ALLOW_THREADS
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (failure) std::rethrow_exception(failure);
}

bool to_u64(PyObject* value, const char* name, std::uint64_t& out) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(value)->tp_name);
        return false;
    }
    out = PyLong_AsUnsignedLongLong(value);
    if (out == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be an integer from 0 to 2**64 - 1", name);
        return false;
    }
    return true;
}

PyObject* none_to_null(PyObject* value) { return value == Py_None ? nullptr : value; }

struct GamesObject {
    PyObject_HEAD
    GameBatch* batch;  // owned
    bool busy;         // a call is running with the lock released
};

// Marks the object busy for one call; a second thread's call fails cleanly
// instead of racing the first.
class BusyGuard {
public:
    explicit BusyGuard(GamesObject* self) : self_(self) {
        if (self->busy) {
            PyErr_SetString(PyExc_RuntimeError, "these games are in use by another thread");
            return;
        }
        self->busy = true;
        taken_ = true;
    }
    ~BusyGuard() {
        if (taken_) self_->busy = false;
    }
    explicit operator bool() const noexcept { return taken_; }

private:
    GamesObject* self_;
    bool taken_ = false;
};

GameBatch& batch_of(PyObject* self) { return *reinterpret_cast<GamesObject*>(self)->batch; }

Py_ssize_t as_ssize(std::uint64_t value) { return static_cast<Py_ssize_t>(value); }

bool check_index(const GameBatch& batch, Py_ssize_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= batch.count()) {
        PyErr_Format(PyExc_IndexError, "game index %zd out of range: there are %zu games", index, batch.count());
        return false;
    }
    return true;
}

bool check_all_started(const GameBatch& batch) {
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return false;
        }
    }
    return true;
}

// The optional observation and mask outputs of every game.
struct Outputs {
    Buffer observations;
    Buffer masks;

    bool acquire(const GameBatch& b, PyObject* obs, PyObject* masks_object) {
        const Py_ssize_t n = static_cast<Py_ssize_t>(b.count());
        if (obs != nullptr) {
            if (!observations.acquire(obs, "observations", true) ||
                !observations.check_shape("observations", {n, as_ssize(b.players()), as_ssize(kPlaneCount),
                                                           as_ssize(b.rows()), as_ssize(b.cols())}) ||
                !observations.check_type("observations", 'B')) {
                return false;
            }
        }
        if (masks_object != nullptr) {
            if (!masks.acquire(masks_object, "masks", true) ||
                !masks.check_shape("masks", {n, as_ssize(b.players()), as_ssize(b.cells()), 5}) ||
                !masks.check_type("masks", 'b')) {
                return false;
            }
        }
        return true;
    }

    std::uint8_t* observations_of(const GameBatch& b, std::size_t i) const {
        if (!observations.held()) return nullptr;
        return static_cast<std::uint8_t*>(observations.data()) + i * b.players() * kPlaneCount * b.cells();
    }
    std::int8_t* masks_of(const GameBatch& b, std::size_t i) const {
        if (!masks.held()) return nullptr;
        return static_cast<std::int8_t*>(masks.data()) + i * b.players() * b.cells() * 5;
    }
};

// ---- Games -----------------------------------------------------------------

PyObject* games_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"map_text", "count", "fov_radius2", "attack_radius2", "food_radius2",
                                      "food_rate", "max_turns", "max_colony_size", "threads", nullptr};
        PyObject* text = nullptr;
        Py_ssize_t count = 0;
        PyObject* values[6] = {};
        Py_ssize_t threads = 1;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UnOOOOOO|n:Games", const_cast<char**>(names), &text,
                                         &count, &values[0], &values[1], &values[2], &values[3], &values[4],
                                         &values[5], &threads)) {
            return nullptr;
        }
        if (count < 1) {
            PyErr_Format(PyExc_ValueError, "count must be at least 1, not %zd", count);
            return nullptr;
        }
        if (threads < 1 || threads > 256) {
            PyErr_Format(PyExc_ValueError, "threads must be from 1 to 256, not %zd", threads);
            return nullptr;
        }
        GameConfig p;
        std::uint64_t* fields[6] = {&p.fov_radius2, &p.attack_radius2, &p.food_radius2,
                                    &p.food_rate,   &p.max_turns,      &p.max_colony_size};
        for (int k = 0; k < 6; ++k) {
            if (!to_u64(values[k], names[k + 2], *fields[k])) return nullptr;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
        if (utf8 == nullptr) return nullptr;
        std::string map_text(utf8, static_cast<std::size_t>(size));
        GameBatch* batch = nullptr;
        try {
            batch = new GameBatch(std::move(map_text), p, static_cast<std::size_t>(count),
                                  static_cast<std::size_t>(threads));
        } catch (const EngineError& e) {
            throw CallError{PyExc_ValueError, "the map does not load: " + e.message()};
        }
        auto* self = reinterpret_cast<GamesObject*>(type->tp_alloc(type, 0));
        if (self == nullptr) {
            delete batch;
            return nullptr;
        }
        self->batch = batch;
        self->busy = false;
        return reinterpret_cast<PyObject*>(self);
    });
}

void games_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<GamesObject*>(self)->batch;
    type->tp_free(self);
    Py_DECREF(type);
}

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
        if (!check_index(batch, index) || !to_u64(seed_object, "seed", seed)) return nullptr;
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        without_gil([&] { batch.reset(static_cast<std::size_t>(index), seed, nullptr); });
        Py_RETURN_NONE;
    });
}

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
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        const auto* seed = static_cast<const std::uint64_t*>(seeds.data());
        without_gil([&] {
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
struct StepActions {
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<ActionArray> arrays;  // count x players
    bool per_player = false;

    bool acquire(const GameBatch& batch, PyObject* object) {
        const Py_ssize_t players = as_ssize(batch.players());
        const Py_ssize_t cells = as_ssize(batch.cells());
        if (PyList_Check(object) || PyTuple_Check(object)) {
            per_player = true;
            if (batch.count() != 1) {
                PyErr_SetString(PyExc_ValueError, "actions per player are for a single game: give one array "
                                                  "(count, players, cells) for several");
                return false;
            }
            if (PySequence_Fast_GET_SIZE(object) != players) {
                PyErr_Format(PyExc_ValueError, "actions must hold one entry per player (%zd), not %zd", players,
                             PySequence_Fast_GET_SIZE(object));
                return false;
            }
            for (Py_ssize_t p = 0; p < players; ++p) {
                PyObject* item = PySequence_Fast_GET_ITEM(object, p);
                if (item == Py_None) {
                    arrays.emplace_back();
                    continue;
                }
                const std::string name = "the actions of player " + std::to_string(p);
                buffers.push_back(std::make_unique<Buffer>());
                Buffer& buffer = *buffers.back();
                if (!buffer.acquire(item, name.c_str(), false) || !buffer.check_shape(name.c_str(), {cells})) {
                    return false;
                }
                const std::optional<ActionArray::Type> type = buffer.integer_type(name.c_str());
                if (!type) return false;
                arrays.emplace_back(buffer.data(), *type);
            }
            return true;
        }
        buffers.push_back(std::make_unique<Buffer>());
        Buffer& buffer = *buffers.back();
        if (!buffer.acquire(object, "actions", false) ||
            !buffer.check_shape("actions", {static_cast<Py_ssize_t>(batch.count()), players, cells})) {
            return false;
        }
        const std::optional<ActionArray::Type> type = buffer.integer_type("actions");
        if (!type) return false;
        const ActionArray whole(buffer.data(), *type);
        for (std::size_t k = 0; k < batch.count() * batch.players(); ++k) {
            arrays.push_back(whole.from(k * static_cast<std::size_t>(cells)));
        }
        return true;
    }

    // Checks every value (without the interpreter lock), the games' arrays
    // spread over the pool's threads; on a bad one, sets `where` to the first
    // such array and `cell` and `value` to its first bad cell and value.
    bool all_valid(GameBatch& batch, std::size_t& where, std::size_t& cell, std::string& value) const {
        const std::size_t cells = static_cast<std::size_t>(batch.cells());
        const std::size_t per_game = arrays.size() / batch.count();
        std::vector<std::size_t> bad_array(batch.count(), arrays.size());
        std::vector<std::size_t> bad_cell(batch.count(), cells);
        batch.pool().run(batch.count(), [&](std::size_t i) {
            for (std::size_t k = i * per_game; k < (i + 1) * per_game; ++k) {
                if (!arrays[k].present()) continue;
                const std::size_t bad = arrays[k].first_invalid(0, cells);
                if (bad != cells) {
                    bad_array[i] = k;
                    bad_cell[i] = bad;
                    return;
                }
            }
        });
        for (std::size_t i = 0; i < batch.count(); ++i) {
            if (bad_array[i] == arrays.size()) continue;
            where = bad_array[i];
            cell = bad_cell[i];
            value = arrays[where].text(cell);
            return false;
        }
        return true;
    }
};

PyObject* games_step(PyObject* self, PyObject* args, PyObject* kwargs) {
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
        if (!seeds.held()) {
            for (std::size_t i = 0; i < batch.count(); ++i) {
                if (batch.finished(i)) {
                    PyErr_Format(PyExc_RuntimeError, "game %zu has ended: reset it before stepping again", i);
                    return nullptr;
                }
            }
        }
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        bool valid = true;
        std::size_t where = 0;
        std::size_t cell = 0;
        std::string value;
        without_gil([&] {
            valid = actions.all_valid(batch, where, cell, value);
            if (!valid) return;
            const auto* seed = seeds.held() ? static_cast<const std::uint64_t*>(seeds.data()) : nullptr;
            batch.pool().run(batch.count(), [&](std::size_t i) {
                if (seed != nullptr && batch.finished(i)) {
                    batch.reset(i, seed[i], out.observations_of(batch, i));
                } else {
                    batch.step(i, actions.arrays.data() + i * players, out.observations_of(batch, i));
                }
                batch.observe(i, nullptr, out.masks_of(batch, i));
            });
        });
        if (!valid) {
            const char* shown = value.c_str();
            const std::size_t game = where / players;
            const std::size_t player = where % players;
            const unsigned long long row = cell / batch.cols();
            const unsigned long long col = cell % batch.cols();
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
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        without_gil([&] {
            batch.pool().run(batch.count(), [&](std::size_t i) {
                batch.observe(i, out.observations_of(batch, i), out.masks_of(batch, i));
            });
        });
        Py_RETURN_NONE;
    });
}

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
            const Py_ssize_t width = k == 3 ? 4 : players;
            if (!buffers[k].acquire(objects[k], names[k], true) || !buffers[k].check_shape(names[k], {n, width}) ||
                !buffers[k].check_type(names[k], 'q')) {
                return nullptr;
            }
        }
        if (!check_all_started(batch)) return nullptr;
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        auto* scores = static_cast<std::int64_t*>(buffers[0].data());
        auto* live = static_cast<std::int64_t*>(buffers[1].data());
        auto* hive = static_cast<std::int64_t*>(buffers[2].data());
        auto* outcome = static_cast<std::int64_t*>(buffers[3].data());
        for (std::size_t i = 0; i < batch.count(); ++i) {
            const Game& game = batch.game(i);
            const TurnView& turn = batch.turn(i);
            for (std::uint64_t p = 0; p < batch.players(); ++p) {
                const std::size_t at = i * batch.players() + p;
                // Scores and hives are below 2**63 in any game that fits in memory.
                scores[at] = static_cast<std::int64_t>(game.scores[p]);
                hive[at] = static_cast<std::int64_t>(game.hive[p]);
                live[at] = static_cast<std::int64_t>(turn.live(p).size());
            }
            std::int64_t* o = outcome + i * 4;
            o[0] = static_cast<std::int64_t>(game.turn);
            o[1] = game.finished() ? 1 : 0;
            o[2] = game.finished_reason ? static_cast<std::int64_t>(*game.finished_reason) : -1;
            o[3] = game.winner ? static_cast<std::int64_t>(*game.winner) : -1;
        }
        Py_RETURN_NONE;
    });
}

// One seen entity as tarvik.views keeps it: (kind, row, col, player, alive).
PyObject* seen_tuple(const EntityView& e) {
    const std::string_view name = entity_name(e.kind);
    if (e.has_owner()) {
        return Py_BuildValue("(s#KKKO)", name.data(), static_cast<Py_ssize_t>(name.size()),
                             static_cast<unsigned long long>(e.row), static_cast<unsigned long long>(e.col),
                             static_cast<unsigned long long>(e.player), e.alive ? Py_True : Py_False);
    }
    return Py_BuildValue("(s#KKOO)", name.data(), static_cast<Py_ssize_t>(name.size()),
                         static_cast<unsigned long long>(e.row), static_cast<unsigned long long>(e.col), Py_None,
                         Py_None);
}

// The union of the fields of vision of the player's live ants in game i, as
// the engine's snapshot lists them (an ant does not list its own cell's
// occupant), sorted row-major with a hill before the ant on it, each entity
// once. The turn's dead ants, gone from the grid, are seen where they fell.
std::vector<EntityView> seen_by(const GameBatch& batch, std::size_t i, std::uint64_t player) {
    const Map& map = batch.game(i).map;
    const TurnView& turn = batch.turn(i);
    const RadiusShape sight(batch.game(i).config.fov_radius2, map.rows());
    std::vector<EntityView> seen;
    for (const std::uint64_t cell : turn.live(player)) {
        const std::uint64_t row = map.row_of(cell);
        const std::uint64_t col = map.col_of(cell);
        map.for_each_within(map.occupied(), row, col, sight,
                            [&](const SeenEntity& e, std::uint64_t r, std::uint64_t c, std::uint64_t) {
                                seen.push_back(EntityView{r, c, e.kind, e.player, e.alive});
                            });
        const std::uint64_t e = sight.half_height();
        for (const DeadAnt& dead : turn.dead()) {
            const std::uint64_t r = map.row_of(dead.cell);
            const std::uint64_t c = map.col_of(dead.cell);
            const std::uint64_t dr = r > row ? r - row : row - r;
            const std::uint64_t dc = c > col ? c - col : col - c;
            if (dr <= e && sight.row_within(dr) && dc <= sight.half_width(dr)) {
                seen.push_back(EntityView{r, c, EntityKind::Ant, dead.player, false});
            }
        }
    }
    auto key = [](const EntityView& e) {
        return std::make_tuple(e.row, e.col, e.kind != EntityKind::Hill, e.kind, e.player, e.alive);
    };
    std::sort(seen.begin(), seen.end(), [&](const EntityView& a, const EntityView& b) { return key(a) < key(b); });
    seen.erase(std::unique(seen.begin(), seen.end(),
                           [&](const EntityView& a, const EntityView& b) { return key(a) == key(b); }),
               seen.end());
    return seen;
}

PyObject* list_of_u64(const std::vector<std::uint64_t>& values) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t k = 0; k < values.size(); ++k) {
        PyObject* item = PyLong_FromUnsignedLongLong(values[k]);
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), item);
    }
    return list;
}

// What tarvik.views.player_view gives for this player: the live ants' cells,
// and the union of their fields of vision in row-major order, a hill before
// the ant standing on it.
PyObject* games_player_view(PyObject* self, PyObject* args, PyObject* kwargs) {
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
        if (player < 0 || static_cast<std::uint64_t>(player) >= batch.players()) {
            PyErr_Format(PyExc_IndexError, "player %zd out of range: the map has %llu players", player,
                         static_cast<unsigned long long>(batch.players()));
            return nullptr;
        }
        BusyGuard busy(reinterpret_cast<GamesObject*>(self));
        if (!busy) return nullptr;
        const std::size_t i = static_cast<std::size_t>(index);
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return nullptr;
        }
        const std::vector<EntityView> seen = seen_by(batch, i, static_cast<std::uint64_t>(player));
        const Map& map = batch.game(i).map;
        const std::vector<std::uint64_t>& live = batch.turn(i).live(static_cast<std::uint64_t>(player));
        const std::uint64_t p = static_cast<std::uint64_t>(player);

        PyObject* ants = PyList_New(as_ssize(live.size()));
        PyObject* seen_list = ants != nullptr ? PyList_New(static_cast<Py_ssize_t>(seen.size())) : nullptr;
        PyObject* scores = seen_list != nullptr ? list_of_u64(batch.game(i).scores) : nullptr;
        if (scores == nullptr) {
            Py_XDECREF(ants);
            Py_XDECREF(seen_list);
            return nullptr;
        }
        bool ok = true;
        for (std::size_t a = 0; ok && a < live.size(); ++a) {
            PyObject* cell = Py_BuildValue("(KK)", static_cast<unsigned long long>(map.row_of(live[a])),
                                           static_cast<unsigned long long>(map.col_of(live[a])));
            ok = cell != nullptr;
            if (ok) PyList_SET_ITEM(ants, static_cast<Py_ssize_t>(a), cell);
        }
        for (std::size_t k = 0; ok && k < seen.size(); ++k) {
            PyObject* entry = seen_tuple(seen[k]);
            ok = entry != nullptr;
            if (ok) PyList_SET_ITEM(seen_list, static_cast<Py_ssize_t>(k), entry);
        }
        PyObject* result = nullptr;
        if (ok) {
            result = Py_BuildValue("(KOOOK)", static_cast<unsigned long long>(batch.game(i).turn), ants, seen_list, scores,
                                   static_cast<unsigned long long>(batch.game(i).hive[p]));
        }
        Py_DECREF(ants);
        Py_DECREF(seen_list);
        Py_DECREF(scores);
        return result;
    });
}

PyObject* games_get_count(PyObject* self, void*) { return PyLong_FromSize_t(batch_of(self).count()); }
PyObject* games_get_players(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).players()); }
PyObject* games_get_rows(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).rows()); }
PyObject* games_get_cols(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(batch_of(self).cols()); }
PyObject* games_get_threads(PyObject* self, void*) { return PyLong_FromSize_t(batch_of(self).pool().threads()); }

PyGetSetDef games_getset[] = {
    {"count", games_get_count, nullptr, "Number of games.", nullptr},
    {"players", games_get_players, nullptr, "Players of the map.", nullptr},
    {"rows", games_get_rows, nullptr, "Rows of the map.", nullptr},
    {"cols", games_get_cols, nullptr, "Columns of the map.", nullptr},
    {"threads", games_get_threads, nullptr, "Threads that step the games.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class F>
PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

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
    {"player_view", as_method(games_player_view), METH_VARARGS | METH_KEYWORDS,
     "player_view($self, index, player)\n--\n\n"
     "(turn, ants, seen, scores, hive) of one player, as tarvik.views.player_view builds them."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot games_slots[] = {
    {Py_tp_doc, const_cast<char*>("Games(map_text, count, fov_radius2, attack_radius2, food_radius2, food_rate, "
                                  "max_turns, max_colony_size, threads=1)\n--\n\n"
                                  "Games of one map owned in C++, stepped from action arrays.")},
    {Py_tp_new, reinterpret_cast<void*>(games_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(games_dealloc)},
    {Py_tp_methods, games_methods},
    {Py_tp_getset, games_getset},
    {0, nullptr},
};

PyType_Spec games_spec = {"tarvik._native.Games", sizeof(GamesObject), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, games_slots};

// ---- module functions ------------------------------------------------------

// merge_orders(per_player, turn): the C++ fair merge over any objects, for
// the tests that hold it to tarvik.orders.merge_orders.
PyObject* module_merge_orders(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"per_player", "turn", nullptr};
        PyObject* per_player_object = nullptr;
        PyObject* turn_object = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:merge_orders", const_cast<char**>(names),
                                         &per_player_object, &turn_object)) {
            return nullptr;
        }
        std::uint64_t turn = 0;
        if (!to_u64(turn_object, "turn", turn)) return nullptr;
        PyObject* outer = PySequence_Fast(per_player_object, "per_player must be a sequence of sequences");
        if (outer == nullptr) return nullptr;
        using Order = std::pair<Py_ssize_t, PyObject*>;  // (player, borrowed order)
        std::vector<PyObject*> inner_lists;
        std::vector<std::vector<Order>> per_player;
        bool ok = true;
        const Py_ssize_t players = PySequence_Fast_GET_SIZE(outer);
        for (Py_ssize_t p = 0; ok && p < players; ++p) {
            PyObject* inner = PySequence_Fast(PySequence_Fast_GET_ITEM(outer, p), "each player's orders must be a sequence");
            ok = inner != nullptr;
            if (!ok) break;
            inner_lists.push_back(inner);
            std::vector<Order> orders;
            for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(inner); ++k) {
                orders.emplace_back(p, PySequence_Fast_GET_ITEM(inner, k));
            }
            per_player.push_back(std::move(orders));
        }
        PyObject* result = nullptr;
        if (ok) {
            std::vector<Order> merged;
            merge_orders(per_player, turn, merged);
            result = PyList_New(static_cast<Py_ssize_t>(merged.size()));
            for (std::size_t k = 0; result != nullptr && k < merged.size(); ++k) {
                PyObject* item = Py_BuildValue("(nO)", merged[k].first, merged[k].second);
                if (item == nullptr) {
                    Py_CLEAR(result);
                    break;
                }
                PyList_SET_ITEM(result, static_cast<Py_ssize_t>(k), item);
            }
        }
        for (PyObject* inner : inner_lists) Py_DECREF(inner);
        Py_DECREF(outer);
        return result;
    });
}

PyMethodDef module_methods[] = {
    {"merge_orders", as_method(module_merge_orders), METH_VARARGS | METH_KEYWORDS,
     "merge_orders(per_player, turn)\n--\n\n"
     "The fair merge the games use, over any objects: a list of (player, order)."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) {
    PyObject* games = PyType_FromModuleAndSpec(module, &games_spec, nullptr);
    if (games == nullptr) return -1;
    if (PyModule_AddObjectRef(module, "Games", games) < 0) {
        Py_DECREF(games);
        return -1;
    }
    Py_DECREF(games);
    PyObject* planes = PyTuple_New(kPlaneCount);
    if (planes == nullptr) return -1;
    for (std::size_t k = 0; k < kPlaneCount; ++k) {
        PyObject* name = PyUnicode_FromString(kPlaneNames[k]);
        if (name == nullptr) {
            Py_DECREF(planes);
            return -1;
        }
        PyTuple_SET_ITEM(planes, static_cast<Py_ssize_t>(k), name);
    }
    if (PyModule_AddObjectRef(module, "PLANES", planes) < 0) {
        Py_DECREF(planes);
        return -1;
    }
    Py_DECREF(planes);
    return PyModule_AddIntConstant(module, "ACTIONS", kActionCount);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tarvik._native",
    "Games owned in C++ for tarvik.rl: arrays filled through the buffer protocol, the interpreter lock "
    "released while games are stepped.",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace tarvik::native

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&tarvik::native::module_def); }
