#pragma once
// Many games of one map, owned in C++: reset, step from action arrays,
// observations and masks written into caller memory. No interpreter here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/game.hpp"
#include "native/observation.hpp"
#include "native/orders.hpp"
#include "native/turn_view.hpp"
#include "native/worker_pool.hpp"

namespace tarvik::native {

class GameBatch {
public:
    // Parses the map once (EngineError when it does not parse). Games exist
    // only from their first reset.
    // `config` holds the game parameters; each game takes its own seed at reset.
    GameBatch(std::string map_text, const GameConfig& config, std::size_t count, std::size_t threads);

    std::size_t count() const noexcept { return slots_.size(); }
    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t cols() const noexcept { return cols_; }
    std::uint64_t players() const noexcept { return players_; }
    std::uint64_t cells() const noexcept { return rows_ * cols_; }
    WorkerPool& pool() noexcept { return pool_; }

    bool started(std::size_t i) const noexcept { return slots_[i].game != nullptr; }
    bool finished(std::size_t i) const noexcept { return slots_[i].game && slots_[i].game->finished(); }
    const Game& game(std::size_t i) const noexcept { return *slots_[i].game; }
    // The live and dead ants of game i's current turn.
    const TurnView& turn(std::size_t i) const noexcept { return slots_[i].turn; }

    // A new game in slot i, played with `seed`; every player's memory is
    // wiped. Writes the observations (players x planes x cells) unless null.
    void reset(std::size_t i, std::uint64_t seed, std::uint8_t* observations);
    // One turn of game i (started, not finished): `actions` has one array of
    // cells values per player (absent: no orders). Writes the observations
    // unless null.
    void step(std::size_t i, const ActionArray* actions, std::uint8_t* observations);
    // Observations and masks (players x cells x 5) of game i as it stands;
    // either pointer may be null.
    void observe(std::size_t i, std::uint8_t* observations, std::int8_t* masks);

private:
    // Neighbouring games run on different threads: no cache line shared.
    struct alignas(64) Slot {
        std::unique_ptr<Game> game;
        TurnView turn;
        std::vector<PlayerMemory> memory;   // per player
        std::vector<std::uint8_t> scratch;  // current planes when nobody reads them
        std::vector<std::vector<Action>> per_player;
        std::vector<Action> merged;
    };

    // Brings every player's memory up to the slot's state and writes the
    // observations, or only the memory when `observations` is null.
    void observe_all(Slot& slot, std::uint8_t* observations);

    std::string map_text_;
    GameConfig config_;
    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
    std::uint64_t players_ = 0;
    MapFeatures features_;
    std::vector<Slot> slots_;
    WorkerPool pool_;
};

}  // namespace tarvik::native
