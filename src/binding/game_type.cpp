// Game: owns one game record; the constructor and update bind their
// arguments, every method takes its borrow before converting anything.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/console.hpp"
#include "engine/game.hpp"
#include "engine/parameters.hpp"
#include "engine/turn.hpp"
#include "binding/binder.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "pyglue/game_config.hpp"
#include "pyglue/released_lock.hpp"

namespace tarvik::py {

namespace {

// The borrow guards every method. game points to a heap record that game_new creates before
// returning the object and game_dealloc deletes.
struct GameObject {
    PyObject_HEAD
    BorrowState borrow;
    tarvik::Game* game;  // owned
};

// map_contents, the game parameters, replay_filename (optional).
constexpr auto kGameParams = with_game_parameters<kGameParameters.size()>(std::array<const char*, 1>{"map_contents"},
                                                                          std::array<const char*, 1>{"replay_filename"});
// game_new indexes into this order: 0 is map_contents, 1 through kGameParameters.size() are the
// game parameters, and the last index is replay_filename.
constexpr Signature kGameNew = signature_of("Game.__new__()", kGameParams, kGameParams.size() - 1);

constexpr const char* kUpdateParams[] = {"actions"};
constexpr Signature kGameUpdate = make_signature("Game.update()", kUpdateParams, 1);

// Every argument is bound and converted before the record is built. If allocating the object then
// fails, the unique_ptr deletes the record; ownership passes to the object only once it exists.
PyObject* game_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        BoundArgs bound;
        if (!bind(kGameNew, args, kwargs, bound)) return nullptr;
        std::string map_contents;
        tarvik::GameConfig config;
        if (!convert_arg(kGameNew, bound, 0, convert_text, map_contents) ||
            !convert_game_parameters(kGameNew, bound, 1, kGameParameters.size(), config) ||
            !convert_arg(kGameNew, bound, kGameParams.size() - 1, convert_optional_text, config.replay_filename)) {
            return nullptr;
        }
        // The record first: a map that does not parse creates no object.
        auto game = std::make_unique<tarvik::Game>(std::move(map_contents), std::move(config));
        GameObject* obj = allocate_object<GameObject>(type);
        if (obj == nullptr) return nullptr;
        obj->game = game.release();
        return reinterpret_cast<PyObject*>(obj);
    });
}

// Deletes the record before freeing the block. game is always set, because game_new assigns it
// right after allocation.
void game_dealloc(PyObject* self) {
    delete reinterpret_cast<GameObject*>(self)->game;
    free_plain_object(self);
}

// Runs `body(game)` under a borrow of kind `Kind`. The method descriptors
// have already checked that `self` is a Game.
template <BorrowKind Kind, class F>
PyObject* with_game(PyObject* self, F&& body) {
    // Read-only queries and drawing take a Shared borrow; start and update take an Exclusive one.
    // A conflicting call on the same Game, such as one from user code reached during update's
    // conversion, fails to take its borrow and returns null.
    return guarded([&]() -> PyObject* {
        auto* obj = reinterpret_cast<GameObject*>(self);
        Borrow<Kind> borrow(obj->borrow);
        if (!borrow) return nullptr;
        return body(*obj->game);
    });
}

// Width is the map's column count; height, below, is its row count.
PyObject* game_width(PyObject* self, PyObject*) {
    return with_game<BorrowKind::Shared>(
        self, [](tarvik::Game& game) { return PyLong_FromUnsignedLongLong(game.map.cols()); });
}

PyObject* game_height(PyObject* self, PyObject*) {
    return with_game<BorrowKind::Shared>(
        self, [](tarvik::Game& game) { return PyLong_FromUnsignedLongLong(game.map.rows()); });
}

PyObject* game_players(PyObject* self, PyObject*) {
    return with_game<BorrowKind::Shared>(
        self, [](tarvik::Game& game) { return PyLong_FromUnsignedLongLong(game.map.players()); });
}

// Takes an Exclusive borrow because start_game changes the record. The snapshot it returns is
// moved into a new GameState.
PyObject* game_start(PyObject* self, PyObject*) {
    return with_game<BorrowKind::Exclusive>(
        self, [](tarvik::Game& game) { return new_game_state(tarvik::start_game(game)); });
}

