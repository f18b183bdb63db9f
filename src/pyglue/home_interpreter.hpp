#pragma once
// A module whose objects are cached for the life of the process belongs to
// the interpreter that first imported it: importing it in another
// (sub-)interpreter would hand that interpreter objects it does not own.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace tarvik::py {

class HomeInterpreter final {
public:
    // True in the home interpreter (the first to ask); otherwise sets
    // ImportError with `refusal` and returns false.
    bool claim(const char* refusal) {
        const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (interpreter < 0) return false;
        if (home_ < 0) home_ = interpreter;
        if (interpreter == home_) return true;
        PyErr_SetString(PyExc_ImportError, refusal);
        return false;
    }

private:
    std::int64_t home_ = -1;
};

}  // namespace tarvik::py
