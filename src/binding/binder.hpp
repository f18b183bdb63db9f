#pragma once
// The argument binder: one parameter table per callable, one matching
// algorithm for both calling conventions (tuple + dict for constructors,
// vectorcall for methods), and the conversions into engine values. Every
// binding and conversion message of the module comes from here.
//
// All functions return false (or null) with a Python error set on failure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/types.hpp"
#include "binding/owned_ref.hpp"

namespace tarvik::py {

inline constexpr std::size_t kMaxParams = 9;

// Positional-or-keyword parameters; the first `required` must be given.
struct Signature {
    const char* display;  // "Game.update()": the name in binding messages
    const char* const* names;
    std::size_t count;
    std::size_t required;
};


template <std::size_t N>
constexpr Signature make_signature(const char* display, const char* const (&names)[N], std::size_t required) {
    static_assert(N <= kMaxParams, "raise kMaxParams");
    return Signature{display, names, N, required};
}

// Bound arguments: borrowed references, null for an omitted optional one.
struct BoundArgs {
    PyObject* values[kMaxParams] = {};
    PyObject* operator[](std::size_t i) const noexcept { return values[i]; }
};

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out);
bool bind(const Signature& sig, PyObject* const* args, std::size_t nargsf, PyObject* kwnames,
          BoundArgs& out);

// Converters, by kind of parameter.
bool convert_u64(PyObject* obj, std::uint64_t& out);
bool convert_text(PyObject* obj, std::string& out);
// Null (omitted) or None: absent.
bool convert_optional_text(PyObject* obj, std::optional<std::string>& out);
bool convert_direction(PyObject* obj, tarvik::Direction& out);
bool convert_action(PyObject* obj, tarvik::Action& out);
bool convert_actions(PyObject* obj, std::vector<tarvik::Action>& out);

// Replaces a pending TypeError by "argument 'P': <message>" with the same
// cause; any other error stays as it is.
void name_argument_error(const char* param) noexcept;

// Converts bound argument `index` with `converter`; a TypeError raised on the
// way is replaced by "argument 'P': <message>", keeping its cause.
template <class T>
bool convert_arg(const Signature& sig, const BoundArgs& args, std::size_t index,
                 bool (*converter)(PyObject*, T&), T& out) {
    if (converter(args[index], out)) return true;
    name_argument_error(sig.names[index]);
    return false;
}

}  // namespace tarvik::py
