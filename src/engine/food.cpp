/*
 * Runs the food phases of a turn. harvest_food removes each food item that has ants within the
 * food radius: it credits one ant's player's hive when all those ants share a player, and drops
 * the food without credit when players are mixed. spawn_food tops the board up toward the game's
 * food target by sampling empty cells at random. Both report every removal or placement to the
 * replay recorder with the current turn.
 */
#include <algorithm>
#include <cassert>
#include <unordered_set>

#include "engine/phases.hpp"

namespace tarvik {

void harvest_food(Game& game) {
    Map& map = game.map;
    // The food indices are copied first because the loop clears food cells, which changes the set
    // it would otherwise be walking.
    std::vector<std::uint64_t> foods;
    foods.reserve(map.food().count());
    map.food().for_each([&](std::uint64_t index) { foods.push_back(index); });

    // These are the ants that have already harvested this turn, so each ant collects at most one
    // food item per call.
    std::unordered_set<std::uint64_t> harvesters;  // membership only
    struct Near {
        std::uint64_t index;
        std::uint8_t player;
    };
    std::vector<Near> near;
    const RadiusShape shape(game.config.food_radius2, map.rows());
    for (std::uint64_t food : foods) {
        const std::uint64_t row = map.row_of(food);
        const std::uint64_t col = map.col_of(food);
        near.clear();
        bool contested = false;
        map.for_each_within(map.ants(), row, col, shape,
                            [&](const SeenEntity& seen, std::uint64_t, std::uint64_t, std::uint64_t index) {
                                if (seen.kind != EntityKind::Ant) return;  // dead ants count too
                                // One ant of a player other than the first ant's is enough to make
                                // the food contested.
                                if (!near.empty() && near.front().player != seen.player) contested = true;
                                near.push_back({index, seen.player});
                            });
        if (near.empty()) continue;
        if (contested) {
            map.clear(food);
            game.recorder->food_removed(game.turn, row, col);
            continue;
        }
        // The first nearby ant in row-major order that is not yet a harvester takes the food. If
        // every nearby ant has already harvested, the food stays on the board.
        auto harvester = std::find_if(near.begin(), near.end(),
                                      [&](const Near& ant) { return !harvesters.contains(ant.index); });
        if (harvester == near.end()) continue;
        const std::uint8_t player = harvester->player;
        assert(player < game.players());
        ++game.hive[player];
        ++game.turn_stats[player].food_harvested;
        harvesters.insert(harvester->index);
        map.clear(food);
        game.recorder->food_removed(game.turn, row, col);
    }
}

void spawn_food(Game& game) {
    Map& map = game.map;
    const std::uint64_t count = map.food().count();
    if (count >= game.food_target) return;
    const std::uint64_t empty = map.empty_count();
    // The count of new food is capped by the free room. Example: a target of 10 with 7 food and 2
    // empty cells gives k = 2.
    const std::uint64_t k = std::min(game.food_target - count, empty);
    std::vector<std::uint64_t> picks;
    sample_indices(game.rng, empty, k, picks);
    // The sample indexes the empty cells as they were before any food is placed.
    for (std::uint64_t& pick : picks) pick = map.nth_empty(pick);
    for (std::uint64_t cell : picks) {
        map.place_food(cell);
        game.recorder->food_spawned(game.turn, map.row_of(cell), map.col_of(cell));
    }
}

}  // namespace tarvik
