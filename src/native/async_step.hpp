#pragma once
// Games.step_async / step_wait / observe_packed / keep_outputs: a step handed to the pool's
// threads while the caller goes on (its policy overlaps the step; with one
// thread, nothing runs beside the caller and step_wait plays it), and
// observations in packed form. Kept apart from the synchronous calls; the
// Games type registers these methods.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "native/games.hpp"
#include "pyglue/borrow.hpp"

namespace tarvik::native {

// A step in flight: its copied actions, the outputs it writes, and the
// exclusive borrow that keeps every other call off the games until it is
// waited for.
struct AsyncStep;

// step_async(actions, observations=None, masks=None, seeds=None, packed=False)
PyObject* start_async_step(GameBatch& batch, tarvik::py::BorrowState& borrow, AsyncStep*& pending,
                           PyObject* args, PyObject* kwargs);
// step_wait(): None once the step is done; its failure, if any, is raised here.
PyObject* finish_async_step(GameBatch& batch, AsyncStep*& pending);
// observe_packed(observations): the packed observations of every game as it stands.
PyObject* observe_packed(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* args, PyObject* kwargs);
// keep_outputs(flag): see GameBatch::keep_outputs.
PyObject* keep_outputs(GameBatch& batch, tarvik::py::BorrowState& borrow, PyObject* flag);
// For the object's end: waits for a step in flight and frees it.
void drop_async_step(GameBatch& batch, AsyncStep*& pending) noexcept;

}  // namespace tarvik::native
