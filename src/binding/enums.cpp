// Direction and FinishedReason: closed enumerations whose members are created
// once and stored on their class. Equality against the same class or any
// integer-like operand; no ordering, no hash, no __index__.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/error.hpp"
#include "engine/types.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"

namespace tarvik::py {

namespace {

// Describes one enumeration: its class name and its member names indexed by code. The same table
// names the class attributes and builds the repr.
struct EnumInfo {
    std::string_view class_name;
    const std::string_view* names;  // bare member names, in code order
    std::size_t count;
};

// The position of each name is its code: North is 0, East 1, South 2 and West 3. convert_direction
// casts that code to tarvik::Direction.
constexpr std::string_view kDirectionNames[] = {"North", "East", "South", "West"};

constexpr EnumInfo kDirection{"Direction", kDirectionNames, std::size(kDirectionNames)};
// The reasons' names are the engine's own table.
constexpr EnumInfo kReason{"FinishedReason", tarvik::kFinishedReasonNames, std::size(tarvik::kFinishedReasonNames)};

EnumObject* as_enum(PyObject* self) noexcept { return reinterpret_cast<EnumObject*>(self); }

// The repr is "Class.Member"; for example, a Direction with code 2 gives "Direction.South". The
// code indexes Info.names directly; codes come only from build_enum's loop and from
// new_finished_reason's checked value.
template <const EnumInfo& Info>
PyObject* enum_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        SharedBorrow borrow(as_enum(self)->borrow);
        if (!borrow) return nullptr;
        const std::string text = std::string(Info.class_name) + "." + std::string(Info.names[as_enum(self)->code]);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* enum_int(PyObject* self) {
    return guarded([&]() -> PyObject* {
        SharedBorrow borrow(as_enum(self)->borrow);
        if (!borrow) return nullptr;
        return PyLong_FromLong(as_enum(self)->code);
    });
}

// Another object of exactly the same type compares by code. Any other operand goes through
// PyLong_AsLongLong, so Direction.East == 1 is true. If the operand cannot be converted, an
// ordinary error is discarded and NotImplemented is returned, letting Python try the reflected
// side or fall back to identity. An interruption still propagates.
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    return guarded([&]() -> PyObject* {
        SharedBorrow borrow(as_enum(self)->borrow);
        if (!borrow) return nullptr;
        // Identify the operand first: an integer-like one has its __index__
        // called even when the operation is an ordering.
        long long value;
        if (Py_TYPE(other) == Py_TYPE(self)) {
            value = as_enum(other)->code;
        } else {
            value = PyLong_AsLongLong(other);
            if (value == -1 && PyErr_Occurred()) {
                if (!discard_ordinary_error()) return nullptr;
                Py_RETURN_NOTIMPLEMENTED;
            }
        }
        // Orderings return NotImplemented only after the operand was converted, so an ordering
        // such as < ends in Python's TypeError.
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = value == as_enum(self)->code;
        return PyBool_FromLong(op == Py_EQ ? equal : !equal);
    });
}

// Makes one member with the given code. The classes use no_constructor, so Python code cannot
// create members.
PyObject* new_member(PyTypeObject* type, std::uint8_t code) {
    EnumObject* obj = allocate_object<EnumObject>(type);
    if (obj == nullptr) return nullptr;
    obj->code = code;
    return reinterpret_cast<PyObject*>(obj);
}

// Creates the class, then stores one member per code as a class attribute under its bare name; for
// example, Direction.North holds code 0. On any failure it returns null, and the Ref drops the
// partly built class.
PyObject* build_enum(PyType_Spec& type_spec, const EnumInfo& info) {
    Ref cls = Ref::steal(PyType_FromSpec(&type_spec));
    if (!cls) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(cls.get());
    for (std::size_t code = 0; code < info.count; ++code) {
        Ref member = Ref::steal(new_member(type, static_cast<std::uint8_t>(code)));
        const std::string name(info.names[code]);
        if (!member || PyObject_SetAttrString(cls.get(), name.c_str(), member.get()) < 0) return nullptr;
    }
    // Frozen only now: the members had to be stored first.
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyType_Modified(type);
    return cls.release();
}

// IMMUTABLETYPE is deliberately left out here, because setting attributes on an immutable class is
// rejected. build_enum adds the flag once the members are stored.
constexpr unsigned kEnumFlags = Py_TPFLAGS_DEFAULT;

PyType_Slot direction_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents the direction an ant can move.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {Py_tp_repr, reinterpret_cast<void*>(enum_repr<kDirection>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_nb_int, reinterpret_cast<void*>(enum_int)},
    {0, nullptr},
};

PyType_Slot reason_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents the reason the game finished.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {Py_tp_repr, reinterpret_cast<void*>(enum_repr<kReason>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_nb_int, reinterpret_cast<void*>(enum_int)},
    {0, nullptr},
};

PyType_Spec direction_spec = {"tarvik_engine.Direction", sizeof(EnumObject), 0, kEnumFlags, direction_slots};
PyType_Spec reason_spec = {"tarvik_engine.FinishedReason", sizeof(EnumObject), 0, kEnumFlags, reason_slots};

}  // namespace

PyObject* build_direction_class() { return build_enum(direction_spec, kDirection); }

PyObject* build_finished_reason_class() { return build_enum(reason_spec, kReason); }

// Returns a new object on each call, so `is` against the class member is false while == matches by
// code. A code outside the reason table throws EngineError, which guarded turns into the engine
// error.
PyObject* new_finished_reason(tarvik::FinishedReason reason) {
    const auto code = static_cast<std::uint8_t>(reason);
    if (code >= kReason.count) throw tarvik::EngineError("Invalid finished reason code");
    return new_member(cached_class(ClassId::FinishedReason), code);
}

}  // namespace tarvik::py
