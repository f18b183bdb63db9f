#pragma once
// The game parameters, one row each, in the order the Game constructor takes
// them after the map text. Every module that builds a game and the toolkit's
// configuration, command-line options and documentation are made from this
// table, so a new parameter is added here and in GameConfig only.
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/game.hpp"

namespace tarvik {

struct GameParameter {
    std::string_view name;
    std::uint64_t GameConfig::*field;
    std::uint64_t default_value;  // what the toolkit plays when nothing is given
    std::uint64_t min;
    std::uint64_t max;
    std::string_view description;
};

inline constexpr std::uint64_t kParameterMax = std::numeric_limits<std::uint64_t>::max();

inline constexpr std::array<GameParameter, 7> kGameParameters{{
    {"fov_radius2", &GameConfig::fov_radius2, 77, 0, kParameterMax, "squared radius of an ant's field of vision"},
    {"attack_radius2", &GameConfig::attack_radius2, 5, 0, kParameterMax, "squared radius within which ants fight"},
    {"food_radius2", &GameConfig::food_radius2, 1, 0, kParameterMax,
     "squared radius within which an ant gathers food"},
    {"food_rate", &GameConfig::food_rate, 4, 0, kParameterMax, "food kept on the map per player"},
    {"max_turns", &GameConfig::max_turns, 500, 0, kParameterMax, "the game ends at this turn"},
    {"max_colony_size", &GameConfig::max_colony_size, 100, 0, kParameterMax,
     "a hive stops spawning while its player has this many live ants"},
    {"seed", &GameConfig::seed, 0, 0, kParameterMax, "seed of the game's random generator"},
}};

}  // namespace tarvik
