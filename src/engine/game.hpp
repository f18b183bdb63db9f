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

    const GameConfig config;
    const std::string map_contents;
    AntIdSource ant_ids;  // before `map`: the parse draws ids from it
    Map map;
    // food_rate × players, saturated at 2^64 - 1.
    const std::uint64_t food_target;
    std::unique_ptr<ReplayRecorder> recorder;
    ChaCha12Rng rng;
    std::vector<std::uint64_t> scores;
    std::vector<std::uint64_t> hive;
    std::vector<TurnStats> turn_stats;
    std::uint64_t turn = 0;
    std::uint64_t too_much_food_turns = 0;
    bool started = false;
    // An update failed after its first change: the turn is half played, so
    // every update is refused until start().
    bool broken = false;
    std::optional<FinishedReason> finished_reason;  // set once the game has ended
    std::optional<std::uint64_t> winner;

    std::uint64_t players() const noexcept { return map.players(); }
    bool finished() const noexcept { return finished_reason.has_value(); }
};

// Starts a new game and returns its opening state. All or nothing: when it
// throws, the game is exactly as it was before the call.
Snapshot start_game(Game& game);

// Live ants of each player, zero for a player without ants.
inline std::vector<std::uint64_t> live_ants_per_player(const Game& game) { return live_ants_per_player(game.map); }

}  // namespace tarvik
