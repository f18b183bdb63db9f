/*
 * Runs one step of every game on the pool's threads while the Python caller carries on.
 * start_async_step checks arguments and game states, copies the actions and seeds with the GIL
 * released, starts the pool and parks the AsyncStep in `pending`. finish_async_step waits on the
 * pool and frees the step; drop_async_step does the same at teardown without reporting anything.
 * The AsyncStep holds the ExclusiveBorrow for its whole life, so every other call that borrows the
 * games fails until step_wait. ObservationTarget lets a step or observe_packed write dense planes
 * straight into the caller's array, or into per-thread scratch that is then bit-packed into it.
 */
#include "native/async_step.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/boundary.hpp"
#include "native/buffers.hpp"
#include "native/observation.hpp"
#include "native/packed_planes.hpp"
#include "native/step_arrays.hpp"
#include "pyglue/released_lock.hpp"

namespace tarvik::native {

namespace {

// Where a game's observations go: the dense planes the caller gave, or a
// thread's own dense planes then packed into the caller's array.
struct ObservationTarget {
    Buffer dense;
    Buffer packed;

    // A null object means no observations are wanted: success, with neither buffer held. The
    // expected shape is (count, players, kPlaneCount, rows, last), where last is cols for dense
    // planes and packed_width(cols) for packed ones.
    bool acquire(const GameBatch& b, PyObject* object, bool is_packed) {
        if (object == nullptr) return true;
        Buffer& buffer = is_packed ? packed : dense;
        const Py_ssize_t last = is_packed ? as_ssize(packed_width(b.cols())) : as_ssize(b.cols());
        return buffer.acquire(object, "observations", true) &&
               buffer.check_shape("observations", {as_ssize(b.count()), as_ssize(b.players()),
                                                   as_ssize(kPlaneCount), as_ssize(b.rows()), last}) &&
               buffer.check_type("observations", 'B');
    }

    // Runs `make(planes)` with the dense planes to write (null for none),
    // then packs them where packed ones are wanted.
    template <class Make>
    void write(const GameBatch& b, std::size_t i, Make&& make) const {
        // Bytes of dense planes per game. For example, 2 players on a 4x5 board give 2 x
        // kPlaneCount x 20 bytes, and game i starts at i times that.
        const std::size_t per_game = static_cast<std::size_t>(b.players() * kPlaneCount * b.cells());
        if (dense.held()) {
            make(static_cast<std::uint8_t*>(dense.data()) + i * per_game);
        } else if (packed.held()) {
            // Each pool thread reuses one scratch vector across its games, so packing needs no
            // allocation per game after the first. This sharing is why kept writes are only
            // allowed when the dense buffer is held.
            thread_local std::vector<std::uint8_t> planes;
            planes.resize(per_game);
            make(planes.data());
            const std::size_t packed_per_game =
                static_cast<std::size_t>(b.players() * kPlaneCount * b.rows() * packed_width(b.cols()));
            pack_planes(planes.data(), static_cast<std::size_t>(b.players() * kPlaneCount), b.rows(), b.cols(),
                        static_cast<std::uint8_t*>(packed.data()) + i * packed_per_game);
        } else {
            // With no observation array the game is still stepped, just without planes to write.
            make(nullptr);
        }
    }
};

// Uses Python truthiness; returns false with the error set when __bool__ raises.
bool parse_bool(PyObject* object, bool& out) {
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
}

}  // namespace

struct AsyncStep {
    explicit AsyncStep(tarvik::py::BorrowState& state) : borrow(state) {}

