// tarvik._native: the toolkit's private module (never part of tarvik_ai's
// surface): a match's game (MatchGame), games for reinforcement learning
// (Games), the fair merge, and the tables the Python side is made from.
// Single-phase initialisation, one module object per process: the engine's
// failure class and the kind names are the process's, as tarvik_ai's are.

#include "native/boundary.hpp"
#include "pyglue/home_interpreter.hpp"
#include "native/module_parts.hpp"

namespace tarvik::native {

namespace {

PyObject* the_module = nullptr;
tarvik::py::HomeInterpreter home_interpreter;
// Strong references for the life of the process, as tarvik_ai keeps its
// classes: the types and their attribute names outlive the module's
// teardown at exit.
PyObject* the_classes[2] = {};

PyMethodDef module_methods[] = {
    {"merge_orders", as_method(merge_orders_function), METH_VARARGS | METH_KEYWORDS,
     "merge_orders(per_player, turn)\n--\n\n"
     "The fair merge the games use, over any objects: a list of (player, order)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tarvik._native",
    "Private: the engine's games for the toolkit (a match's game, games for tarvik.rl) and its tables.",
    0,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool add_class(PyObject* module, const char* name, PyObject*& kept, PyObject* (*build)()) {
    if (kept == nullptr) kept = build();
    return kept != nullptr && PyModule_AddObjectRef(module, name, kept) == 0;
}

PyObject* init_module() {
    if (!home_interpreter.claim("tarvik._native can only be imported in the interpreter that first imported it")) {
        return nullptr;
    }
    if (the_module != nullptr) return Py_NewRef(the_module);
    if (!init_engine_error_class() || !init_kind_names()) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (PyModule_AddObjectRef(module.get(), "EngineError", engine_error_class()) < 0 ||
        !add_class(module.get(), "MatchGame", the_classes[0], build_match_game_class) ||
        !add_class(module.get(), "Games", the_classes[1], build_games_class) || !add_tables(module.get())) {
        return nullptr;
    }
    the_module = module.release();
    return Py_NewRef(the_module);
}

}  // namespace

}  // namespace tarvik::native

PyMODINIT_FUNC PyInit__native(void) {
    return tarvik::native::guarded([] { return tarvik::native::init_module(); });
}
