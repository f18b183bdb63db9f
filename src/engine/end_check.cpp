/*
 * Decides after a turn whether the game is over, testing in a fixed priority order. The tests are:
 * food dominating the board for too long (no winner), a single player left with live ants, and a
 * leader nobody can catch even by razing every free hill. The turn limit is checked last.
 * check_end sets finished_reason and winner only when a test fires. too_much_food updates a streak
 * counter on every call, so it runs first and exactly once per check.
 */
#include <algorithm>
#include <cassert>
#include <optional>

#include "engine/phases.hpp"
#include "engine/rules.hpp"

namespace tarvik {

namespace {

void finish(Game& game, FinishedReason reason, std::optional<std::uint64_t> winner) {
    game.finished_reason = reason;
    game.winner = winner;
}

// Counts consecutive food-heavy turns; true once the limit is reached.
bool too_much_food(Game& game) {
    const std::uint64_t food = game.map.food().count();
    const std::uint64_t ants = game.map.ants().count();  // live and dead
    const bool heavy = food + ants != 0 &&
                       static_cast<double>(food) / static_cast<double>(food + ants) >= kTooMuchFoodShare;
    // Any light turn resets the streak, so the limit needs kTooMuchFoodTurns heavy turns in a row.
    game.too_much_food_turns = heavy ? game.too_much_food_turns + 1 : 0;
    return game.too_much_food_turns >= kTooMuchFoodTurns;
}

std::optional<std::uint64_t> lone_survivor(const Game& game) {
    const std::vector<std::uint64_t> live = live_ants_per_player(game);
    std::optional<std::uint64_t> survivor;
    for (std::uint64_t player = 0; player < live.size(); ++player) {
        if (live[player] == 0) continue;
        // A second player with live ants rules out a lone survivor; no live ants at all also
        // yields nullopt.
        if (survivor) return std::nullopt;
        survivor = player;
    }
    return survivor;
}

std::optional<std::uint64_t> stabilized_leader(const Game& game) {
    const std::vector<std::uint64_t>& scores = game.scores;
    if (std::adjacent_find(scores.begin(), scores.end(), std::not_equal_to<>()) == scores.end()) {
        return std::nullopt;  // all equal (or no players)
    }
    std::uint64_t leader = 0;
    for (std::uint64_t p = 1; p < scores.size(); ++p) {
        // With >=, a tie for the top score goes to the highest-numbered tied player.
        if (scores[p] >= scores[leader]) leader = p;
    }
    std::vector<std::uint64_t> free_per_player(scores.size(), 0);
    const std::vector<std::uint64_t> free = free_hills(game.map);
    for (const std::uint64_t index : free) {
        assert(game.map.cell(index).player < game.players());
        ++free_per_player[game.map.cell(index).player];
    }
    const unsigned __int128 total_free = free.size();
    // Wide arithmetic: a best possible score never wraps around.
    for (std::uint64_t k = 0; k < scores.size(); ++k) {
        if (k == leader) continue;
        // A rival's best is its score plus kRazeReward for every free hill not its own. With 3
        // free hills, 1 of them the rival's, it can gain 2 times kRazeReward.
        const unsigned __int128 best =
            scores[k] + static_cast<unsigned __int128>(kRazeReward) * (total_free - free_per_player[k]);
        // A leader is returned only when no rival can strictly exceed its score.
        if (best > scores[leader]) return std::nullopt;
    }
    return leader;
}

}  // namespace

void check_end(Game& game) {
    if (too_much_food(game)) {
        finish(game, FinishedReason::TooMuchFood, std::nullopt);
    } else if (auto survivor = lone_survivor(game)) {
        finish(game, FinishedReason::LoneSurvivor, survivor);
    } else if (auto leader = stabilized_leader(game)) {
        finish(game, FinishedReason::RankStabilized, leader);
    } else if (game.turn >= game.config.max_turns) {
        finish(game, FinishedReason::TurnLimitReached, std::nullopt);
    }
}

}  // namespace tarvik
