/*
 * Turns player views into Python objects. Cells become (row, col) tuples, and seen entities become
 * 5-tuples whose kind is one of the interned names that init_kind_names prepares. Each builder
 * holds its new container in a Ref, so a failed allocation returns nullptr and the partly built
 * container is released.
 */
#include "native/python_values.hpp"

#include <string>
#include <string_view>

#include "engine/entities.hpp"
#include "native/module_parts.hpp"
#include "pyglue/numbers.hpp"

namespace tarvik::native {

namespace {

using tarvik::py::new_int;
using tarvik::py::Ref;

// Indexed by EntityKind; strong references for the life of the process.
PyObject* kind_names[5] = {};

PyObject* new_cell(std::uint64_t row, std::uint64_t col) {
    Ref r = Ref::steal(new_int(row));
    if (!r) return nullptr;
    Ref c = Ref::steal(new_int(col));
    if (!c) return nullptr;
    // PyTuple_Pack takes its own references, and `r` and `c` drop theirs on return.
    return PyTuple_Pack(2, r.get(), c.get());
}

PyObject* new_seen(const EntityView& e) {
    Ref tuple = Ref::steal(PyTuple_New(5));
    if (!tuple) return nullptr;
    PyObject* t = tuple.get();
    // This needs init_kind_names to have filled this kind's slot. PyTuple_SET_ITEM steals each
    // reference given to it.
    PyTuple_SET_ITEM(t, 0, Py_NewRef(kind_names[static_cast<int>(e.kind)]));
    PyObject* row = new_int(e.row);
    if (row == nullptr) return nullptr;
    PyTuple_SET_ITEM(t, 1, row);
    PyObject* col = new_int(e.col);
    if (col == nullptr) return nullptr;
    PyTuple_SET_ITEM(t, 2, col);
    if (e.has_owner()) {
        PyObject* player = new_int(e.player);
        if (player == nullptr) return nullptr;
        PyTuple_SET_ITEM(t, 3, player);
        PyTuple_SET_ITEM(t, 4, Py_NewRef(e.alive ? Py_True : Py_False));
    } else {
        PyTuple_SET_ITEM(t, 3, Py_NewRef(Py_None));
        PyTuple_SET_ITEM(t, 4, Py_NewRef(Py_None));
    }
    return tuple.release();
}

}  // namespace

bool init_kind_names() {
    const EntityKind kinds[] = {EntityKind::Water, EntityKind::Food, EntityKind::Hill, EntityKind::Ant};
    for (EntityKind kind : kinds) {
        const int i = static_cast<int>(kind);
        // Slots already set are skipped, so a repeated call, or a call after a failed one, only
        // creates the missing names.
        if (kind_names[i] != nullptr) continue;
        const std::string_view name = entity_name(kind);
        kind_names[i] = PyUnicode_InternFromString(std::string(name).c_str());
        if (kind_names[i] == nullptr) return false;
    }
    return true;
}

PyObject* new_cell_list(const Map& map, const std::vector<std::uint64_t>& cells) {
    // PyList_New leaves the slots empty. Each slot is filled once by PyList_SET_ITEM, which steals
    // the new tuple.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cells.size())));
    if (!list) return nullptr;
    for (std::size_t a = 0; a < cells.size(); ++a) {
        PyObject* cell = new_cell(map.row_of(cells[a]), map.col_of(cells[a]));
        if (cell == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(a), cell);
    }
    return list.release();
}

PyObject* new_seen_list(const std::vector<EntityView>& seen) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(seen.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        PyObject* item = new_seen(seen[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

}  // namespace tarvik::native
