/*
 * Removes each ant marked dead. Dead cells are collected first because the ant set must not change
 * during for_each. Each cell then gets its hill back or is cleared, and the ant's id, read
 * beforehand, is recorded.
 */
#include "engine/phases.hpp"

namespace tarvik {

void remove_dead_ants(Game& game) {
    Map& map = game.map;
    std::vector<std::uint64_t> dead;
    map.ants().for_each([&](std::uint64_t index) {
        if (!map.cell(index).alive()) dead.push_back(index);
    });
    for (std::uint64_t index : dead) {
        const Cell cell = map.cell(index);
        const AntId id = map.ant_id(cell);
        if (cell.on_hill()) {
            map.place_hill(index, cell.hill_player, cell.hill_alive());
        } else {
            map.clear(index);
        }
        game.recorder->ant_removed(game.turn, id);
    }
}

}  // namespace tarvik