    tarvik::py::ExclusiveBorrow borrow;
    std::vector<std::int8_t> actions;  // count x players x cells, checked
    std::vector<std::uint64_t> seeds;  // empty: no game restarts
    ObservationTarget observations;
    Buffer masks;
};

PyObject* start_async_step(GameBatch& batch, tarvik::py::BorrowState& borrow, AsyncStep*& pending,
                           PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"actions", "observations", "masks", "seeds", "packed", nullptr};
    PyObject* actions_object = nullptr;
    PyObject* obs = Py_None;
    PyObject* masks = Py_None;
    PyObject* seeds_object = Py_None;
    PyObject* packed_object = Py_False;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOO:step_async", const_cast<char**>(names), &actions_object,
                                     &obs, &masks, &seeds_object, &packed_object)) {
        return nullptr;
    }
    // Only one step may be pending. This is checked before any borrow or buffer is taken.
    if (pending != nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "a step is in flight: call step_wait() before the next step");
        return nullptr;
    }
    bool packed = false;
    if (!parse_bool(packed_object, packed)) return nullptr;
    // A per-player list or tuple is refused here with a message naming the single-array form.
    if (PyList_Check(actions_object) || PyTuple_Check(actions_object)) {
        PyErr_SetString(PyExc_TypeError, "step_async takes one array (count, players, cells) of actions");
        return nullptr;
    }
    auto step = std::make_unique<AsyncStep>(borrow);
    // The borrow is taken before any buffer, so a game batch that is already busy fails before any
    // work is done.
    if (!step->borrow) return nullptr;
    StepActions given;
    Buffer seeds;
    if (!given.acquire(batch, actions_object)) return nullptr;
    // Seeds are optional; when given there is one uint64 per game. Their presence also lets
    // finished games pass the check below, because those games get restarted.
    if (seeds_object != Py_None &&
        (!seeds.acquire(seeds_object, "seeds", false) || !seeds.check_shape("seeds", {as_ssize(batch.count())}) ||
         !seeds.check_type("seeds", 'Q'))) {
        return nullptr;
    }
    if (!step->observations.acquire(batch, obs == Py_None ? nullptr : obs, packed)) return nullptr;
    if (masks != Py_None && (!step->masks.acquire(masks, "masks", true) ||
                             !step->masks.check_shape("masks", {as_ssize(batch.count()), as_ssize(batch.players()),
                                                                as_ssize(batch.cells()), 5}) ||
                             !step->masks.check_type("masks", 'b'))) {
        return nullptr;
    }
    // Every game must have been reset once. Finished games pass only when seeds are supplied.
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return nullptr;
        }
        if (!seeds.held() && batch.finished(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has ended: reset it before stepping again", i);
            return nullptr;
        }
    }
    const std::size_t players = static_cast<std::size_t>(batch.players());
    const std::size_t cells = static_cast<std::size_t>(batch.cells());
    bool valid = true;
    std::size_t where = 0;
    std::size_t cell = 0;
    std::string value;
    // Validation and copying run without the GIL. On failure, `where`, `cell` and `value` describe
    // the first bad entry.
    tarvik::py::run_released([&] {
        valid = given.all_valid(batch, where, cell, value);
        if (!valid) return;
        // The caller may change its arrays as soon as this returns: keep copies.
        step->actions.resize(batch.count() * players * cells);
        // Games are copied in parallel; each task writes only its own slice of step->actions.
        batch.pool().run(batch.count(), [&](std::size_t i) {
            for (std::size_t p = 0; p < players; ++p) {
                const ActionArray& from = given.arrays[i * players + p];
                std::int8_t* to = step->actions.data() + (i * players + p) * cells;
                for (std::size_t c = 0; c < cells; ++c) to[c] = static_cast<std::int8_t>(from.at(c));
            }
        });
        if (seeds.held()) {
            const auto* seed = static_cast<const std::uint64_t*>(seeds.data());
            step->seeds.assign(seed, seed + batch.count());
        }
    });
    // `where` is the flat index game x players + player. For example, with players=2, where=5
    // gives game 2, player 1.
    if (!valid) {
        PyErr_Format(PyExc_ValueError,
                     "actions[%zu, %zu, %zu] = %s is not an action: actions are 0 (stay), 1 (N), 2 (E), 3 (S), 4 (W)",
                     where / players, where % players, cell, value.c_str());
        return nullptr;
    }
    AsyncStep* s = step.get();
    // start returns without waiting. The task captures only batch, the step pointer and the sizes,
    // because `given` and `seeds` are gone once this function returns; that is why actions and
    // seeds were copied into the step.
    batch.pool().start(batch.count(), [&batch, s, players, cells](std::size_t i) {
        std::vector<ActionArray> arrays;
        arrays.reserve(players);
        for (std::size_t p = 0; p < players; ++p) {
            // Each player's actions are wrapped as int8 views over the copied block.
            arrays.emplace_back(s->actions.data() + (i * players + p) * cells, ActionArray::Type::I8);
        }
        // A thread's scratch planes are shared by its games: kept writes only into the caller's arrays.
        const bool may_keep = s->observations.dense.held();
        s->observations.write(batch, i, [&](std::uint8_t* planes) {
            // A finished game that has a seed is restarted instead of stepped, and its restart
            // observations take the place of the step's.
            if (!s->seeds.empty() && batch.finished(i)) {
                batch.reset(i, s->seeds[i], planes, may_keep);
            } else {
                batch.step(i, arrays.data(), planes, may_keep);
            }
        });
        // Each game's mask block is players x cells x 5 int8 values.
        auto* mask = s->masks.held() ? static_cast<std::int8_t*>(s->masks.data()) + i * players * cells * 5 : nullptr;
        // Passing null observations makes observe fill only the masks; the planes were already
        // written by step or reset.
        batch.observe(i, nullptr, mask);
    });
    // Ownership passes to `pending` only here. If anything before this line throws, the unique_ptr
    // frees the step and its borrow.
    pending = step.release();
    Py_RETURN_NONE;
}

