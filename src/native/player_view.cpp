/*
 * Builds one player's view from the grid. Each live ant's sight becomes per-row spans of cell
 * indices, which are counting-sorted into row buckets kept in ViewScratch. Each row's spans are
 * then sorted and walked as a union, so every visible cell is visited once through the map's
 * occupied-cell iterator. The turn's dead ants within sight are merged in by a key that keeps
 * row-major order with a hill before its ant. append_turn_message writes the ants, the view and
 * the turn facts as one line of JSON.
 */
#include "native/player_view.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <cstddef>
#include <utility>

#include "engine/entities.hpp"

namespace tarvik::native {

namespace {

using Span = ViewScratch::Span;

// The spans of `row` (sorted by first cell), from the counting sort below.
struct RowSpans {
    const Span* begin;
    const Span* end;

    // How many spans hold `cell`.
    std::size_t covering(std::uint64_t cell) const noexcept {
        std::size_t n = 0;
        // The loop stops at the first span that starts past `cell`, which requires the spans to be
        // sorted by first cell. Each span with first <= cell <= last counts once.
        for (const Span* s = begin; s != end && s->first <= cell; ++s) n += cell <= s->last;
        return n;
    }
};

std::uint64_t view_key(const EntityView& e, std::uint64_t cols) noexcept {
    // The key is the cell index times two, plus 0 for a hill and 1 otherwise. With cols 10, a hill
    // at row 1, col 2 has key 24 and the ant on it has key 25.
    return (e.row * cols + e.col) * 2 + (e.kind == EntityKind::Hill ? 0 : 1);
}

void append_number(std::string& out, std::uint64_t value) {
    // 20 characters hold the largest uint64, 18446744073709551615.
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

std::vector<EntityView> visible_entities(const Map& map, const TurnView& turn, const RadiusShape& sight,
                                         std::uint64_t player, ViewScratch& scratch) {
    const std::uint64_t rows = map.rows();
    const std::uint64_t cols = map.cols();
    const std::vector<std::uint64_t>& ants = turn.live(player);

    // The sight of every live ant as row spans, counting-sorted by row: each
    // cell within sight is then walked once however many ants see it.
    std::vector<std::uint64_t>& start = scratch.row_start_;
    start.assign(rows + 1, 0);
    auto each_span = [&](auto&& f) {
        for (const std::uint64_t cell : ants) {
            for_each_row_within(sight, rows, cols, map.row_of(cell), map.col_of(cell),
                                [&](std::uint64_t r, std::uint64_t first, std::uint64_t last) { f(r, first, last); });
        }
    };
    // The first pass counts spans per row in start[r + 1]. The prefix sum then turns counts into
    // offsets: counts 2, 0, 1 give start = 0, 2, 2, 3.
    each_span([&](std::uint64_t r, std::uint64_t, std::uint64_t) { ++start[r + 1]; });
    for (std::uint64_t r = 0; r < rows; ++r) start[r + 1] += start[r];
    std::vector<Span>& spans = scratch.spans_;
    spans.resize(start[rows]);
    {
        // In the second pass, each_span yields the same spans in the same order, and each one is
        // written to the next free slot of its row.
        std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
        each_span([&](std::uint64_t r, std::uint64_t first, std::uint64_t last) { spans[next[r]++] = {first, last}; });
    }
    auto row_spans = [&](std::uint64_t r) {
        return RowSpans{spans.data() + start[r], spans.data() + start[r + 1]};
    };

    std::vector<EntityView> seen;
    for (std::uint64_t r = 0; r < rows; ++r) {
        if (start[r] == start[r + 1]) continue;
        std::sort(spans.begin() + static_cast<std::ptrdiff_t>(start[r]),
                  spans.begin() + static_cast<std::ptrdiff_t>(start[r + 1]),
                  [](const Span& a, const Span& b) { return a.first < b.first; });
        const RowSpans here = row_spans(r);
        std::uint64_t done = 0;  // cells below `done` are walked
        for (const Span* s = here.begin; s != here.end; ++s) {
            // Each span is clipped to cells not yet walked. Spans [2, 5] and [4, 8] walk 2..5 and
            // then 6..8, and a span lying inside an earlier one is skipped.
            const std::uint64_t first = s->first > done ? s->first : done;
            if (first > s->last) continue;
            done = s->last + 1;
            map.occupied().for_each_in(first, s->last, [&](std::uint64_t index) {
                const Cell& cell = map.cell(index);
                // Span bounds are cell indices, so the column is the index minus the row's first
                // cell.
                const std::uint64_t c = index - r * cols;
                // The hill entry is pushed before the ant's entry, which matches view_key order.
                if (cell.kind == EntityKind::Ant && cell.on_hill()) {
                    seen.push_back(EntityView{r, c, EntityKind::Hill, cell.hill_player, cell.hill_alive()});
                }
                // A live ant of the player sits in the middle of its own sight:
                // it is seen when another of its ants sees it.
                const bool own = cell.kind == EntityKind::Ant && cell.alive() && cell.player == player;
                if (!own || here.covering(index) > 1) {
                    seen.push_back(EntityView{r, c, cell.kind, cell.player, cell.alive()});
                }
            });
        }
    }

    // The turn's dead ants (row-major) have left the grid: merged in where they fell.
    std::vector<EntityView>& dead = scratch.dead_;
    dead.clear();
    for (const DeadAnt& ant : turn.dead()) {
        // A dead ant is kept only if some span of a live ant covers its cell.
        if (row_spans(map.row_of(ant.cell)).covering(ant.cell) > 0) {
            dead.push_back(EntityView{map.row_of(ant.cell), map.col_of(ant.cell), EntityKind::Ant, ant.player, false});
        }
    }
    if (dead.empty()) return seen;
    std::vector<EntityView> merged(seen.size() + dead.size());
    // Both inputs must be sorted by view_key: `seen` is sorted by the walk order above, and `dead`
    // by the row-major order of turn.dead().
    std::merge(seen.begin(), seen.end(), dead.begin(), dead.end(), merged.begin(),
               [&](const EntityView& a, const EntityView& b) { return view_key(a, cols) < view_key(b, cols); });
    return merged;
}

void append_turn_message(const Map& map, const std::vector<std::uint64_t>& ants, const std::vector<EntityView>& seen,
                         const TurnFacts& facts, std::string& out) {
    // A size estimate, so that most appends do not reallocate.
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
        // Entities without an owner get null for both player and alive.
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
