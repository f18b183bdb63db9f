#pragma once
// Blocking system calls from the engine run with the interpreter lock
// released, as the interpreter's own os.write does: another thread (say, the
// reader of the pipe being written) keeps running. The caller's borrow stays
// held meanwhile, so another thread's call on the same object gets the borrow
// error. A call interrupted by a signal runs the handlers, with the lock
// back, and a handler's exception stops the operation.
#include <exception>

#include "pyglue/boundary.hpp"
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

namespace tarvik::py {

// Runs `body` with the interpreter lock released (it touches no Python
// object); its exception is rethrown once the lock is held again.
template <class F>
void run_released(F&& body) {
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

}  // namespace tarvik::py
