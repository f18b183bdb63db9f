/*
 * Hands each game's per-seat results from a GameBatch to Python in one of two ways: written into
 * four caller-supplied (count, players) arrays for the whole batch, or built as a tuple of lists
 * for one game. Both entry points follow the same order. They parse the reward name into a
 * RewardKind, check that every game they read has been reset, and only then take an exclusive
 * borrow of the batch. A bad argument or an unreset game therefore raises before the borrow is
 * held and before anything is written.
 */
#include "native/step_results.hpp"

#include <optional>
#include <vector>

#include "native/buffers.hpp"
#include "native/step_arrays.hpp"
#include "pyglue/ref.hpp"

namespace tarvik::native {

namespace {

using tarvik::py::Ref;

// Accepts only a str that reward_kind_named recognises; a non-str or an unknown name raises
// ValueError. If UTF-8 conversion fails, it returns false with the interpreter's encoding error
// set instead.
bool parse_reward(PyObject* object, RewardKind& kind) {
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(object, &size);
        if (text == nullptr) return false;
        // Passing the length lets the lookup see the whole text rather than stopping at a NUL.
        if (const std::optional<RewardKind> found = reward_kind_named({text, static_cast<std::size_t>(size)})) {
            kind = *found;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "reward must be 'score' or 'win', not %R", object);
    return false;
}

bool check_started(const GameBatch& batch, std::size_t i) {
    if (batch.started(i)) return true;
    PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
    return false;
}

// A list of `players` values made by `make(p)` (a new reference or null).
template <class Make>
PyObject* new_list(std::uint64_t players, Make&& make) {
    // An early return drops the half-filled list through Ref; PyList_SET_ITEM steals each item, so
    // no reference is left behind.
    Ref list = Ref::steal(PyList_New(as_ssize(players)));
    if (!list) return nullptr;
    for (std::uint64_t p = 0; p < players; ++p) {
        PyObject* item = make(p);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), as_ssize(p), item);
    }
    return list.release();
}

PyObject* new_bool(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

}  // namespace

PyObject* write_results(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs) {
    // The same table serves as the keyword names and, shifted by one, as the array names in buffer
    // error messages (names[k + 1]).
    static const char* names[] = {"reward", "rewards", "terminated", "truncated", "alive", nullptr};
    PyObject* reward = nullptr;
    PyObject* objects[4] = {};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO:results", const_cast<char**>(names), &reward, &objects[0],
                                     &objects[1], &objects[2], &objects[3])) {
        return nullptr;
    }
    RewardKind kind = RewardKind::Score;
    if (!parse_reward(reward, kind)) return nullptr;
    const Py_ssize_t n = as_ssize(batch.count());
    const Py_ssize_t players = as_ssize(batch.players());
    Buffer buffers[4];
    for (int k = 0; k < 4; ++k) {
        const char* name = names[k + 1];
        // Array 0 (rewards) must have type code 'f' and the other three '?', all shaped (count,
        // players); the first mismatch returns with the Buffer's error set.
        if (!buffers[k].acquire(objects[k], name, true) || !buffers[k].check_shape(name, {n, players}) ||
            !buffers[k].check_type(name, k == 0 ? 'f' : '?')) {
            return nullptr;
        }
    }
    // Every game is checked before any element is written, so a failure leaves all four arrays
    // untouched.
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!check_started(batch, i)) return nullptr;
    }
    // The borrow comes last so that the checks above can fail without holding it; if it is
    // refused, nothing is written.
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    auto* rewards = static_cast<float*>(buffers[0].data());
    auto* terminated = static_cast<bool*>(buffers[1].data());
    auto* truncated = static_cast<bool*>(buffers[2].data());
    auto* alive = static_cast<bool*>(buffers[3].data());
    std::size_t ended = 0;
    for (std::size_t i = 0; i < batch.count(); ++i) {
        ended += batch.finished(i) ? 1 : 0;
        for (std::uint64_t p = 0; p < batch.players(); ++p) {
            // Row-major: with 3 players, game 2 seat 1 writes element 2*3+1 = 7.
            const std::size_t at = i * batch.players() + p;
            const SeatResult result = batch.result(i, kind, p);
            rewards[at] = static_cast<float>(result.reward);
            terminated[at] = result.terminated;
            truncated[at] = result.truncated;
            alive[at] = result.in_game;
        }
    }
    // Counts finished games, not seats: 2 of 8 finished gives 2, yet every game's row is still
    // written.
    return PyLong_FromSize_t(ended);
}

PyObject* results_of(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"index", "reward", nullptr};
    Py_ssize_t index = 0;
    PyObject* reward = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nO:results_of", const_cast<char**>(names), &index, &reward)) {
        return nullptr;
    }
    RewardKind kind = RewardKind::Score;
    if (!parse_reward(reward, kind)) return nullptr;
    // A negative index is rejected rather than counted from the end.
    if (index < 0 || static_cast<std::size_t>(index) >= batch.count()) {
        PyErr_Format(PyExc_IndexError, "game index %zd out of range: there are %zu games", index, batch.count());
        return nullptr;
    }
    const std::size_t i = static_cast<std::size_t>(index);
    if (!check_started(batch, i)) return nullptr;
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    const Game& game = batch.game(i);
    const std::uint64_t players = batch.players();
    // Each seat's result is computed once and shared by the four lists built from it.
    std::vector<SeatResult> result(players);
    for (std::uint64_t p = 0; p < players; ++p) result[p] = batch.result(i, kind, p);
    Ref scores = Ref::steal(new_list(players, [&](std::uint64_t p) { return PyLong_FromUnsignedLongLong(game.scores[p]); }));
    Ref live = Ref::steal(new_list(players, [&](std::uint64_t p) {
        // The live-ant count comes from the batch's turn view, not from the Game.
        return PyLong_FromSize_t(batch.turn(i).live(p).size());
    }));
    Ref hive = Ref::steal(new_list(players, [&](std::uint64_t p) { return PyLong_FromUnsignedLongLong(game.hive[p]); }));
    Ref rewards = Ref::steal(new_list(players, [&](std::uint64_t p) { return PyFloat_FromDouble(result[p].reward); }));
    Ref terminated = Ref::steal(new_list(players, [&](std::uint64_t p) { return new_bool(result[p].terminated); }));
    Ref truncated = Ref::steal(new_list(players, [&](std::uint64_t p) { return new_bool(result[p].truncated); }));
    Ref in_game = Ref::steal(new_list(players, [&](std::uint64_t p) { return new_bool(result[p].in_game); }));
    // A failed list leaves its error set; the Refs release whichever lists were built.
    if (!scores || !live || !hive || !rewards || !terminated || !truncated || !in_game) return nullptr;
    // An empty optional becomes -1, so a game still in play reports reason -1 and winner -1.
    const long long reason = game.finished_reason ? static_cast<long long>(*game.finished_reason) : -1;
    const long long winner = game.winner ? static_cast<long long>(*game.winner) : -1;
    // Py_BuildValue takes its own references to True/False and the seven lists ('O'); the Refs
    // then drop theirs on return.
    return Py_BuildValue("(KOLLOOOOOOO)", static_cast<unsigned long long>(game.turn),
                         game.finished() ? Py_True : Py_False, reason, winner, scores.get(), live.get(), hive.get(),
                         rewards.get(), terminated.get(), truncated.get(), in_game.get());
}

}  // namespace tarvik::native
