#include "native/games.hpp"

#include <cstring>
#include <new>

#include "engine/error.hpp"
#include "engine/turn.hpp"
#include "native/observation.hpp"

namespace tarvik::native {

GameBatch::GameBatch(std::string map_text, const GameConfig& config, std::size_t count, std::size_t threads)
    : map_text_(std::move(map_text)), config_(config), pool_(threads) {
    const Game probe(map_text_, config_);
    rows_ = probe.map.rows();
    cols_ = probe.map.cols();
    players_ = probe.players();
    features_ = MapFeatures(probe.map);
    if (count > slots_.max_size()) throw std::bad_alloc();
    slots_.resize(count);
}

void GameBatch::observe_all(Slot& slot, std::uint8_t* observations) {
    const RadiusShape sight(config_.fov_radius2, rows_);
    const std::size_t n = static_cast<std::size_t>(cells());
    for (std::uint64_t p = 0; p < players_; ++p) {
        std::uint8_t* out = observations != nullptr ? observations + p * kPlaneCount * n : nullptr;
        observe_player(slot.game->map, features_, slot.turn, sight, p, out != nullptr ? out : slot.scratch.data(),
                       slot.memory[p]);
        if (out != nullptr) write_memory(features_, slot.memory[p], n, out + kCurrentPlanes * n);
    }
}

void GameBatch::reset(std::size_t i, std::uint64_t seed, std::uint8_t* observations) {
    Slot& slot = slots_[i];
    GameConfig config = config_;
    config.seed = seed;
    auto game = std::make_unique<Game>(map_text_, std::move(config));
    start_game(*game);
    TurnView turn;
    turn.read_start(game->map);
    const std::size_t n = static_cast<std::size_t>(cells());
    slot.memory.resize(players_);
    for (PlayerMemory& memory : slot.memory) memory.clear(game->map, features_);
    slot.scratch.resize(kCurrentPlanes * n);
    slot.per_player.resize(players_);
    slot.game = std::move(game);
    slot.turn = std::move(turn);
    observe_all(slot, observations);
}

void GameBatch::step(std::size_t i, const ActionArray* actions, std::uint8_t* observations) {
    Slot& slot = slots_[i];
    if (!slot.game) throw EngineError("game " + std::to_string(i) + " has not been reset");
    if (slot.game->finished()) throw EngineError("game " + std::to_string(i) + " has ended; reset it first");
    for (std::uint64_t p = 0; p < players_; ++p) {
        player_orders(slot.turn.live(p), cols_, actions[p], slot.per_player[p]);
    }
    merge_orders(slot.per_player, slot.game->turn + 1, slot.merged);
    update_game(*slot.game, slot.merged, slot.turn);
    observe_all(slot, observations);
}

void GameBatch::observe(std::size_t i, std::uint8_t* observations, std::int8_t* masks) {
    Slot& slot = slots_[i];
    // Observing again the state the memory already holds adds nothing to it.
    if (observations != nullptr) observe_all(slot, observations);
    if (masks != nullptr) {
        for (std::uint64_t p = 0; p < players_; ++p) {
            fill_mask(slot.game->map, slot.turn, p, masks + p * cells() * 5);
        }
    }
}

}  // namespace tarvik::native
