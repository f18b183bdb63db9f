/*
 * Applies the hill phases. raze_hills clears the alive flag of each intact hill that a live enemy
 * ant stands on and moves points from the owner to the razer. spawn_from_hive turns food stored in
 * each player's hive into new ants on that player's free hills, chosen at random. Both update turn
 * statistics and report to the replay recorder.
 */
#include <algorithm>
#include <cassert>

#include "engine/phases.hpp"
#include "engine/rules.hpp"

namespace tarvik {

void raze_hills(Game& game) {
    Map& map = game.map;
    std::vector<std::uint64_t> razers;
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        if (cell.alive() && cell.on_hill() && cell.hill_alive() && cell.hill_player != cell.player) {
            razers.push_back(index);
        }
    });
    for (std::uint64_t index : razers) {
        const Cell& cell = map.cell(index);
        const std::uint8_t razer = cell.player;
        const std::uint8_t owner = cell.hill_player;
        assert(razer < game.players() && owner < game.players());
        // The razer gains the full reward even when the owner's score is too low to lose the full
        // penalty.
        game.scores[razer] += kRazeReward;
        // Scores are unsigned: a razing never takes one below zero.
        game.scores[owner] -= std::min(game.scores[owner], kRazePenalty);
        ++game.turn_stats[razer].hills_razed;
        ++game.turn_stats[owner].hills_lost;
        // The hill stays under the ant but is marked dead, so hill_alive() fails and the same hill
        // is not razed again on a later turn.
        map.set_hill_under(index, owner, false);
        game.recorder->hill_removed(game.turn, map.row_of(index), map.col_of(index));
    }
}

void spawn_from_hive(Game& game) {
    Map& map = game.map;
    const std::uint64_t players = game.players();

    // Free hills (row-major) and live ants, both as they were before any spawn.
    const std::vector<std::uint64_t> hills = free_hills(map);
    const std::vector<std::uint64_t> live = live_ants_per_player(game);

    std::vector<std::uint64_t> own_hills;
    std::vector<std::uint64_t> picks;
    for (std::uint64_t player = 0; player < players; ++player) {
        // The colony limit is tested once per player against the count taken before any spawn, not
        // once per new ant.
        if (game.hive[player] == 0 || live[player] >= game.config.max_colony_size) continue;
        own_hills.clear();
        for (std::uint64_t hill : hills) {
            if (map.cell(hill).player == player) own_hills.push_back(hill);
        }
        // Example: a hive of 5 with 2 free hills gives k = 2, leaving 3 in the hive. A hive of 1
        // with 3 hills spawns one ant on a randomly sampled hill.
        const std::uint64_t k = std::min<std::uint64_t>(game.hive[player], own_hills.size());
        picks.clear();
        sample_indices(game.rng, own_hills.size(), k, picks);
        game.hive[player] -= k;
        game.turn_stats[player].ants_spawned += k;
        // The new ants occupy their hills; since `hills` was taken before the loop, later players
        // still see their own hills as they were.
        for (std::uint64_t pick : picks) {
            const std::uint64_t hill = own_hills[pick];
            const AntId id = game.ant_ids.next();
            const auto owner = static_cast<std::uint8_t>(player);
            map.place_ant_on_hill(hill, id, owner, true, owner, true);
            game.recorder->ant_spawned(game.turn, id, player, map.row_of(hill), map.col_of(hill));
        }
    }
}

}  // namespace tarvik