PyObject* finish_async_step(GameBatch& batch, AsyncStep*& pending) {
    if (pending == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no step is in flight: call step_async() first");
        return nullptr;
    }
    // `pending` is cleared and the unique_ptr owns the step before the wait. An exception thrown
    // by wait therefore still frees the step, releases the borrow and allows the next step_async.
    std::unique_ptr<AsyncStep> step(pending);
    pending = nullptr;
    // Waits with the GIL released so other Python threads can run meanwhile.
    tarvik::py::run_released([&] { batch.pool().wait(); });
    Py_RETURN_NONE;
}

PyObject* observe_packed(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"observations", nullptr};
    PyObject* obs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:observe_packed", const_cast<char**>(names), &obs)) {
        return nullptr;
    }
    // Only the packed buffer is held here, so every write goes through the per-thread scratch and
    // pack_planes.
    ObservationTarget target;
    if (!target.acquire(batch, obs, true)) return nullptr;
    for (std::size_t i = 0; i < batch.count(); ++i) {
        if (!batch.started(i)) {
            PyErr_Format(PyExc_RuntimeError, "game %zu has not been reset", i);
            return nullptr;
        }
    }
    // A step in flight holds the exclusive borrow, so this call fails until step_wait.
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    tarvik::py::run_released([&] {
        batch.pool().run(batch.count(), [&](std::size_t i) {
            // may_keep is false: the packed path never records kept writes.
            target.write(batch, i, [&](std::uint8_t* planes) { batch.observe(i, planes, nullptr, false); });
        });
    });
    Py_RETURN_NONE;
}

PyObject* keep_outputs(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* flag) {
    const int on = PyObject_IsTrue(flag);
    if (on < 0) return nullptr;
    // Taking the borrow means the setting cannot change while a step is in flight.
    tarvik::py::ExclusiveBorrow busy(borrow);
    if (!busy) return nullptr;
    batch.keep_outputs(on != 0);
    Py_RETURN_NONE;
}

// The wait must come first, because the pool's threads read the step's copies and write into its
// buffers; deleting the step earlier would free memory they are still using. Any exception from
// the wait is dropped, since this function is noexcept.
void drop_async_step(GameBatch& batch, AsyncStep*& pending) noexcept {
    if (pending == nullptr) return;
    try {
        batch.pool().wait();
    } catch (...) {  // the games go with the object: nobody is left to hear of it
    }
    delete pending;
    pending = nullptr;
}

}  // namespace tarvik::native
