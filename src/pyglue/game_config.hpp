#pragma once
// The engine's game configuration from bound arguments, one per row of the
// parameter table, and the argument names that go with it, so that every
// constructor taking game parameters names and converts them alike.
#include <array>
#include <cstddef>

#include "engine/parameters.hpp"
#include "pyglue/arguments.hpp"

namespace tarvik::py {

// `lead`, then the names of the first `Count` game parameters, then `trail`:
// the names of a constructor's parameters.
template <std::size_t Count, std::size_t Lead, std::size_t Trail>
constexpr std::array<const char*, Lead + Count + Trail> with_game_parameters(
    const std::array<const char*, Lead>& lead, const std::array<const char*, Trail>& trail) {
    static_assert(Count <= kGameParameters.size());
    std::array<const char*, Lead + Count + Trail> names{};
    for (std::size_t i = 0; i < Lead; ++i) names[i] = lead[i];
    for (std::size_t k = 0; k < Count; ++k) names[Lead + k] = kGameParameters[k].name.data();
    for (std::size_t i = 0; i < Trail; ++i) names[Lead + Count + i] = trail[i];
    return names;
}

template <std::size_t N>
constexpr Signature signature_of(const char* display, const std::array<const char*, N>& names,
                                 std::size_t required) {
    static_assert(N <= kMaxParams, "raise kMaxParams");
    return Signature{display, names.data(), N, required};
}

// Fills the first `count` game parameters of `config` from bound arguments
// `first`.. on: an omitted one takes its default, one outside its range is a
// ValueError.
inline bool convert_game_parameters(const Signature& sig, const BoundArgs& args, std::size_t first,
                                    std::size_t count, tarvik::GameConfig& config) {
    for (std::size_t k = 0; k < count; ++k) {
        const tarvik::GameParameter& parameter = kGameParameters[k];
        std::uint64_t& value = config.*parameter.field;
        if (args[first + k] == nullptr) {
            value = parameter.default_value;
            continue;
        }
        if (!convert_arg(sig, args, first + k, convert_u64, value)) return false;
        if (value < parameter.min || value > parameter.max) {
            PyErr_Format(PyExc_ValueError, "argument '%s' must be from %llu to %llu, not %llu", sig.names[first + k],
                         static_cast<unsigned long long>(parameter.min),
                         static_cast<unsigned long long>(parameter.max), static_cast<unsigned long long>(value));
            return false;
        }
    }
    return true;
}

}  // namespace tarvik::py
