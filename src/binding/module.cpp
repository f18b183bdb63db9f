// Module initialisation: single-phase, one module object per process, the
// eight classes in their registration order.
#include <cstddef>
#include <iterator>

#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "pyglue/home_interpreter.hpp"

namespace tarvik::py {

namespace {

struct ClassEntry {
    ClassId id;
    const char* name;
    PyObject* (*build)();
};

// The module's classes, in registration order.
constexpr ClassEntry kClasses[] = {
    {ClassId::Action, "Action", build_action_class},
    {ClassId::Direction, "Direction", build_direction_class},
    {ClassId::FinishedReason, "FinishedReason", build_finished_reason_class},
    {ClassId::Game, "Game", build_game_class},
    {ClassId::GameState, "GameState", build_game_state_class},
    {ClassId::Ant, "Ant", build_ant_class},
    {ClassId::TurnStats, "TurnStats", build_turn_stats_class},
    {ClassId::Entity, "Entity", build_entity_class},
};
constexpr std::size_t kClassCount = std::size(kClasses);

// Looked up by ClassId: every entry must sit at its id's position.
static_assert([] {
    for (std::size_t i = 0; i < kClassCount; ++i) {
        if (static_cast<std::size_t>(kClasses[i].id) != i) return false;
    }
    return true;
}());

// Strong references kept for the life of the process.
PyTypeObject* class_cache[kClassCount] = {};
PyObject* the_module = nullptr;
// The interpreter that first initialised the module; the cached objects
// belong to it.
tarvik::py::HomeInterpreter home_interpreter;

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
    if (!home_interpreter.claim("tarvik_ai does not support sub-interpreters: it can only be imported in the "
                                "interpreter that first imported it")) {
        return nullptr;
    }
    if (the_module != nullptr) return Py_NewRef(the_module);

    if (!init_engine_error_class()) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    for (const ClassEntry& entry : kClasses) {
        PyTypeObject* cls = class_object(entry.id);
        if (cls == nullptr) return nullptr;
        if (PyModule_AddObjectRef(module.get(), entry.name, reinterpret_cast<PyObject*>(cls)) < 0) return nullptr;
    }
    the_module = module.release();
    return Py_NewRef(the_module);
}

}  // namespace

PyTypeObject* class_object(ClassId id) {
    const auto i = static_cast<std::size_t>(id);
    if (class_cache[i] == nullptr) {
        class_cache[i] = reinterpret_cast<PyTypeObject*>(kClasses[i].build());
    }
    return class_cache[i];
}

PyTypeObject* cached_class(ClassId id) noexcept { return class_cache[static_cast<std::size_t>(id)]; }

}  // namespace tarvik::py

PyMODINIT_FUNC PyInit_tarvik_ai(void) {
    return tarvik::py::guarded([] { return tarvik::py::init_module(); });
}
