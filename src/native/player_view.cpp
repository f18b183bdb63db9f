#include "native/player_view.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "engine/entities.hpp"

namespace tarvik::native {

namespace {

// Sort key of an entity: its cell in row-major order, a hill first within it.
// A cell holds at most one entity besides the hill under an ant, so the key
// also tells entities apart.
std::uint64_t view_key(std::uint64_t cell, EntityKind kind) noexcept {
    return cell * 2 + (kind == EntityKind::Hill ? 0 : 1);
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

std::vector<EntityView> visible_entities(const Map& map, const TurnView& turn, const RadiusShape& sight,
                                         std::uint64_t player, SeenMarks& marks) {
    marks.next_view(map.cell_count());
    std::vector<std::pair<std::uint64_t, EntityView>> keyed;
    for (const std::uint64_t cell : turn.live(player)) {
        const std::uint64_t row = map.row_of(cell);
        const std::uint64_t col = map.col_of(cell);
        map.for_each_within(map.occupied(), row, col, sight,
                            [&](const SeenEntity& e, std::uint64_t r, std::uint64_t c, std::uint64_t index) {
                                const std::uint64_t key = view_key(index, e.kind);
                                if (marks.mark(key)) keyed.emplace_back(key, EntityView{r, c, e.kind, e.player, e.alive});
                            });
        for (const DeadAnt& dead : turn.dead()) {
            const std::uint64_t r = map.row_of(dead.cell);
            const std::uint64_t c = map.col_of(dead.cell);
            if (!sight.contains(r > row ? r - row : row - r, c > col ? c - col : col - c)) continue;
            const std::uint64_t key = view_key(dead.cell, EntityKind::Ant);
            if (marks.mark(key)) keyed.emplace_back(key, EntityView{r, c, EntityKind::Ant, dead.player, false});
        }
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EntityView> seen;
    seen.reserve(keyed.size());
    for (const auto& [key, entity] : keyed) seen.push_back(entity);
    return seen;
}

void append_turn_message(const Map& map, const std::vector<std::uint64_t>& ants, const std::vector<EntityView>& seen,
                         const TurnFacts& facts, std::string& out) {
    out.reserve(out.size() + 96 + ants.size() * 12 + seen.size() * 64);
    out += "{\"type\":\"turn\",\"turn\":";
    append_number(out, facts.turn);
    out += ",\"ants\":[";
    for (std::size_t a = 0; a < ants.size(); ++a) {
        if (a > 0) out += ',';
        out += '[';
        append_number(out, map.row_of(ants[a]));
        out += ',';
        append_number(out, map.col_of(ants[a]));
        out += ']';
    }
    out += "],\"seen\":[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const EntityView& e = seen[i];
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
    append_numbers(out, facts.scores);
    out += ",\"hive\":";
    append_number(out, facts.hive);
    out += "}\n";
}

}  // namespace tarvik::native
