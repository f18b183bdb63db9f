/*
 * Kills every live ant whose count of enemies in attack range is at least the smallest count among
 * those enemies. Live ants are gathered in increasing cell order, and each gets a list of enemy
 * positions within that vector, stored flat with enemies_begin marking each ant's slice. All
 * deaths are decided from these fixed counts before any is applied, so the order in which ants are
 * examined cannot change who dies. Each enemy of a dying ant earns an attack record and an
 * ants_killed credit.
 */
#include <algorithm>
#include <cassert>
#include <limits>

#include "engine/phases.hpp"

namespace tarvik {

namespace {

struct Fighter {
    std::uint64_t index;
    std::uint8_t player;
};

struct Attack {
    std::uint64_t attacker;  // cell index
    std::uint8_t attacker_player;
    std::uint64_t victim;    // cell index
};

}  // namespace

void resolve_combat(Game& game) {
    Map& map = game.map;
    std::vector<Fighter> fighters;
    map.ants().for_each([&](std::uint64_t index) {
        const Cell& cell = map.cell(index);
        if (cell.alive()) fighters.push_back({index, cell.player});
    });
    if (fighters.empty()) return;

    // Enemy lists (as positions in `fighters`), all computed on the same grid.
    const RadiusShape shape(game.config.attack_radius2, map.rows());
    std::vector<std::uint32_t> enemies;
    // Entry i+1 holds the end of ant i's slice, so entry 0 stays 0 and enemy_count is a
    // subtraction.
    std::vector<std::uint64_t> enemies_begin(fighters.size() + 1, 0);
    for (std::size_t i = 0; i < fighters.size(); ++i) {
        const Fighter& a = fighters[i];
        map.for_each_within(map.ants(), map.row_of(a.index), map.col_of(a.index), shape,
                            [&](const SeenEntity& seen, std::uint64_t, std::uint64_t, std::uint64_t index) {
                                if (seen.kind != EntityKind::Ant || !seen.alive || seen.player == a.player) return;
                                // Binary search works because for_each visits indices in
                                // increasing order, so fighters is sorted by cell index.
                                auto found = std::lower_bound(
                                    fighters.begin(), fighters.end(), index,
                                    [](const Fighter& f, std::uint64_t cell) { return f.index < cell; });
                                enemies.push_back(static_cast<std::uint32_t>(found - fighters.begin()));
                            });
        enemies_begin[i + 1] = enemies.size();
    }
    auto enemy_count = [&](std::size_t i) { return enemies_begin[i + 1] - enemies_begin[i]; };

    std::vector<std::size_t> deaths;
    std::vector<Attack> attacks;
    for (std::size_t i = 0; i < fighters.size(); ++i) {
        const std::uint64_t own = enemy_count(i);
        if (own == 0) continue;
        std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
        for (std::uint64_t e = enemies_begin[i]; e < enemies_begin[i + 1]; ++e) {
            fewest = std::min(fewest, enemy_count(enemies[e]));
        }
        // Example: an ant with 2 enemies, whose own enemy counts are 1 and 3, has fewest = 1 and
        // dies since 2 >= 1. An ant with 1 enemy that itself faces 3 ants survives, since 1 < 3.
        if (own < fewest) continue;
        deaths.push_back(i);
        for (std::uint64_t e = enemies_begin[i]; e < enemies_begin[i + 1]; ++e) {
            const Fighter& enemy = fighters[enemies[e]];
            attacks.push_back({enemy.index, enemy.player, fighters[i].index});
        }
    }

    // Deaths are applied only now, so an ant dying this turn still counted as an enemy, and still
    // earns kills, in the decisions above.
    for (std::size_t i : deaths) {
        const Fighter& victim = fighters[i];
        assert(victim.player < game.players());
        map.set_alive(victim.index, false);
        ++game.turn_stats[victim.player].ants_lost;
    }
    // One record per attacker-victim pair: an ant in range of two dying ants is credited with two
    // kills.
    for (const Attack& attack : attacks) {
        game.recorder->ant_attacked(game.turn, map.row_of(attack.attacker), map.col_of(attack.attacker),
                                    map.row_of(attack.victim), map.col_of(attack.victim));
        assert(attack.attacker_player < game.players());
        ++game.turn_stats[attack.attacker_player].ants_killed;
    }
}

}  // namespace tarvik
