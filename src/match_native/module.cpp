// tarvik._match: a private module of the toolkit (never part of tarvik_ai's
// surface). Single-phase initialisation, one module object per process.
#include <cstdint>

#include "match_native/boundary.hpp"
#include "match_native/match_game.hpp"

namespace tarvik::match {

namespace {

PyObject* the_module = nullptr;
std::int64_t home_interpreter = -1;

PyObject* set_engine_error(PyObject*, PyObject* cls) {
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls),
                                                reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
        PyErr_SetString(PyExc_TypeError, "the engine error must be an exception class");
        return nullptr;
    }
    set_engine_error_class(cls);
    Py_RETURN_NONE;
}

PyMethodDef module_methods[] = {
    {"_set_engine_error", set_engine_error, METH_O,
     "_set_engine_error(cls, /)\n--\n\nThe class engine failures are raised as (tarvik.EngineError)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tarvik._match", "Private: the match runner's engine games and player views.",
    0, module_methods, nullptr, nullptr, nullptr, nullptr,
};

PyObject* init_module() {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter < 0) return nullptr;
    if (home_interpreter < 0) home_interpreter = interpreter;
    if (interpreter != home_interpreter) {
        PyErr_SetString(PyExc_ImportError, "tarvik._match can only be imported in the interpreter that first imported it");
        return nullptr;
    }
    if (the_module != nullptr) return Py_NewRef(the_module);
    if (!init_kind_names()) return nullptr;
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    Ref cls = Ref::steal(build_match_game_class());
    if (!cls || PyModule_AddObjectRef(module.get(), "MatchGame", cls.get()) < 0) return nullptr;
    the_module = module.release();
    return Py_NewRef(the_module);
}

}  // namespace

}  // namespace tarvik::match

PyMODINIT_FUNC PyInit__match(void) {
    return tarvik::match::guarded([] { return tarvik::match::init_module(); });
}