// Vectorcall entry. The arguments are bound outside the borrow; the game is then borrowed
// exclusively for both the conversion of actions and the update itself.
PyObject* game_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        BoundArgs bound;
        if (!bind(kGameUpdate, args, static_cast<std::size_t>(nargs), kwnames, bound)) return nullptr;
        // The borrow is taken before `actions` is converted: its length,
        // iteration and elements are user code that may call back into us.
        return with_game<BorrowKind::Exclusive>(self, [&](tarvik::Game& game) -> PyObject* {
            std::vector<tarvik::Action> actions;
            if (!convert_arg(kGameUpdate, bound, 0, convert_actions, actions)) return nullptr;
            // io is the BlockingCalls object the engine receives. Its blocking system calls run
            // with the interpreter lock released while the exclusive borrow stays held, and a
            // signal handler's exception aborts the update as PythonErrorSet.
            ReleasedLock io;
            return new_game_state(tarvik::update_game(game, actions, io));
        });
    });
}

// The live-ant counts are computed while the interpreter lock is still held. Only the board
// writing itself runs with the lock released.
PyObject* game_draw(PyObject* self, PyObject*) {
    return with_game<BorrowKind::Shared>(self, [](tarvik::Game& game) -> PyObject* {
        // Decided at the first drawing and kept for the process.
        static const tarvik::ColorMode mode = tarvik::color_mode_from_environment();
        const std::vector<std::uint64_t> live_ants = tarvik::live_ants_per_player(game);
        ReleasedLock io;
        tarvik::draw_board(tarvik::BoardView{game.map, game.turn, game.scores, live_ants, game.hive}, mode, io);
        Py_RETURN_NONE;
    });
}

// The update entry is stored through casts because a METH_FASTCALL | METH_KEYWORDS function has a
// different signature from PyCFunction.
PyMethodDef game_methods[] = {
    {"width", game_width, METH_NOARGS, "width($self)\n--\n\nReturns the width of the map."},
    {"height", game_height, METH_NOARGS, "height($self)\n--\n\nReturns the height of the map."},
    {"players", game_players, METH_NOARGS,
     "players($self)\n--\n\nReturns the number of players in the game."},
    {"start", game_start, METH_NOARGS,
     "start($self)\n--\n\nStarts the game.\n\nMust be called once before updating the game state."},
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(game_update)),
     METH_FASTCALL | METH_KEYWORDS,
     "update($self, actions)\n--\n\nUpdates the game state.\n\n# Arguments\n"
     "* `actions` - The actions to take for each ant."},
    {"draw", game_draw, METH_NOARGS, "draw($self)\n--\n\nDraws the game to the console."},
    {nullptr, nullptr, 0, nullptr},
};

// The doc is assembled at compile time from the fixed text, map_contents, the game parameters and
// replay_filename=None. The "--" line marks the first line as the signature for Python's
// introspection.
constexpr auto kGameDocParts = constructor_doc<kGameParameters.size()>(
    "Game(", std::array<std::string_view, 1>{"map_contents"}, std::array<std::string_view, 1>{"replay_filename=None"},
    ")\n--\n\nThe Tarvik game.\nMain entry point for running the game.");
// joined_text concatenates the parts into one compile-time buffer, whose data() is then used as
// the doc.
constexpr auto kGameDoc = joined_text<kGameDocParts>();

PyType_Slot game_slots[] = {
    {Py_tp_doc, const_cast<char*>(kGameDoc.data())},
    {Py_tp_new, reinterpret_cast<void*>(game_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(game_dealloc)},
    {Py_tp_methods, game_methods},
    {0, nullptr},
};

// An immutable heap type whose instances are fixed-size GameObject blocks.
PyType_Spec game_spec = {"tarvik_engine.Game", sizeof(GameObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, game_slots};

}  // namespace

PyObject* build_game_class() { return PyType_FromSpec(&game_spec); }

}  // namespace tarvik::py
