/*
 * Maps a reward name to its RewardKind, and computes one player's reward and end flags for a step
 * from the game state after that step.
 */
#include "native/seat_results.hpp"

namespace tarvik::native {

std::optional<RewardKind> reward_kind_named(std::string_view name) noexcept {
    for (std::size_t k = 0; k < kRewardNames.size(); ++k) {
        // The index in kRewardNames is the enum value, so both must list the kinds in the same
        // order.
        if (kRewardNames[k] == name) return static_cast<RewardKind>(k);
    }
    return std::nullopt;
}

SeatResult seat_result(RewardKind kind, const Game& game, std::uint64_t player, std::uint64_t live_ants,
                       const SeatBefore& before) noexcept {
    SeatResult result;
    if (!before.in_game) return result;
    // No live ant and nothing in the hive: the player never has an ant again.
    const bool out_of_game = live_ants == 0 && game.hive[player] == 0;
    if (game.finished()) {
        // Once the game has ended, every player still in is truncated if the turn limit ended it
        // and terminated otherwise.
        const bool by_limit = *game.finished_reason == FinishedReason::TurnLimitReached;
        result.truncated = by_limit;
        result.terminated = !by_limit;
    } else {
        result.terminated = out_of_game;
    }
    result.in_game = !result.terminated && !result.truncated;
    if (kind == RewardKind::Score) {
        // Scores are far below 2**63; a razing can lower one.
        result.reward = static_cast<double>(static_cast<std::int64_t>(game.scores[player]) -
                                            static_cast<std::int64_t>(before.score));
    } else if (game.finished()) {
        result.reward = !game.winner ? 0.0 : *game.winner == player ? 1.0 : -1.0;
    } else {
        result.reward = out_of_game ? -1.0 : 0.0;
    }
    return result;
}

}  // namespace tarvik::native
