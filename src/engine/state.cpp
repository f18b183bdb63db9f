/*
 * Builds the per-call Snapshot from a Game: scoreboard fields are copied, then live ants are
 * placed grouped by player through a counting sort over one row-major pass, and each ant's field
 * of vision is appended to the shared seen buffer.
 */
#include "engine/state.hpp"

#include <cassert>

#include "engine/game.hpp"

namespace tarvik {

Snapshot build_state(const Game& game) {
    const Map& map = game.map;
    const std::uint64_t players = game.players();
    Snapshot state;
    state.turn = game.turn;
    state.scores = game.scores;
    state.hive = game.hive;
    state.turn_stats = game.turn_stats;
    state.finished = game.finished();
    state.finished_reason = game.finished_reason;
    state.winner = game.winner;

    // Live ants in row-major order, then grouped by player keeping that order.
    std::vector<std::uint64_t> live;
    live.reserve(map.ants().count());
    // player_begin[p + 1] first counts player p's live ants; the loop below turns those counts
    // into offsets, e.g. counts 3 and 2 for two players give [0, 3, 5].
    state.player_begin.assign(players + 1, 0);
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        if (!cell.alive()) return;
        assert(cell.player < players);
        live.push_back(index);
        ++state.player_begin[cell.player + 1];
    });
    for (std::uint64_t p = 0; p < players; ++p) state.player_begin[p + 1] += state.player_begin[p];

    const RadiusShape shape(game.config.fov_radius2, map.rows());
    // Running write position per player, starting at each group's begin, so ants keep row-major
    // order within their group.
    std::vector<std::uint64_t> next(state.player_begin.begin(), state.player_begin.end() - 1);
    state.ants.resize(live.size());
    for (std::uint64_t index : live) {
        const Cell& cell = map.cell(index);
        const std::uint64_t row = map.row_of(index);
        const std::uint64_t col = map.col_of(index);
        AntView& ant = state.ants[next[cell.player]++];
        ant.id = map.ant_id(cell);
        ant.row = row;
        ant.col = col;
        ant.player = cell.player;
        ant.alive = true;
        ant.seen_begin = state.seen.size();
        // Each ant's vision is the contiguous run appended during its own call, recorded as
        // seen_begin and seen_count.
        map.for_each_within(map.occupied(), row, col, shape,
                            [&](const SeenEntity& seen, std::uint64_t r, std::uint64_t c, std::uint64_t) {
                                state.seen.push_back(EntityView{r, c, seen.kind, seen.player, seen.alive});
                            });
        ant.seen_count = state.seen.size() - ant.seen_begin;
    }
    return state;
}

}  // namespace tarvik
