#pragma once
// The engine's game configuration from bound arguments, one per row of the
// parameter table, and the argument names that go with it, so that every
// constructor taking game parameters names and converts them alike.
#include <array>
#include <cstddef>
#include <string_view>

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

// The pieces of a constructor's docstring: `head` ("Game("), `lead`, the
// first `Count` game parameters and `trail` (each written as the text
// signature shows it, "replay_filename=None") joined by ", ", then `tail`
// (")\n--\n\nThe doc."). Joined by `joined_text`, so that no text signature
// spells the table out again.
template <std::size_t Count, std::size_t Lead, std::size_t Trail>
constexpr auto constructor_doc(std::string_view head, const std::array<std::string_view, Lead>& lead,
                               const std::array<std::string_view, Trail>& trail, std::string_view tail) {
    static_assert(Count <= kGameParameters.size());
    constexpr std::size_t names = Lead + Count + Trail;
    static_assert(names > 0);
    std::array<std::string_view, 2 * names + 1> parts{};
    std::size_t at = 0;
    parts[at++] = head;
    for (std::size_t i = 0; i < names; ++i) {
        if (i > 0) parts[at++] = ", ";
        parts[at++] = i < Lead ? lead[i] : i < Lead + Count ? kGameParameters[i - Lead].name : trail[i - Lead - Count];
    }
    parts[at++] = tail;
    return parts;
}

template <std::size_t N>
constexpr std::size_t text_size(const std::array<std::string_view, N>& parts) {
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    return size;
}

// `Parts` joined into one NUL-terminated text, at compile time.
template <const auto& Parts>
constexpr auto joined_text() {
    std::array<char, text_size(Parts) + 1> text{};
    std::size_t at = 0;
    for (std::string_view part : Parts) {
        for (char c : part) text[at++] = c;
    }
    return text;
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
