#include "native/player_view.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "engine/entities.hpp"

namespace tarvik::native {

namespace {

// Sort key of an entity: its cell in row-major order, a hill first within it.
std::uint64_t view_key(const EntityView& e, std::uint64_t cols) noexcept {
    return (e.row * cols + e.col) * 2 + (e.kind == EntityKind::Hill ? 0 : 1);
}

void append_number(std::string& out, std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void append_numbers(std::string& out, const std::vector<std::uint64_t>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_number(out, values[i]);
    }
    out += ']';
}

}  // namespace

void SeenMarks::next_view(std::uint64_t cells) {
    if (stamps_.size() != cells * 2) {
        stamps_.assign(cells * 2, 0);
        epoch_ = 0;
    }
    if (++epoch_ == 0) {  // wrapped: old stamps could match again
        std::fill(stamps_.begin(), stamps_.end(), 0);
        epoch_ = 1;
    }
}

std::vector<const EntityView*> visible_entities(const Snapshot& state, std::uint64_t player, std::uint64_t cols,
                                                std::uint64_t cells, SeenMarks& marks) {
    marks.next_view(cells);
    std::vector<std::pair<std::uint64_t, const EntityView*>> keyed;
    for (std::uint64_t a = state.player_begin[player]; a < state.player_begin[player + 1]; ++a) {
        const AntView& ant = state.ants[a];
        for (std::uint64_t i = ant.seen_begin; i < ant.seen_begin + ant.seen_count; ++i) {
            const EntityView& e = state.seen[i];
            const std::uint64_t key = view_key(e, cols);
            if (marks.mark(key)) keyed.emplace_back(key, &e);
        }
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const EntityView*> seen;
    seen.reserve(keyed.size());
    for (const auto& [key, entity] : keyed) seen.push_back(entity);
    return seen;
}

void append_turn_message(const Snapshot& state, std::uint64_t player,
                         const std::vector<const EntityView*>& seen, std::string& out) {
    const std::uint64_t first = state.player_begin[player];
    const std::uint64_t last = state.player_begin[player + 1];
    out.reserve(out.size() + 96 + (last - first) * 12 + seen.size() * 64);
    out += "{\"type\":\"turn\",\"turn\":";
    append_number(out, state.turn);
    out += ",\"ants\":[";
    for (std::uint64_t a = first; a < last; ++a) {
        if (a > first) out += ',';
        out += '[';
        append_number(out, state.ants[a].row);
        out += ',';
        append_number(out, state.ants[a].col);
        out += ']';
    }
    out += "],\"seen\":[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const EntityView& e = *seen[i];
        if (i > 0) out += ',';
        out += "{\"kind\":\"";
        out += entity_name(e.kind);
        out += "\",\"row\":";
        append_number(out, e.row);
        out += ",\"col\":";
        append_number(out, e.col);
        if (e.has_owner()) {
            out += ",\"player\":";
            append_number(out, e.player);
            out += e.alive ? ",\"alive\":true}" : ",\"alive\":false}";
        } else {
            out += ",\"player\":null,\"alive\":null}";
        }
    }
    out += "],\"scores\":";
    append_numbers(out, state.scores);
    out += ",\"hive\":";
    append_number(out, state.hive[player]);
    out += "}\n";
}

}  // namespace tarvik::native
