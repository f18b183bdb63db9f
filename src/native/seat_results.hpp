#pragma once
// The reinforcement-learning rules of one player's step, written once for
// every environment (one game or many): its reward, and whether it leaves the
// game in that step (terminated, or truncated when the turn limit ended the
// game). No interpreter here.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/game.hpp"

namespace tarvik::native {

// "score": the change of the player's score. "win": at the end +1 to the
// winner and -1 to every other player (0 for all without a winner), and -1
// to a player that leaves the game before the end.
enum class RewardKind : std::uint8_t { Score, Win };
inline constexpr std::array<std::string_view, 2> kRewardNames = {"score", "win"};

std::optional<RewardKind> reward_kind_named(std::string_view name) noexcept;

// What a player was before the step: its score, and whether it was still in
// the game (a player that left has nothing more: reward 0, no flag).
struct SeatBefore {
    std::uint64_t score = 0;
    bool in_game = true;
};

struct SeatResult {
    double reward = 0.0;
    bool terminated = false;
    bool truncated = false;
    bool in_game = false;  // after the step
};

// The result of `player`'s step in `game` (now after the step), which left
// the player `live_ants` live ants.
SeatResult seat_result(RewardKind kind, const Game& game, std::uint64_t player, std::uint64_t live_ants,
                       const SeatBefore& before) noexcept;

}  // namespace tarvik::native
