#pragma once
// The fixed constants of the rules: the same for every game, never changed.
#include <cstdint>

namespace tarvik {

// Points a player gains for razing a hill, and its owner loses.
inline constexpr std::uint64_t kRazeReward = 2;
inline constexpr std::uint64_t kRazePenalty = 1;

// Food making up at least this share of food and ants (live and dead) for
// kTooMuchFoodTurns consecutive turns ends the game.
inline constexpr double kTooMuchFoodShare = 0.85;
inline constexpr std::uint64_t kTooMuchFoodTurns = 150;

}  // namespace tarvik
