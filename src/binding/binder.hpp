#pragma once
// The binding's converters into the module's own classes; the binder and the
// plain converters are the glue's (pyglue/arguments.hpp).
//
// All functions return false with a Python error set on failure.
#include <vector>

#include "engine/types.hpp"
#include "pyglue/arguments.hpp"

namespace tarvik::py {

bool convert_direction(PyObject* obj, tarvik::Direction& out);
bool convert_action(PyObject* obj, tarvik::Action& out);
bool convert_actions(PyObject* obj, std::vector<tarvik::Action>& out);

}  // namespace tarvik::py
