// Module initialisation: single-phase, one module object per process, the
// eight classes in their registration order.
#include <cstdint>

#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace tarvik::py {

namespace {

struct ClassEntry {
    const char* name;
    PyObject* (*build)();
};

// Registration order; indexed by ClassId.
constexpr ClassEntry kClasses[kClassCount] = {
    {"Action", build_action_class},
    {"Direction", build_direction_class},
    {"FinishedReason", build_finished_reason_class},
    {"Game", build_game_class},
    {"GameState", build_game_state_class},
    {"Ant", build_ant_class},
    {"TurnStats", build_turn_stats_class},
    {"Entity", build_entity_class},
};

// Strong references kept for the life of the process.
PyTypeObject* class_cache[kClassCount] = {};
PyObject* the_module = nullptr;
// The interpreter that first initialised the module; the cached objects
// belong to it.
std::int64_t home_interpreter = -1;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tarvik_ai",
    "",
    // 0, not -1: a second initialisation in this interpreter then runs the
    // init function again, which hands back the one module object.
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* init_module() {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) return nullptr;
    if (home_interpreter < 0) home_interpreter = interpreter;
    if (interpreter != home_interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "tarvik_ai does not support sub-interpreters: it can only be imported in the "
                        "interpreter that first imported it");
        return nullptr;
    }
    if (the_module != nullptr) return Py_NewRef(the_module);

    if (!init_engine_error_class()) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    for (int i = 0; i < kClassCount; ++i) {
        PyTypeObject* cls = class_object(static_cast<ClassId>(i));
        if (cls == nullptr) return nullptr;
        if (PyModule_AddObjectRef(module.get(), kClasses[i].name, reinterpret_cast<PyObject*>(cls)) < 0) {
            return nullptr;
        }
    }
    the_module = module.release();
    return Py_NewRef(the_module);
}

}  // namespace

PyTypeObject* class_object(ClassId id) {
    const int i = static_cast<int>(id);
    if (class_cache[i] == nullptr) {
        class_cache[i] = reinterpret_cast<PyTypeObject*>(kClasses[i].build());
    }
    return class_cache[i];
}

PyTypeObject* cached_class(ClassId id) noexcept { return class_cache[static_cast<int>(id)]; }

}  // namespace tarvik::py

PyMODINIT_FUNC PyInit_tarvik_ai(void) {
    return tarvik::py::guarded([] { return tarvik::py::init_module(); });
}
