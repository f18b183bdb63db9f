#pragma once
// The game record one Python Game owns, its construction and start().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ant_id.hpp"
#include "engine/map.hpp"
#include "engine/random.hpp"
#include "engine/replay.hpp"
#include "engine/state.hpp"
#include "engine/types.hpp"

namespace tarvik {

struct GameConfig {
    std::uint64_t fov_radius2 = 0;
    std::uint64_t attack_radius2 = 0;
    std::uint64_t food_radius2 = 0;
    std::uint64_t food_rate = 0;
    std::uint64_t max_turns = 0;
    std::uint64_t max_colony_size = 0;
    std::uint64_t seed = 0;
    std::optional<std::string> replay_filename;
};

struct Game {
    // Parses the map (throws EngineError on a bad map, std::bad_alloc when a
    // grid or the per-player tables cannot be allocated).
    Game(std::string map_contents, GameConfig config);

    AntIdSource ant_ids;  // before `map`: the parse draws ids from it
    Map map;
    std::string map_contents;
    std::unique_ptr<ReplayRecorder> recorder;
    ChaCha12Rng rng;
    std::vector<std::uint64_t> scores;
    std::vector<std::uint64_t> hive;
    std::vector<TurnStats> turn_stats;
    std::uint64_t fov_radius2;
    std::uint64_t attack_radius2;
    std::uint64_t food_radius2;
    std::uint64_t turn = 0;
    std::uint64_t food_target;
    std::uint64_t too_much_food_limit = 150;
    std::uint64_t too_much_food_turns = 0;
    std::uint64_t raze_reward = 2;
    std::uint64_t raze_penalty = 1;
    std::uint64_t max_turns;
    std::uint64_t max_colony_size;
    bool started = false;
    bool finished = false;
    std::optional<FinishedReason> finished_reason;
    std::optional<std::uint64_t> winner;

    std::uint64_t players() const noexcept { return map.players(); }
};

// Resets the game and returns the opening state.
Snapshot start_game(Game& game);

// Live ants of each player, zero for a player without ants.
std::vector<std::uint64_t> live_ants_per_player(const Game& game);

// Throws EngineError with an index-out-of-range message unless player < players.
void check_player_index(const Game& game, std::uint64_t player);

}  // namespace tarvik
