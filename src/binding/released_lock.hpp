#pragma once
// Blocking system calls from the engine run with the interpreter lock
// released, as the interpreter's own os.write does: another thread (say, the
// reader of the pipe being written) keeps running. The caller's borrow stays
// held meanwhile, so another thread's call on the same object gets the borrow
// error. A call interrupted by a signal runs the handlers, with the lock
// back, and a handler's exception stops the operation.
#include "binding/errors.hpp"
#include "engine/blocking_io.hpp"

namespace tarvik::py {

class ReleasedLock final : public tarvik::BlockingCalls {
public:
    void before() noexcept override { saved_ = PyEval_SaveThread(); }
    void after() noexcept override { PyEval_RestoreThread(saved_); }
    void interrupted() override {
        if (PyErr_CheckSignals() < 0) throw PythonErrorSet();
    }

private:
    PyThreadState* saved_ = nullptr;
};

}  // namespace tarvik::py
