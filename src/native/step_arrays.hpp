#pragma once
// The arrays a call on Games takes: the optional observation and mask
// outputs, and the actions of a step, each checked for shape and type before
// any game is touched.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/buffers.hpp"
#include "native/games.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"

namespace tarvik::native {

inline Py_ssize_t as_ssize(std::uint64_t value) { return static_cast<Py_ssize_t>(value); }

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

    // Checks every value (without the interpreter lock); on a bad one, sets
    // `where` to the first such array and `cell` and `value` to its first bad
    // cell and value. Many values are spread over the pool's threads; fewer
    // are checked here, quicker than a hand-off to the threads.
    bool all_valid(GameBatch& batch, std::size_t& where, std::size_t& cell, std::string& value) const {
        const std::size_t cells = static_cast<std::size_t>(batch.cells());
        const std::size_t per_game = arrays.size() / batch.count();
        std::vector<std::size_t> bad_array(batch.count(), arrays.size());
        std::vector<std::size_t> bad_cell(batch.count(), cells);
        const auto check = [&](std::size_t i) {
            for (std::size_t k = i * per_game; k < (i + 1) * per_game; ++k) {
                if (!arrays[k].present()) continue;
                const std::size_t bad = arrays[k].first_invalid(0, cells);
                if (bad != cells) {
                    bad_array[i] = k;
                    bad_cell[i] = bad;
                    return;
                }
            }
        };
        // About the values one core checks in the time of a hand-off.
        constexpr std::size_t kCheckedHere = std::size_t{1} << 17;
        if (arrays.size() * cells < kCheckedHere) {
            for (std::size_t i = 0; i < batch.count(); ++i) check(i);
        } else {
            batch.pool().run(batch.count(), check);
        }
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

}  // namespace tarvik::native
